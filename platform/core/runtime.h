// What the runtime core's parts share among themselves, and no host sees: the program-wide
// state, the object table behind region, brush and drawing-context handles, and the core's
// record of each form's native window.
#pragma once

#include "host.h"
#include "test_host.h"
#include "image.h"
#include "platform.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace rt {

struct Region {
    PixelRegion pixels;
    bool window = false;                  // a window's outline: the window owns it
};
struct Brush { Color color; };
using Object = std::variant<Region, Brush>;

// Regions and brushes by handle, in handle order. Handles only grow, so a new object goes at
// the end, and a tick that makes and frees a few regions allocates nothing. Adding or erasing
// moves the objects: pointers to them last until the next change of the table.
class ObjectTable {
public:
    Object* Find(int32_t handle);
    void Add(int32_t handle, Object object);
    bool Erase(int32_t handle);
    void Clear() { items_.clear(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<std::pair<int32_t, Object>> items_;
};

// A form's runtime state beside its properties, and its native window as the core last told
// the host about it. Changes a handler makes are told to the host once the handler lets
// events run, in the order they were made: a window resized and sized back, or repainted with
// the same picture, within one tick costs the window system nothing.
struct NativeState {
    bool loaded = false;
    bool visible = false;                 // as the program set it
    HRGN outline = 0;                     // the window's own outline region, 0 for none
    long long outlineVersion = 0;         // counts changes of the outline's pixels
    bool topMost = false;

    // The host has a window for it (`window`), laid out by the core. A window made ahead, while
    // the program waited, is hidden and not laid out yet: `window` without `created`.
    bool created = false;
    bool createPending = false;           // shown, its window not made yet
    PixelRect geometry;                   // screen pixels last applied
    std::optional<PixelRegion> mask;      // window pixels last applied; none: not cut
    int originX = 0, originY = 0;         // form pixel at the window's top-left corner
    // The form's rectangle in screen pixels, worked out again once a place or size changed or
    // the screen's scale did.
    bool rectValid = false;
    double rectScaleX = 0, rectScaleY = 0;
    PixelRect rect;
    // The geometry worked out last, and from what: the form's rectangle and outline version.
    bool cutValid = false;
    PixelRect cutFrom;
    long long cutVersion = 0;
    PixelRect cutGeometry;
    bool shown = false;                   // the window is mapped
    bool layoutPending = false;
    bool raisePending = false;
    PixelRegion dirty;                    // form pixels to repaint
    bool modal = false;                   // a modal loop runs for it

    // What the window shows, in window pixels, kept for small windows so that a repaint that
    // would change nothing is left out. `presentedValid` is the part that has been composed.
    Bitmap presented;
    PixelRegion presentedValid;

    std::unique_ptr<HostWindow> window;   // the host's record
};

} // namespace rt

struct Form::Native : rt::NativeState {};

struct TimerData {
    Timer* timer = nullptr;
    int32_t interval = 0;
    bool enabled = false;
    double due = 0;                       // clock time of the next tick
    std::string where, whereOf;           // "Form.Handler" for the error report, and the
                                          // handler name it was made from
};

namespace rt {

struct Runtime {
    Host* host = nullptr;
    std::string title = "Picoran";
    std::string exePath;

    // Objects behind handles.
    int32_t nextHandle = 0x1000;
    ObjectTable objects;
    std::map<int32_t, Buffer> buffers;    // by hdc
    std::map<int32_t, Form*> windows;     // by hwnd
    std::vector<Form*> pendingLayouts;    // forms whose native window lags behind, in order
    std::vector<int32_t> redrawing;       // buffers drawn again since a Cls, not settled yet
    long long pixelsTouched = 0;

    // Forms, loaded and retired.
    std::vector<Form*> forms;
    std::vector<std::unique_ptr<Form>> retired;

    std::vector<TimerData*> timers;
    bool inTick = false;
    int modalDepth = 0;                   // menus and boxes open: presses go nowhere

    // The screen as the program last heard of it, and a change waiting for the handlers to end.
    PixelRect knownScreen, knownWorkArea;
    bool screenChangePending = false;
    bool screenChanging = false;          // its handlers run: no tick comes between their steps

    // The handlers being run, innermost last, for the error report: each name lives as long
    // as its handler runs.
    std::vector<const std::string*> where;

    bool windowsToMake = false;           // a form loaded since the last look for windows to make
};

// Asked for many times a tick, so both are inline.
inline Runtime& R()
{
    // Never destroyed: forms held by static references outlive every other static.
    static Runtime* const runtime = new Runtime;
    return *runtime;
}
[[noreturn]] void NoHost();
inline Host& H()
{
    if (!R().host)
        NoHost();
    return *R().host;
}

int32_t NewHandle();
Region* FindRegion(HRGN handle);
Buffer* FindBuffer(HDC dc);
Form* FindWindow(HWND hwnd);

// Runs an event handler, naming it for the error report; once the outermost handler returns,
// the window changes it made go to the host and unloaded forms are freed.
void Dispatch(const std::string& where, const std::function<void()>& handler);

// Native windows (windows.cpp).
PixelRect LocalRect(Form& form);        // FormPixelRect's size, at the form's own origin
// The form's outline clipped to its own rectangle, in form pixels; none when it has none.
std::optional<PixelRegion> VisibleOutline(Form& form);
bool HitTest(Form& form, int x, int y);
void Relayout(Form& form);
void Repaint(Surface& surface, const PixelRect& rect);
void ShowNative(Form& form, bool show);
void RaiseNative(Form& form);
void SetTopMost(Form& form, bool topMost);
void DestroyNative(Form& form);
Argb BackgroundOf(const Surface& surface);
Form* OwnerForm(Surface& surface);

// Screen changes (screen.cpp): what the program saw, and the change delivered once no handler
// runs.
void NoteScreen();
void DeliverScreenChange();

// Timers (timers.cpp).
double NextDue();                         // the earliest tick due, or infinity
void ScheduleWakeUp();
void StopTimersOf(Form& form);

} // namespace rt
