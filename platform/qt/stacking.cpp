// The game's own stacking. Its windows are override-redirect, so no window manager stacks them:
// the host keeps them in the order the core asks for, and above the windows other programs map
// or raise later, which with no window manager at all, or one that raises the window it
// activates over every other (weston), would otherwise cover the game.
#include "qt/host.h"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace rt {

namespace {

// Puts a window just above the sibling, or on top of every window with no sibling.
void StackAbove(xcb_connection_t* c, uint32_t window, uint32_t sibling)
{
    if (sibling == 0) {
        const uint32_t values[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, values);
        return;
    }
    const uint32_t values[] = {sibling, XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
}

void StackBelow(xcb_connection_t* c, uint32_t window, uint32_t sibling)
{
    const uint32_t values[] = {sibling, XCB_STACK_MODE_BELOW};
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
}

} // namespace

void GameStack::Insert(Entry entry)
{
    // The top of its band: below the first top-most window, or on top for a top-most one.
    auto at = order_.end();
    if (!entry.topMost)
        at = std::find_if(order_.begin(), order_.end(), [](const Entry& e) { return e.topMost; });
    order_.insert(at, entry);
}

void GameStack::Raise(Form& form, bool topMost)
{
    Remove(form);
    Insert({&form, topMost});
}

void GameStack::SetTopMost(Form& form, bool topMost)
{
    const auto found = std::find_if(order_.begin(), order_.end(), [&](const Entry& e) { return e.form == &form; });
    if (found != order_.end())
        Raise(form, topMost);
}

void GameStack::Remove(Form& form)
{
    order_.erase(std::remove_if(order_.begin(), order_.end(), [&](const Entry& e) { return e.form == &form; }),
                 order_.end());
}

std::vector<Form*> GameStack::Order() const
{
    std::vector<Form*> forms;
    for (const Entry& e : order_)
        forms.push_back(e.form);
    return forms;
}

void GameStack::Restack()
{
    std::vector<uint32_t> ids;
    for (const Entry& e : order_) {
        QWidget* widget = WidgetOf(*e.form);
        if (widget && widget->isVisible())
            ids.push_back(NativeWindow(*widget));
    }
    if (ids.empty() || (ids == told_ && !covered_)) {
        told_ = ids;
        return;
    }
    xcb_connection_t* c = X11Connection();
    // What the window system shows of the game now, as far as it was told: every configure
    // request costs a compositor a repaint, so only the windows out of place are moved.
    std::vector<uint32_t> now;
    for (uint32_t id : told_)
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
            now.push_back(id);
    const auto position = [&](uint32_t id) { return std::find(now.begin(), now.end(), id); };
    bool whole = covered_ || now.empty();
    if (!whole && position(ids[0]) != now.begin()) {
        // A new lowest window goes just below the one above it, which stands where it should.
        if (ids.size() > 1 && position(ids[1]) != now.end()) {
            StackBelow(c, ids[0], ids[1]);
            if (position(ids[0]) != now.end())
                now.erase(position(ids[0]));
            now.insert(position(ids[1]), ids[0]);
        } else {
            whole = true;
        }
    }
    if (whole) {
        StackAbove(c, ids[0], 0);
        now = {ids[0]};
    }
    for (size_t i = 1; i < ids.size(); ++i) {
        const auto below = position(ids[i - 1]);
        if (below + 1 != now.end() && *(below + 1) == ids[i])
            continue;
        StackAbove(c, ids[i], ids[i - 1]);
        if (position(ids[i]) != now.end())
            now.erase(position(ids[i]));
        now.insert(position(ids[i - 1]) + 1, ids[i]);
    }
    xcb_flush(c);
    told_ = ids;
    covered_ = false;
}

// ---------------------------------------------------------------------------------------------
// The root window, watched on a connection of the host's own
// ---------------------------------------------------------------------------------------------

namespace {

// Another program's window that came up or was raised is answered by one restack, at most
// this often, so that two programs that both keep themselves on top cannot spin.
constexpr double RestackGapMs = 50;

} // namespace

RootWatch::RootWatch(std::function<void()> covered, std::function<void()> workAreaChanged)
    : covered_(std::move(covered)), workAreaChanged_(std::move(workAreaChanged)),
      owner_(std::make_unique<QObject>())
{
    int screenNumber = 0;
    connection_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    root_ = screens.data->root;
    workAreaAtom_ = Atom(connection_, "_NET_WORKAREA");
    const uint32_t events[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, events);
    xcb_flush(connection_);

    auto* notifier = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read,
                                         owner_.get());
    QObject::connect(notifier, &QSocketNotifier::activated, [this] { Drain(); });
    limit_ = new QTimer(owner_.get());
    limit_->setSingleShot(true);
    QObject::connect(limit_, &QTimer::timeout, [this] {
        lastRestack_ = ElapsedMs();
        covered_();
    });
}

RootWatch::~RootWatch()
{
    owner_.reset();
    if (connection_)
        xcb_disconnect(connection_);
}

void RootWatch::Drain()
{
    if (!connection_)
        return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        Handle(event);
        free(event);
    }
    // A display gone away keeps the descriptor readable; the toolkit's own connection ends
    // the program.
    if (xcb_connection_has_error(connection_) && owner_) {
        owner_.release()->deleteLater();
        limit_ = nullptr;
    }
}

void RootWatch::Handle(void* generic)
{
    auto* event = static_cast<xcb_generic_event_t*>(generic);
    switch (event->response_type & 0x7F) {
    case XCB_MAP_NOTIFY: {
        auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
        // Override-redirect windows are menus, tooltips and the game's own: left alone.
        if (map->event == root_ && !map->override_redirect)
            CoveredSoon();
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        if (configure->event != root_ || configure->override_redirect)
            break;
        // A window only moved keeps its sibling below: only a restack can cover the game.
        const auto known = below_.find(configure->window);
        if (known != below_.end() && known->second == configure->above_sibling)
            break;
        below_[configure->window] = configure->above_sibling;
        CoveredSoon();
        break;
    }
    case XCB_DESTROY_NOTIFY:
        below_.erase(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
        break;
    case XCB_PROPERTY_NOTIFY: {
        auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (property->window == root_ && property->atom == workAreaAtom_)
            workAreaChanged_();
        break;
    }
    default:
        break;
    }
}

void RootWatch::CoveredSoon()
{
    if (!limit_ || limit_->isActive())
        return;
    const double wait = std::max(0.0, lastRestack_ + RestackGapMs - ElapsedMs());
    limit_->start(static_cast<int>(wait));
}

} // namespace rt
