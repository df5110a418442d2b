// The host interface: everything that differs between a desktop and a test. The runtime core
// keeps the forms, their images, outlines and timers, and decides what each native window must
// look like; a host owns the native windows, the clock and the event queue, and shows the boxes.
// The desktop host (Qt on X11), the offscreen test host and the Win32 host each fill it once.
#pragma once

#include "region.h"

#include <cstdint>
#include <string>

class Form;
class Menu;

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

} // namespace rt
