// The offscreen test host: a window system kept as data, for tests and benchmarks.
//
// What it does, and does not:
// - Outlines: each window keeps the mask it was given; the test reads what it shows pixel by
//   pixel, and a press reaches a window only inside its mask. Outlines can be refused, as a
//   window system that refuses one does.
// - Stacking: a list of the mapped windows, the top-most band above the rest; there is no
//   other program to cover the game.
// - Screen: the size and work area the session gives, changed when the test says so.
// - Best score: not the host's. The system files of the machine the tests run on keep it
//   beside the executable path the session names.
// - Boxes: none is shown. Menus, message boxes and modal forms are answered by the test.
// - Clock: the test's, run forward without waiting; the wake-up fires only when the test runs
//   the clock to it.
//
// It takes the same calls from the core as a desktop host, and gives presses to the core the
// way a desktop host does: only to the window under the pointer, only where events run.
#pragma once

#include "core/host.h"
#include "core/test_host.h"
#include "testing.h"

#include <deque>
#include <optional>
#include <utility>

namespace rt {

// One native window of the offscreen window system.
struct OffscreenWindow : HostWindow {
    Form* form = nullptr;
    bool dialog = false;
    bool topMost = false;
    bool mapped = false;
    bool taskbarEntry = false;
    PixelRect geometry;                   // screen pixels
    std::optional<PixelRegion> mask;      // window pixels; none: the whole rectangle
    Bitmap pixels;                        // what it was last painted with, window pixels
    std::string caption;

    bool Holds(int x, int y) const;       // a screen pixel inside the window's outline
};

class OffscreenHost : public Host {
public:
    OffscreenHost(TestSession& session, const SessionOptions& options);
    ~OffscreenHost() override;

    PixelRect ScreenArea() override;
    PixelRect WorkArea() override;
    double TwipsPerPixelX() override { return options_.TwipsPerPixelX; }
    double TwipsPerPixelY() override { return options_.TwipsPerPixelY; }
    int CaptionHeight() override { return options_.CaptionPx; }

    double Now() override { return clock_; }
    void Sleep(uint32_t milliseconds) override { clock_ += milliseconds; }
    void WakeAt(double due) override { wakeAt_ = due; }
    void PumpEvents() override;

    void CreateWindow(Form& form, bool topMost) override;
    void PlaceWindow(Form& form, const PixelRect& geometry, bool moveOnly) override;
    void ShapeWindow(Form& form, const PixelRegion* mask) override;
    void RepaintWindow(Form& form, const PixelRegion& area) override;
    void ShowWindow(Form& form, bool shown) override;
    void RaiseWindow(Form& form) override;
    void SetTopMost(Form& form, bool topMost) override;
    bool AcceptsOutline(Form&) override { return !refuseOutlines_; }
    void DestroyWindow(Form& form) override;
    void SetCaption(Form& form) override;

    void ShowDialog(Form& form) override;
    void RunModal(Form& form) override;
    void EndModal(Form&) override {}

    Menu* PopupMenu(Form& owner, Menu& menu) override;
    void MessageBox(const std::string& title, const std::string& text, BoxKind kind) override;
    [[noreturn]] void Exit(int status) override;

    // What the test drives and reads.
    void AdvanceTo(double time) { clock_ = std::max(clock_, time); }
    // The clock time the core last asked to be woken at, negative for none.
    double WakeTime() const { return wakeAt_; }
    // The wake-up the core asked for, when the clock has reached it: like a desktop's
    // single-shot timer it fires once, and the core asks for the next one as it runs the tick.
    // Throws, naming the timers due, when wake-ups go on coming at one clock time.
    bool WakeUp();
    // A press at a screen pixel: the window under it takes it at the next point where events
    // run. Returns the form whose window is there, nullptr for the desktop.
    Form* Press(int button, int x, int y);
    void DeliverPresses();
    OffscreenWindow* WindowOf(Form& form) const;
    const std::vector<OffscreenWindow*>& Stacking() const { return stacking_; }
    void RefuseOutlines(bool refuse) { refuseOutlines_ = refuse; }
    void SetScreen(int widthPx, int heightPx, int workAreaBottomPx)
    {
        options_.ScreenWidthPx = widthPx;
        options_.ScreenHeightPx = heightPx;
        options_.WorkAreaBottomPx = workAreaBottomPx;
    }
    TestSession::WindowCalls TakeCalls() { return std::exchange(calls_, {}); }

private:
    struct PendingPress {
        Form* form;
        int button;
        int x, y;                         // form pixels
    };
    void Restack(OffscreenWindow& window);

    TestSession& session_;
    SessionOptions options_;
    double clock_ = 0;
    double wakeAt_ = -1;
    // More wake-ups at one clock time than any run of sound timers asks for.
    static constexpr int MostWakeUpsAtOneTime = 1000;
    double wakeUpsAt_ = -1;               // the clock time of the last wake-up,
    int wakeUpsThere_ = 0;                // and how many came at it
    bool refuseOutlines_ = false;
    TestSession::WindowCalls calls_;
    std::vector<OffscreenWindow*> stacking_;   // mapped windows, bottom first
    std::deque<PendingPress> presses_;
};

} // namespace rt
