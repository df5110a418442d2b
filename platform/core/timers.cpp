// Timers: one tick per interval while enabled, never nested, never piled up.
#include "runtime.h"

#include <algorithm>
#include <limits>

using namespace rt;

namespace {

// A timer's handler as the runtime's error report names it.
std::string HandlerName(const Timer& timer)
{
    return (timer.Owner ? timer.Owner->Name + "." : "") + timer.Where;
}

} // namespace

Timer::Timer(Form* owner)
    : Interval([this] { return Long(state_->interval); },
               [this](Long v) {
                   state_->interval = v.Value();
                   state_->due = H().Now() + state_->interval;
                   ScheduleWakeUp();
               }),
      Enabled([this] { return state_->enabled; },
              [this](bool v) {
                  state_->enabled = v;
                  if (v)
                      state_->due = H().Now() + state_->interval;
                  ScheduleWakeUp();
              }),
      Owner(owner), state_(std::make_unique<TimerData>())
{
    state_->timer = this;
    R().timers.push_back(state_.get());
}

Timer::~Timer()
{
    auto& timers = R().timers;
    timers.erase(std::remove(timers.begin(), timers.end(), state_.get()), timers.end());
}

namespace rt {

double NextDue()
{
    double earliest = std::numeric_limits<double>::infinity();
    for (const TimerData* t : R().timers)
        if (t->enabled && t->interval > 0)
            earliest = std::min(earliest, t->due);
    return earliest;
}

void ScheduleWakeUp()
{
    if (!R().host)
        return;
    const double due = NextDue();
    H().WakeAt(due == std::numeric_limits<double>::infinity() ? -1 : due);
}

void StopTimersOf(Form& form)
{
    for (TimerData* t : R().timers)
        if (t->timer->Owner == &form)
            t->enabled = false;
    ScheduleWakeUp();
}

bool InTick() { return R().inTick; }

std::string TimersDueBy(double time)
{
    std::string names;
    for (const TimerData* t : R().timers)
        if (t->enabled && t->due <= time)
            names += (names.empty() ? "" : ", ") + HandlerName(*t->timer) + " (Interval " +
                     std::to_string(t->interval) + ")";
    return names;
}

bool RunDueTimer()
{
    // A tick handler may pump events; no second tick may start inside it, nor inside the
    // handlers of a screen change.
    if (R().inTick || R().screenChanging)
        return false;
    const double now = H().Now();
    TimerData* due = nullptr;
    for (TimerData* t : R().timers)
        if (t->enabled && t->interval > 0 && t->due <= now && (!due || t->due < due->due))
            due = t;
    if (!due) {
        ScheduleWakeUp();
        return false;
    }
    // The next tick counts from this one; a handler that ran past it gets one tick at once and
    // no backlog.
    due->due += due->interval;
    if (due->due <= now)
        due->due = now + due->interval;
    Timer* timer = due->timer;
    R().inTick = true;
    if (timer->Tick) {
        // Made once, not on every tick.
        if (due->where.empty() || due->whereOf != timer->Where) {
            due->whereOf = timer->Where;
            due->where = HandlerName(*timer);
        }
        Dispatch(due->where, timer->Tick);
    }
    R().inTick = false;
    ScheduleWakeUp();
    return true;
}

} // namespace rt
