// The monitor the game lies on and its work area. The game belongs on the primary monitor;
// where there are several, the window manager gives one work area for all of them, so the
// strips the panels reserve are worked out for that monitor from the panels' own struts.
#include "qt/host.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace rt {

namespace {

// A screen change comes as several signals in a row (the work area first cleared, then the new
// size, then the new work area): the game moves once they have been quiet this long.
constexpr int ScreenSettleMs = 150;

struct Strut {
    uint32_t left, right, top, bottom;
    uint32_t leftStartY, leftEndY, rightStartY, rightEndY;
    uint32_t topStartX, topEndX, bottomStartX, bottomEndX;
};

// The windows on the screen: the root's mapped children and theirs, where a window manager
// keeps each window in a frame of its own (i3 its bars too).
std::vector<uint32_t> ShownWindows(xcb_connection_t* c, uint32_t root)
{
    const auto children = [c](const std::vector<uint32_t>& parents) {
        std::vector<xcb_query_tree_cookie_t> asked;
        for (uint32_t parent : parents)
            asked.push_back(xcb_query_tree(c, parent));
        std::vector<uint32_t> found;
        for (xcb_query_tree_cookie_t cookie : asked) {
            if (auto* tree = xcb_query_tree_reply(c, cookie, nullptr)) {
                const xcb_window_t* list = xcb_query_tree_children(tree);
                found.insert(found.end(), list, list + xcb_query_tree_children_length(tree));
                free(tree);
            }
        }
        return found;
    };
    const auto mapped = [c](const std::vector<uint32_t>& windows) {
        std::vector<xcb_get_window_attributes_cookie_t> asked;
        for (uint32_t window : windows)
            asked.push_back(xcb_get_window_attributes(c, window));
        std::vector<uint32_t> found;
        for (size_t i = 0; i < windows.size(); ++i) {
            if (auto* attributes = xcb_get_window_attributes_reply(c, asked[i], nullptr)) {
                if (attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                    found.push_back(windows[i]);
                free(attributes);
            }
        }
        return found;
    };
    std::vector<uint32_t> shown = mapped(children({root}));
    const std::vector<uint32_t> framed = mapped(children(shown));
    shown.insert(shown.end(), framed.begin(), framed.end());
    return shown;
}

// The struts of every window the window manager lists and of every window on the screen: the
// partial ones as they are, the old kind spanning their whole edge. Each window read is watched
// for changes to its struts from then on.
std::vector<Strut> ReadStruts(xcb_connection_t* c, uint32_t root, int screenWidth, int screenHeight)
{
    const xcb_atom_t clients = Atom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t partial = Atom(c, "_NET_WM_STRUT_PARTIAL");
    const xcb_atom_t whole = Atom(c, "_NET_WM_STRUT");
    std::vector<Strut> struts;
    std::vector<uint32_t> windows = ShownWindows(c, root);
    if (auto* list = xcb_get_property_reply(c, xcb_get_property(c, 0, root, clients, XCB_ATOM_WINDOW, 0, 4096),
                                            nullptr)) {
        const auto* listed = static_cast<const uint32_t*>(xcb_get_property_value(list));
        for (int i = 0; i < xcb_get_property_value_length(list) / 4; ++i)
            if (std::find(windows.begin(), windows.end(), listed[i]) == windows.end())
                windows.push_back(listed[i]);
        free(list);
    }
    const int count = static_cast<int>(windows.size());
    std::vector<xcb_get_property_cookie_t> partials, wholes;
    const uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    for (int i = 0; i < count; ++i) {
        xcb_change_window_attributes(c, windows[i], XCB_CW_EVENT_MASK, events);
        partials.push_back(xcb_get_property(c, 0, windows[i], partial, XCB_ATOM_CARDINAL, 0, 12));
        wholes.push_back(xcb_get_property(c, 0, windows[i], whole, XCB_ATOM_CARDINAL, 0, 4));
    }
    for (int i = 0; i < count; ++i) {
        auto* p = xcb_get_property_reply(c, partials[i], nullptr);
        auto* w = xcb_get_property_reply(c, wholes[i], nullptr);
        const auto* values = [&]() -> const uint32_t* {
            if (p && xcb_get_property_value_length(p) == 48)
                return static_cast<const uint32_t*>(xcb_get_property_value(p));
            return nullptr;
        }();
        if (values) {
            Strut s;
            std::memcpy(&s, values, sizeof s);
            struts.push_back(s);
        } else if (w && xcb_get_property_value_length(w) == 16) {
            const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(w));
            const uint32_t h = static_cast<uint32_t>(screenHeight - 1), wd = static_cast<uint32_t>(screenWidth - 1);
            struts.push_back({v[0], v[1], v[2], v[3], 0, h, 0, h, 0, wd, 0, wd});
        }
        free(p);
        free(w);
    }
    return struts;
}

// The monitor (screen pixels) less what the struts reserve of it along each edge.
QRect ReservedAway(const QRect& monitor, const std::vector<Strut>& struts, int screenWidth, int screenHeight)
{
    int left = monitor.left(), top = monitor.top();
    int right = monitor.left() + monitor.width(), bottom = monitor.top() + monitor.height();
    const auto spans = [](uint32_t start, uint32_t end, int from, int to) {
        return static_cast<int>(start) < to && static_cast<int>(end) >= from;
    };
    for (const Strut& s : struts) {
        if (s.left > 0 && spans(s.leftStartY, s.leftEndY, top, bottom) && static_cast<int>(s.left) > left)
            left = std::min(right, static_cast<int>(s.left));
        if (s.right > 0 && spans(s.rightStartY, s.rightEndY, top, bottom) &&
            screenWidth - static_cast<int>(s.right) < right)
            right = std::max(left, screenWidth - static_cast<int>(s.right));
        if (s.top > 0 && spans(s.topStartX, s.topEndX, monitor.left(), monitor.left() + monitor.width()) &&
            static_cast<int>(s.top) > top)
            top = std::min(bottom, static_cast<int>(s.top));
        if (s.bottom > 0 && spans(s.bottomStartX, s.bottomEndX, monitor.left(), monitor.left() + monitor.width()) &&
            screenHeight - static_cast<int>(s.bottom) < bottom)
            bottom = std::max(top, screenHeight - static_cast<int>(s.bottom));
    }
    return QRect(left, top, right - left, bottom - top);
}

// The work area of one of several monitors, or of the one where the window manager gives none,
// from the struts; the toolkit's own answer is the whole monitor there. Struts count in the
// screen's native pixels, the toolkit in its own.
QRect MonitorWorkArea(RootWatch* watch, QScreen& screen)
{
    const QRect monitor = screen.geometry();
    // Without the host's own connection, which the X server may have refused, nothing better is
    // known.
    xcb_connection_t* c = watch->Connection();
    if (!c)
        return monitor;
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* size = xcb_get_geometry_reply(c, xcb_get_geometry(c, root->root), nullptr);
    if (!size)
        return monitor;
    const int screenWidth = size->width, screenHeight = size->height;
    free(size);
    const double ratio = screen.devicePixelRatio();
    const QRect native(monitor.topLeft(), monitor.size() * ratio);
    const QRect usable = ReservedAway(native, ReadStruts(c, root->root, screenWidth, screenHeight), screenWidth,
                                      screenHeight);
    // Events that came with the replies wait in the connection's queue, unseen by its notifier.
    QTimer::singleShot(0, [watch] { watch->Drain(); });
    const QPoint offset = (usable.topLeft() - native.topLeft()) / ratio;
    return QRect(monitor.topLeft() + offset, usable.size() / ratio);
}

// Whether the window manager keeps a work area on the root window, as most do; without the
// host's own connection nothing else is known, and the toolkit's answer stands.
bool WorkAreaGiven(RootWatch* watch)
{
    xcb_connection_t* c = watch->Connection();
    if (!c)
        return true;
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    static const xcb_atom_t workArea = Atom(c, "_NET_WORKAREA");
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, root->root, workArea, XCB_ATOM_CARDINAL, 0, 4),
                                         nullptr);
    const bool given = reply && xcb_get_property_value_length(reply) >= 16;
    free(reply);
    QTimer::singleShot(0, [watch] { watch->Drain(); });
    return given;
}

} // namespace

