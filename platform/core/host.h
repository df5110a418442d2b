// The host interface: everything that differs between a desktop and a test. The runtime core
// keeps the forms, their images, outlines and timers, and decides what each native window must
// look like; a host owns the native windows, the clock and the event queue, and shows the boxes.
// The desktop host (Qt on X11), the offscreen test host and the Win32 host each fill it once.
// A host sees the core through this header alone, the calls into the core included; the
// offscreen test host also reads what core/test_host.h gives a test's run. The system files
// (posix/, win32/files.cpp and the two profile_file.cpp) are no host: they take SetProgram from
// here, and carry out the settings file's course that core/profile_file.h and
// core/profile_text.h lay down for every system. The build fails when a source of a host or a
// system file includes any other header of the core.
#pragma once

#include "image.h"
#include "platform.h"
#include "region.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace rt {

// The host's own record of a native window, kept with the form.
struct HostWindow {
    virtual ~HostWindow() = default;
};

// What kind of box a message is.
enum class BoxKind { Message, Error };

class Host {
public:
    virtual ~Host() = default;

    // Screen facts, in pixels of the primary screen.
    virtual PixelRect ScreenArea() = 0;
    virtual PixelRect WorkArea() = 0;
    virtual double TwipsPerPixelX() = 0;
    virtual double TwipsPerPixelY() = 0;
    virtual int CaptionHeight() = 0;       // one title bar

    // Time in milliseconds, and the wait the runtime's pauses make.
    virtual double Now() = 0;
    virtual void Sleep(uint32_t milliseconds) = 0;
    // Asks for a call of RunDueTimer once the clock reaches `due`; a negative time cancels.
    virtual void WakeAt(double due) = 0;
    // Delivers every native event that is pending now: presses, repaints, close requests,
    // and the timer's wake-up.
    virtual void PumpEvents() = 0;
    // A form was loaded: windows may be waiting to be made for it.
    virtual void FormLoaded() {}

    // Shaped windows: borderless, placed and cut by the core, painted from the core's pixels
    // (WindowPixels). Geometry is in screen pixels, masks and repaints in window pixels. When a
    // window changes place, pixels and outline together, it is placed, then repainted, then cut.
    virtual void CreateWindow(Form& form, bool topMost) = 0;
    virtual void PlaceWindow(Form& form, const PixelRect& geometry, bool moveOnly) = 0;
    // nullptr: the window is not cut at all.
    virtual void ShapeWindow(Form& form, const PixelRegion* mask) = 0;
    virtual void RepaintWindow(Form& form, const PixelRegion& area) = 0;
    virtual void ShowWindow(Form& form, bool shown) = 0;
    virtual void RaiseWindow(Form& form) = 0;
    virtual void SetTopMost(Form& form, bool topMost) = 0;
    // Whether the window system takes an outline for this window now.
    virtual bool AcceptsOutline(Form& form) = 0;
    virtual void DestroyWindow(Form& form) = 0;
    virtual void SetCaption(Form& form) = 0;

    // Dialog forms: built from the form's controls and shown; RunModal returns once EndModal
    // is called for the form (the core does so when the form is unloaded).
    virtual void ShowDialog(Form& form) = 0;
    virtual void RunModal(Form& form) = 0;
    virtual void EndModal(Form& form) = 0;

    // The pop-up menu at the mouse position; returns the chosen item, nullptr when dismissed.
    virtual Menu* PopupMenu(Form& owner, Menu& menu) = 0;
    // A modal box with an OK button, returning once it is closed.
    virtual void MessageBox(const std::string& title, const std::string& text, BoxKind kind) = 0;

    // Ends the process at once with the status; no handler runs after it.
    [[noreturn]] virtual void Exit(int status) = 0;
};

// ---------------------------------------------------------------------------------------------
// What a host calls.
// ---------------------------------------------------------------------------------------------

// The host the runtime runs on, chosen once at program start (or by a test session).
void SetHost(Host* host);
// The program's title and executable, told by the host at start.
void SetProgram(const std::string& title, const std::string& exePath);

// Runs the tick that is due now, if any; nothing while a tick handler runs.
bool RunDueTimer();
// Whether a tick handler runs now.
bool InTick();
// Whether a form was loaded since the host last made the windows it wanted ahead.
bool WindowsToMake();
// Makes, hidden, the window of one loaded borderless form that has none yet and that has an
// outline or a kept picture, so that its first showing costs only the showing. A host calls it
// while the program has nothing else to do; it returns whether it made one, and makes none
// while a handler runs.
bool MakeWindowAhead();
// A press arrived at a pixel of the form's window (form pixels). It reaches the form's handler
// only when no menu or box is open and the pixel is inside the form's outline.
void NativePress(Form& form, int button, int shift, int x, int y);
// A push button of a dialog was clicked.
void ButtonClicked(CommandButton& button);
// The window's close button: the form is unloaded.
void CloseRequested(Form& form);
// The desktop asks the program to close: every form is unloaded, as at the menu's exit.
void CloseAllForms();
// The screen or its work area changed, and the change has settled. Every loaded form hears of
// it once no handler runs and no menu or box is open, if the screen's width or the work
// area's bottom is not what the program saw last.
void ScreenChanged();
// The pixels a window shows in the given window rectangle, into rows of `stride` pixels.
void WindowPixels(Form& form, const PixelRect& local, Argb* out, int stride);

// ---------------------------------------------------------------------------------------------
// The core's record of a form's native window, as the host may read it.
// ---------------------------------------------------------------------------------------------

// The host's record of the form's window, nullptr while it has none.
HostWindow* HostWindowOf(const Form& form);
// Hands the form the host's record of its new window; nullptr frees the one it has.
void SetHostWindow(Form& form, std::unique_ptr<HostWindow> window);
// Whether the form's window belongs to the top-most band.
bool IsTopMost(const Form& form);
// The form pixel at the top-left corner of its window: a shaped form's window covers only its
// outline's box, so presses in window pixels are moved by this to reach the form.
struct PixelPoint {
    int x = 0, y = 0;
};
PixelPoint WindowOrigin(const Form& form);
// Whether the form is shown modally: a modal loop runs for it.
bool IsModal(const Form& form);
// The form's rectangle in screen pixels.
PixelRect FormPixelRect(Form& form);
// A dialog's size in whole pixels, as its frame's toolkit lays a control out: on the nearest
// pixel, where the program's own rule (TwipsToPixelsX) would shrink a box at 7.5 twips a pixel.
int DialogPixelsX(double twips);
int DialogPixelsY(double twips);

} // namespace rt
