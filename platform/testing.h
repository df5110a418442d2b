// Test control of the runtime: a program run on the offscreen host, whose window system is
// kept as data, with a chosen screen, a clock that tests run forward instead of waiting, and
// message boxes, menus and modal forms answered by the test. Only tests and benchmarks include
// this header.
#pragma once

#include "platform.h"

#include <memory>
#include <set>
#include <utility>

namespace rt {
class OffscreenHost;
}

struct SessionOptions {
    Single TwipsPerPixelX = 15;
    Single TwipsPerPixelY = 15;
    int ScreenWidthPx = 1024;
    int ScreenHeightPx = 768;
    int WorkAreaBottomPx = 728;           // bottom of the work area, pixels from the top
    int CaptionPx = 22;                   // height of one caption bar, pixels
    std::string ExePath = "";             // the executable's full path ("" keeps the real one)
    std::string Title = "ピコラン";       // App.Title
};

struct MessageBoxRecord {
    std::string Prompt;
    std::string Caption;
};

// One program run. Creating a session starts the runtime on the offscreen host; destroying it
// unloads every form and frees every window. Only one exists at a time.
class TestSession {
public:
    explicit TestSession(SessionOptions options = {});
    ~TestSession();
    TestSession(const TestSession&) = delete;
    TestSession& operator=(const TestSession&) = delete;

    // Time: runs the event loop for the given milliseconds of the runtime's clock, firing the
    // wake-ups the runtime asked its host for as they fall due, as a desktop's timer does.
    // Sleep moves this clock on without waiting. Inside a tick handler no tick can come, so a
    // call from there is refused with an exception. A timer that goes on waking the runtime
    // while the clock stands still ends the run (or the DoEvents) with an exception naming it.
    void RunFor(double milliseconds);
    double Now() const;
    // The clock time the runtime last asked its host to wake it at, negative for none.
    double NextWakeUp() const;

    // The screen and its work area change, as a monitor resized or a panel moved changes them.
    // The program hears of it as on a desktop once the change has settled: at once between
    // handlers, else when the handler in progress (a tick, a pause, a box) has ended.
    void ChangeScreen(int widthPx, int heightPx, int workAreaBottomPx);

    // A mouse press at a pixel of the form (from its top-left corner), as the window system
    // delivers it: to the window shown under that pixel, at the next point where events run.
    // Returns whether the form's window is the one there. Like every press, it reaches the
    // form's handler only inside its outline and only while no menu or box is open.
    bool Press(Form& form, int button, int x, int y);

    // Message boxes are answered at once; each is recorded, and OnMessageBox runs while the
    // box is open.
    std::vector<MessageBoxRecord> MessageBoxes;
    std::function<void(const MessageBoxRecord&)> OnMessageBox;
    // Pop-up menus: OnPopupMenu runs while the menu is open and names the item to choose
    // ("" dismisses the menu). Each shown menu's name is recorded.
    std::vector<std::string> PopupMenus;
    std::function<std::string(Menu&)> OnPopupMenu;
    // Modal forms: OnModal runs while the form is shown; a form still loaded afterwards is
    // closed as by its title bar's close button.
    std::function<void(Form&)> OnModal;

    // What the runtime holds.
    int LiveRegions() const;
    int LiveBrushes() const;
    // A region's pixels, and a window's outline as a region's pixels (empty: no outline).
    static std::set<std::pair<int, int>> RegionPixels(HRGN region);
    static std::set<std::pair<int, int>> OutlinePixels(Form& form);
    static bool HasOutline(Form& form);
    static RECT RegionBox(HRGN region);
    // The colour a form's back buffer holds at a pixel, and what the window shows there
    // (-1 outside its outline or while it is hidden).
    static Color BackBufferPixel(Surface& surface, int x, int y);
    static Color ShownPixel(Form& form, int x, int y);
    // What the screen shows at a pixel: the top window's painted pixel there, -1 for the
    // desktop (dialogs are not painted by the runtime and are left out).
    static Color ScreenPixel(int x, int y);
    // Native window geometry in pixels (what the window system is told).
    static RECT NativeGeometry(Form& form);
    // Whether the window system holds a window for the form, shown or hidden.
    static bool HasNativeWindow(Form& form);
    static bool IsTopMost(Form& form);
    // Stacking order of the shown windows, bottom first.
    static std::vector<std::string> Stacking();
    // Pixels the runtime has touched in back buffers and repaints since the last call.
    static long long TakePixelsTouched();
    // What the runtime asked of the window system since the last call.
    struct WindowCalls {
        int Creates = 0, Places = 0, Shapes = 0, Repaints = 0, Shows = 0, Raises = 0;
        int Total() const { return Creates + Places + Shapes + Repaints + Shows + Raises; }
    };
    static WindowCalls TakeWindowCalls();
    // Makes every SetWindowRgn fail, as a window system that refuses an outline would.
    static void FailSetWindowRgn(bool fail);

private:
    std::unique_ptr<rt::OffscreenHost> host_;
};
