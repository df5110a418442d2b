// What the runtime's parts share among themselves: the program-wide state, the object table
// behind region, brush and drawing-context handles, and the native side of a form.
#pragma once

#include "platform.h"
#include "testing.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <variant>

class QApplication;
class QEventLoop;
struct xcb_connection_t;
class QTimer;

namespace rt {

QColor ToQColor(Color color);
Color FromQColor(const QColor& color);

// A back buffer that holds only the rectangle drawn since its last Cls; everything outside
// that rectangle is the background colour. Coordinates are pixels of its owner.
struct Buffer {
    QImage image;                         // covers `area`, at the device pixel ratio
    QRect area;                           // the part of the surface that has been drawn
    QRect capacity;                       // the rectangle `image` is allocated for
    std::optional<QRegion> clip;          // selected clipping region
    Surface* owner = nullptr;

    // Makes `rect` drawable: grows the drawn area to cover it, filling new pixels with the
    // background colour, and returns a painter-ready offset.
    void Cover(const QRect& rect, const QColor& background);
    QColor PixelAt(int x, int y, const QColor& background) const;
};

struct Region { QRegion pixels; };
struct Brush { Color color; };
using Object = std::variant<Region, Brush>;

// The native window of a form, and what the window system is told about it.
class FormWidget;
struct NativeState {
    std::unique_ptr<QWidget> widget;
    HRGN outline = 0;                     // the window's own outline region, 0 for none
    bool topMost = false;
    QRect geometry;                       // native geometry last applied, pixels
    QRegion mask;                         // mask last applied, native pixels
    bool masked = false;
    bool shown = false;                   // the native window is mapped
    // Changes a handler made, told to the window system once the handler lets events run, in
    // the order they were made: a window resized and sized back, or repainted with the same
    // picture, within one tick costs the window system nothing, and the windows shown while
    // the board loads are made while its first tick's interval runs.
    bool layoutPending = false;
    bool createPending = false;           // shown, its native window not made yet
    bool raisePending = false;
    QRegion dirty;                        // form pixels to repaint
};

} // namespace rt

struct TimerData {
    Timer* timer = nullptr;
    int32_t interval = 0;
    bool enabled = false;
    double due = 0;                       // clock time of the next tick
};

namespace rt {

struct PendingPress {
    Form* form;
    int button;
    int x, y;                             // pixels of the form
};

struct Runtime {
    QApplication* app = nullptr;
    bool testMode = false;
    TestSession* session = nullptr;
    SessionOptions options;
    std::string title = "Picoran";
    std::string exePath;
    double dpr = 1;

    // Objects behind handles.
    int32_t nextHandle = 0x1000;
    std::map<int32_t, Object> objects;
    std::map<int32_t, Buffer> buffers;    // by hdc
    std::map<int32_t, Form*> windows;     // by hwnd
    std::set<int32_t> windowOutlines;     // regions that windows own
    std::vector<Form*> stacking;          // shown shaped windows, bottom first
    std::vector<Form*> pendingLayouts;    // forms whose native window lags behind, in order
    bool failSetWindowRgn = false;
    long long pixelsTouched = 0;

    // Forms, loaded and retired.
    std::vector<Form*> forms;
    std::vector<std::unique_ptr<Form>> retired;

    // Time and timers.
    double clock = 0;                     // test clock, ms
    std::vector<TimerData*> timers;
    bool inTick = false;
    QTimer* wakeUp = nullptr;
    std::deque<PendingPress> presses;
    std::map<Form*, QEventLoop*> modalLoops;
    int modalDepth = 0;                   // menus and boxes open: presses go nowhere

    // The handler being run, for the error report.
    std::vector<std::string> where;

    double Now() const;
    void ScheduleWakeUp();
    void FireDueTimers();
    void DeliverPresses();
    void FreeRetired();
};

Runtime& R();

int32_t NewHandle();
Region* FindRegion(HRGN handle);
Buffer* FindBuffer(HDC dc);
Form* FindWindow(HWND hwnd);

// Twips to pixels, as everywhere in the program: both made whole, quotient truncated.
int TwipsToPixelsX(double twips);
int TwipsToPixelsY(double twips);

// Runs an event handler of a form, naming it for the error report.
void Dispatch(const std::string& where, const std::function<void()>& handler);

// Native side of forms (runtime.cpp).
void Relayout(Form& form);
// Tells the window system what handlers changed since events last ran.
void FlushLayouts();
void Repaint(Surface& surface, const QRect& rect);
QColor BackgroundOf(const Surface& surface);
Form* OwnerForm(Surface& surface);
void DeliverPress(Form& form, int button, int x, int y, int shift);
bool HitTest(Form& form, int x, int y);
QRect FormPixelRect(Form& form);
// The form's outline clipped to its own rectangle, in form pixels; nullopt when it has none.
std::optional<QRegion> VisibleOutline(Form& form);
void DestroyNative(Form& form);
void ShowNative(Form& form, bool show);
void RaiseNative(Form& form);
void SetTopMost(Form& form, bool topMost);
void InstallFonts();
xcb_connection_t* X11Connection();        // nullptr off X11
[[noreturn]] void LostDisplay();

// Screen facts, real or chosen by a test.
QRect AvailableGeometry();
QRect ScreenGeometry();
double DotsPerInch();

} // namespace rt

struct FormAccess {
    static bool& Visible(Form& f) { return f.visible_; }
    static bool& Loaded(Form& f) { return f.loaded_; }
    static Color BackColor(const Form& f) { return f.backColor_; }
};

struct Form::Native : rt::NativeState {};
