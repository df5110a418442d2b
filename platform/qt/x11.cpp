// The X11 side of the desktop host: requests the window manager takes in the standard way,
// and window moves straight through the X server.
#include "qt/host.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rt {

xcb_connection_t* X11Connection()
{
    // The host runs on the toolkit's X11 platform only: StartDesktopHost asks for no other.
    return qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

void LostDisplay()
{
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "picoran: lost the X display %s\n", display ? display : "");
    std::fflush(stderr);
    std::_Exit(1);
}

namespace {

// The three atoms of the taskbar request, asked for together once: every round trip to the
// display server at start-up delays the first scene.
struct StateAtoms {
    xcb_atom_t state = XCB_ATOM_NONE, skipTaskbar = XCB_ATOM_NONE, skipPager = XCB_ATOM_NONE;
};

const StateAtoms& TaskbarAtoms(xcb_connection_t* c)
{
    static const StateAtoms atoms = [c] {
        const char* const names[] = {"_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR",
                                     "_NET_WM_STATE_SKIP_PAGER"};
        xcb_intern_atom_cookie_t cookies[3];
        for (int i = 0; i < 3; ++i)
            cookies[i] = xcb_intern_atom(c, 0, strlen(names[i]), names[i]);
        xcb_atom_t found[3];
        for (int i = 0; i < 3; ++i) {
            auto reply = xcb_intern_atom_reply(c, cookies[i], nullptr);
            found[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            free(reply);
        }
        return StateAtoms{found[0], found[1], found[2]};
    }();
    return atoms;
}

} // namespace

uint32_t NativeWindow(QWidget& widget)
{
    // New window flags can give the widget a new native window; its QWindow knows which.
    QWindow* handle = widget.windowHandle();
    return static_cast<uint32_t>(handle ? handle->winId() : widget.winId());
}

// Asks the window manager, in the standard way, to keep a window out of the taskbar and the
// pager whatever type it gave it.
void SkipTaskbar(QWidget& widget, bool justMapped)
{
    xcb_connection_t* c = X11Connection();
    const xcb_window_t window = NativeWindow(widget);
    const StateAtoms& names = TaskbarAtoms(c);
    // A window not managed yet takes the request in its property: the window manager reads
    // it when it takes the window on, and a window just mapped is not taken on yet.
    if (!widget.isVisible() || justMapped) {
        const xcb_atom_t skip[] = {names.skipTaskbar, names.skipPager};
        xcb_change_property(c, XCB_PROP_MODE_APPEND, window, names.state, XCB_ATOM_ATOM, 32, 2, skip);
    }
    if (widget.isVisible()) {
        xcb_client_message_event_t message = {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = names.state;
        message.data.data32[0] = 1;       // add
        message.data.data32[1] = names.skipTaskbar;
        message.data.data32[2] = names.skipPager;
        message.data.data32[3] = 1;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    }
    xcb_flush(c);
}

bool MoveDirectly(QWidget& widget, const QPoint& at)
{
    xcb_connection_t* c = X11Connection();
    QWindow* handle = widget.windowHandle();
    // Scaled screens keep the toolkit's way, which knows their native pixels.
    if (!handle || !widget.isVisible() || handle->devicePixelRatio() != 1)
        return false;
    const uint32_t place[] = {static_cast<uint32_t>(at.x()), static_cast<uint32_t>(at.y())};
    xcb_configure_window(c, static_cast<xcb_window_t>(handle->winId()),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    xcb_flush(c);
    return true;
}

uint32_t Atom(xcb_connection_t* c, const char* name)
{
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

bool FrameExtentsChanged(void* xcbEvent)
{
    auto* event = static_cast<xcb_generic_event_t*>(xcbEvent);
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
        return false;
    static const xcb_atom_t extents = Atom(X11Connection(), "_NET_FRAME_EXTENTS");
    return reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == extents;
}

void RequestFrameExtents(QWidget& widget)
{
    xcb_connection_t* c = X11Connection();
    static const xcb_atom_t request = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = NativeWindow(widget);
    message.type = request;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
}

namespace {

// An XInput 2 event as it comes on the wire: the generic event's header, then the
// device-changed event's own fields.
constexpr uint16_t DeviceChangedType = 1;     // evtype
constexpr uint8_t DeviceChangeReason = 2;     // the device's classes changed, not a slave switch
constexpr size_t EventTypeAt = 8, ReasonAt = 20;

uint16_t Read16(const uint8_t* bytes, size_t at)
{
    uint16_t value;
    std::memcpy(&value, bytes + at, sizeof value);
    return value;
}

class DeviceChangeFilter : public QAbstractNativeEventFilter {
public:
    // Asks for the extension's opcode without waiting: the answer is read with the first
    // generic event, long after it has come.
    void Ask()
    {
        if (asked_)
            return;
        static constexpr char name[] = "XInputExtension";
        query_ = xcb_query_extension(X11Connection(), sizeof name - 1, name);
        asked_ = true;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t" || (*static_cast<uint8_t*>(message) & 0x7F) != XCB_GE_GENERIC)
            return false;
        return InputDeviceChangeKeptFromToolkit(message, InputOpcode());
    }

private:
    uint8_t InputOpcode()
    {
        if (asked_ && !answered_) {
            auto* reply = xcb_query_extension_reply(X11Connection(), query_, nullptr);
            opcode_ = reply && reply->present ? reply->major_opcode : 0;
            free(reply);
            answered_ = true;
        }
        return opcode_;
    }

    bool asked_ = false, answered_ = false;
    xcb_query_extension_cookie_t query_ = {};
    uint8_t opcode_ = 0;
};

} // namespace

bool InputDeviceChangeKeptFromToolkit(const void* xcbEvent, uint8_t inputOpcode)
{
    const auto* bytes = static_cast<const uint8_t*>(xcbEvent);
    if ((bytes[0] & 0x7F) != XCB_GE_GENERIC || inputOpcode == 0 || bytes[1] != inputOpcode)
        return false;
    return Read16(bytes, EventTypeAt) == DeviceChangedType && bytes[ReasonAt] == DeviceChangeReason;
}

void KeepInputDeviceChangesFromToolkit()
{
    // The dispatcher keeps a filter once, however often it is installed.
    static DeviceChangeFilter filter;
    filter.Ask();
    qApp->installNativeEventFilter(&filter);
}

} // namespace rt