GameScreen::GameScreen(RootWatch* watch, std::function<void(const QPoint&)> settled)
    : watch_(watch), settled_(std::move(settled)), owner_(std::make_unique<QObject>())
{
    settle_ = new QTimer(owner_.get());
    settle_->setSingleShot(true);
    settle_->setInterval(ScreenSettleMs);
    QObject::connect(settle_, &QTimer::timeout, [this] {
        const QRect monitor = monitor_, workArea = workArea_;
        Read();
        if (monitor_ != monitor || workArea_ != workArea)
            settled_(monitor.topLeft());
    });
    const auto watchScreen = [this](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, owner_.get(), [this] { ChangeSeen(); });
        QObject::connect(screen, &QScreen::availableGeometryChanged, owner_.get(), [this] { ChangeSeen(); });
    };
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    QObject::connect(qApp, &QGuiApplication::screenAdded, owner_.get(), [this, watchScreen](QScreen* screen) {
        watchScreen(screen);
        ChangeSeen();
    });
    QObject::connect(qApp, &QGuiApplication::screenRemoved, owner_.get(), [this] { ChangeSeen(); });
    QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, owner_.get(), [this] { ChangeSeen(); });
    workspaces_ = std::make_unique<WorkspaceWatch>([this] { ChangeSeen(); });
    Read();
}

GameScreen::~GameScreen() = default;

void GameScreen::ChangeSeen() { settle_->start(); }

void GameScreen::Read()
{
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) {
        if (monitor_.isEmpty())
            monitor_ = workArea_ = QRect(0, 0, 1024, 768);
        return;
    }
    monitor_ = primary->geometry();
    // With one monitor the toolkit follows the window manager's work area itself. A window
    // manager that keeps none (i3; sway, whose bars XWayland does not show as X windows) leaves
    // it to the struts, followed as they change, and to its own workspaces.
    const bool given = WorkAreaGiven(watch_);
    watch_->FollowStruts(!given);
    workArea_ = given && QGuiApplication::screens().size() == 1 ? primary->availableGeometry()
                                                                : MonitorWorkArea(watch_, *primary);
    if (!given) {
        const QRect workspace = WorkspaceArea(primary->name(), monitor_);
        if (!workspace.isEmpty())
            workArea_ = workArea_.intersected(workspace);
    }
    workArea_ = workArea_.intersected(monitor_);
    if (workArea_.isEmpty())
        workArea_ = monitor_;
}

} // namespace rt
