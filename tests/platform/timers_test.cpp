// The timer: one tick per interval, never nested, never piled up, held by a pause and a box.
#include "platform.h"
#include "core_support.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <stdexcept>

using core_support::Plain;
using core_support::ShowSquare;

// A timer ticks once per interval, and a new Interval or Enabled starts a fresh interval.
TEST(TimerTest, TicksOncePerIntervalFromWhenItWasStarted)
{
    TestSession session;
    Timer timer;
    std::vector<double> ticks;
    timer.Tick = [&] { ticks.push_back(session.Now()); };
    session.RunFor(5);
    timer.Interval = 15;
    timer.Enabled = true;
    session.RunFor(46);
    EXPECT_EQ(ticks, (std::vector<double>{20, 35, 50}));
    timer.Enabled = false;
    session.RunFor(100);
    EXPECT_EQ(ticks.size(), 3u);
    timer.Enabled = true;                 // at 151: the next tick one whole interval later
    session.RunFor(30);
    EXPECT_EQ(ticks, (std::vector<double>{20, 35, 50, 166, 181}));
}

// No tick starts while a tick handler pumps events or sleeps, and ticks missed meanwhile do not
// pile up: one tick follows at once, then the old rhythm.
TEST(TimerTest, TicksNeverNestAndDoNotPileUp)
{
    TestSession session;
    Timer timer;
    int depth = 0, deepest = 0, count = 0;
    std::vector<double> ticks;
    timer.Tick = [&] {
        ++depth;
        deepest = std::max(deepest, depth);
        ticks.push_back(session.Now());
        if (++count == 1) {
            for (int i = 0; i < 10; ++i) {
                DoEvents();
                Sleep(20);
            }
        }
        --depth;
    };
    timer.Interval = 15;
    timer.Enabled = true;
    session.RunFor(300);
    EXPECT_EQ(deepest, 1);
    ASSERT_GE(ticks.size(), 3u);
    EXPECT_EQ(ticks[0], 15);
    EXPECT_EQ(ticks[1], 215);             // the handler slept until 215: one tick, no backlog
    EXPECT_EQ(ticks[2], 230);
}

// Sleep holds the program: no press and no tick runs during it, and once events run the press
// comes and one tick, not the ticks that fell due meanwhile.
TEST(TimerTest, SleepHoldsEverythingUntilEventsRun)
{
    TestSession session;
    Plain form;
    ShowSquare(form);
    Timer timer;
    int ticks = 0;
    timer.Tick = [&] { ++ticks; };
    timer.Interval = 15;
    timer.Enabled = true;
    ASSERT_TRUE(session.Press(form, 1, 5, 5));
    Sleep(100);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(form.presses, 0);
    DoEvents();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(form.presses, 1);
}

// No tick comes while a tick's handler shows a message box, however long the box stays open
// and whatever events run meanwhile.
TEST(TimerTest, NoTickWhileATicksMessageBoxIsOpen)
{
    TestSession session;
    Timer timer;
    int ticks = 0, ticksSeenInBox = -1;
    timer.Tick = [&] {
        if (++ticks == 1)
            MsgBox("hold");
    };
    session.OnMessageBox = [&](const MessageBoxRecord&) {
        for (int i = 0; i < 10; ++i) {
            Sleep(100);
            DoEvents();
        }
        ticksSeenInBox = ticks;
    };
    timer.Interval = 15;
    timer.Enabled = true;
    session.RunFor(20);
    EXPECT_EQ(ticksSeenInBox, 1);
}

// The test clock cannot run inside a tick, where no tick may come: such a call is refused
// with a message instead of never returning.
TEST(TimerTest, RunForInsideATickIsRefused)
{
    TestSession session;
    Timer timer;
    std::string refusal;
    timer.Tick = [&] {
        timer.Enabled = false;
        try {
            session.RunFor(100);
        } catch (const std::logic_error& error) {
            refusal = error.what();
        }
    };
    timer.Interval = 15;
    timer.Enabled = true;
    session.RunFor(20);
    EXPECT_NE(refusal.find("inside a tick"), std::string::npos) << refusal;
}

// A timer enabled with an Interval of 0 never ticks and asks the host for no wake-up, so that
// nothing spins, alone or beside a timer that ticks; one set to 0 while it runs stops asking,
// and one given an Interval afterwards starts one whole interval later.
TEST(TimerTest, AnIntervalOfZeroAsksForNoWakeUp)
{
    struct Case {
        const char* Name;
        bool Beside;                      // another timer of 15 ms runs beside it
        Long IntervalFirst;               // the timer's Interval while it is enabled at 0 ms
        Long IntervalAt50;                // and from 50 ms on
        std::vector<double> Ticks;        // the timer's ticks up to 100 ms
        double WakeUpAt100;               // what the runtime asks its host for at 100 ms
    };
    const Case cases[] = {
        {"alone", false, 0, 0, {}, -1},
        {"beside a timer that ticks", true, 0, 0, {}, 105},
        {"set to 0 while it runs", false, 15, 0, {15, 30, 45}, -1},
        {"given an interval afterwards", false, 0, 20, {70, 90}, 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TestSession session;
        Timer timer, beside;
        std::vector<double> ticks, besideTicks;
        timer.Tick = [&] { ticks.push_back(session.Now()); };
        beside.Tick = [&] { besideTicks.push_back(session.Now()); };
        if (c.Beside) {
            beside.Interval = 15;
            beside.Enabled = true;
        }
        timer.Interval = c.IntervalFirst;
        timer.Enabled = true;
        if (!c.Beside && c.IntervalFirst == 0) {
            EXPECT_LT(session.NextWakeUp(), 0);
        }
        session.RunFor(50);
        timer.Interval = c.IntervalAt50;
        session.RunFor(50);
        EXPECT_EQ(ticks, c.Ticks);
        EXPECT_EQ(session.NextWakeUp(), c.WakeUpAt100);
        if (c.Beside) {
            EXPECT_EQ(besideTicks, (std::vector<double>{15, 30, 45, 60, 75, 90}));
        }
    }
}
