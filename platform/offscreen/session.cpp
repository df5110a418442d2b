// Test control of the runtime: a program run on the offscreen host, its clock, and what its
// window system shows.
#include "offscreen/host.h"
#include "system.h"

#include <algorithm>
#include <stdexcept>

using namespace rt;

namespace {

// Runs a program against an offscreen host and lets a test drive its clock, screen and presses,
// then read back what its windows show. The constructor installs the host and starts the run, and
// the destructor ends the run before taking the host away. Between them RunFor alternates presses
// and wake-ups until its time is used up. The queries about shown windows flush pending layouts
// first, then read the host through the pointer below, which does not own it.
OffscreenHost* current = nullptr;

OffscreenHost& Current()
{
    if (!current)
        throw std::logic_error("no TestSession is running");
    return *current;
}

// The window system as it is once every pending change has reached it.
OffscreenWindow* ShownWindow(Form& form)
{
    FlushLayouts();
    // An unloaded form gives null before the host is looked up; for a loaded one Current throws
    // when no session runs.
    return form.Loaded() ? Current().WindowOf(form) : nullptr;
}

} // namespace

TestSession::TestSession(SessionOptions options)
{
    if (current)
        throw std::logic_error("only one TestSession may run at a time");
    host_ = std::make_unique<OffscreenHost>(*this, options);
    current = host_.get();
    SetHost(host_.get());
    SetProgram(options.Title, options.ExePath.empty() ? ExecutablePath() : options.ExePath);
    BeginRun();
}

TestSession::~TestSession()
{
    // The run ends while the host is still installed; host_ itself is destroyed only after this
    // body.
    EndRun();
    SetHost(nullptr);
    current = nullptr;
}

void TestSession::RunFor(double milliseconds)
{
    if (InTick())
        throw std::logic_error("TestSession::RunFor was called inside a tick handler: ticks never "
                               "nest, so its clock could not run; let events run with DoEvents "
                               "or wait with Sleep there instead");
    OffscreenHost& host = *host_;
    const double target = host.Now() + milliseconds;
    FlushLayouts();
    for (;;) {
        host.DeliverPresses();
        // Waiting for the next tick, the program makes the windows it has yet to show.
        while (MakeWindowAhead()) {
        }
        // Only the wake-up the core asked its host for brings a tick. A handler that paused
        // past the end leaves its overdue wake-up to come at once, as on a desktop; the clock
        // itself never runs past the end.
        const double wake = host.WakeTime();
        // A negative wake time means none is pending. With a target of 150 and a handler that
        // paused until 180, a wake-up due at 160 still runs, while one due at 190 waits for a
        // later call.
        if (wake < 0 || wake > std::max(target, host.Now()))
            break;
        host.AdvanceTo(wake);
        host.WakeUp();
    }
    // The last wake-up may come before the target, or there may be none, so the remaining time is
    // passed here.
    host.AdvanceTo(target);
    host.DeliverPresses();
    // No tick handler is running at this point, so forms unloaded during the run can be destroyed.
    FreeRetired();
}

double TestSession::Now() const { return host_->Now(); }

double TestSession::NextWakeUp() const { return host_->WakeTime(); }

void TestSession::ChangeScreen(int widthPx, int heightPx, int workAreaBottomPx)
{
    host_->SetScreen(widthPx, heightPx, workAreaBottomPx);
    ScreenChanged();
}

// Takes pixels from the form's own corner and hands the host screen pixels. The result is true
// only when the host names this very form as the one pressed.
bool TestSession::Press(Form& form, int button, int x, int y)
{
    FlushLayouts();
    const PixelRect own = FormPixelRect(form);
    return host_->Press(button, own.left + x, own.top + y) == &form;
}

int TestSession::LiveRegions() const { return rt::LiveRegions(); }

int TestSession::LiveBrushes() const { return rt::LiveBrushes(); }

// Right and bottom edges are exclusive: a rectangle 0, 0, 2, 1 gives (0,0) and (1,0). A handle
// without a region gives an empty set, as an empty region does; HasOutline tells the two apart for
// a form.
std::set<std::pair<int, int>> TestSession::RegionPixels(HRGN region)
{
    std::set<std::pair<int, int>> pixels;
    if (const PixelRegion* r = rt::RegionPixels(region))
        for (const PixelRect& rect : r->Rects())
            for (int y = rect.top; y < rect.bottom; ++y)
                for (int x = rect.left; x < rect.right; ++x)
                    pixels.insert({x, y});
    return pixels;
}

std::set<std::pair<int, int>> TestSession::OutlinePixels(Form& form)
{
    return RegionPixels(OutlineOf(form));
}

bool TestSession::HasOutline(Form& form) { return rt::RegionPixels(OutlineOf(form)) != nullptr; }

RECT TestSession::RegionBox(HRGN region)
{
    RECT box{0, 0, 0, 0};
    GetRgnBox(region, &box);
    return box;
}

Color TestSession::BackBufferPixel(Surface& surface, int x, int y)
{
    // Colours are 0x00BBGGRR and so never negative, which leaves -1 free to mean that there is no
    // colour to report.
    return BackBufferColor(surface, x, y).value_or(-1);
}

Color TestSession::ShownPixel(Form& form, int x, int y)
{
    const OffscreenWindow* window = ShownWindow(form);
    const PixelRect own = FormPixelRect(form);
    const int screenX = own.left + x, screenY = own.top + y;
    if (!window || !window->Holds(screenX, screenY))
        return -1;
    // The form's corner and the window's may differ, so the point goes through screen pixels: form
    // left 100, x 5 and window left 98 give column 7 of the window's pixels.
    const int wx = screenX - window->geometry.left, wy = screenY - window->geometry.top;
    if (!window->pixels.Valid(wx, wy))
        return -1;
    return FromArgb(window->pixels.At(wx, wy));
}

Color TestSession::ScreenPixel(int x, int y)
{
    FlushLayouts();
    const auto& stacking = Current().Stacking();
    // Scans from the end of the stacking list, so the last window counts as the front one. The
    // first that holds the point decides, even when it has no pixel there and the answer is -1.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        const OffscreenWindow& window = **it;
        if (window.dialog || !window.Holds(x, y))
            continue;
        const int wx = x - window.geometry.left, wy = y - window.geometry.top;
        return window.pixels.Valid(wx, wy) ? FromArgb(window.pixels.At(wx, wy)) : -1;
    }
    return -1;
}

RECT TestSession::NativeGeometry(Form& form)
{
    const OffscreenWindow* window = ShownWindow(form);
    const PixelRect g = window ? window->geometry : PixelRect{};
    return RECT{g.left, g.top, g.right, g.bottom};
}

bool TestSession::HasNativeWindow(Form& form) { return HostWindowOf(form) != nullptr; }

bool TestSession::IsTopMost(Form& form) { return rt::IsTopMost(form); }

std::vector<std::string> TestSession::Stacking()
{
    FlushLayouts();
    std::vector<std::string> names;
    for (const OffscreenWindow* window : Current().Stacking())
        names.push_back(window->form->Name);
    return names;
}

long long TestSession::TakePixelsTouched() { return rt::TakePixelsTouched(); }

TestSession::WindowCalls TestSession::TakeWindowCalls()
{
    // Pending layouts go out first, so the window calls they cause are in this count and not in
    // the next.
    FlushLayouts();
    return Current().TakeCalls();
}

void TestSession::FailSetWindowRgn(bool fail) { Current().RefuseOutlines(fail); }
