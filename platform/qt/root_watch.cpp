// The root window, watched on a connection of the host's own: another program's window shown or
// raised over the game's puts the game back on top, which with no window manager at all, or one
// that raises the window it activates over every other (weston), would otherwise stay covered.
#include "qt/host.h"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace rt {

namespace {

// Another program's window that came up or was raised over the game is answered by one
// restack, at most this often, so that two programs that both keep themselves on top cannot spin.
constexpr double RestackGapMs = 50;
// A window that goes over the game again this soon after each of its restacks, this many times
// running, belongs to a program that keeps itself on top: the game leaves it there rather than
// take turns with it for good. A player's clicks, however quick, do not come that often.
constexpr double ContestGapMs = 250;
constexpr int Contests = 8;

// Whether an event came before the request that read the stack, which already holds it.
bool Before(const xcb_generic_event_t* event, uint32_t request)
{
    return static_cast<int32_t>(event->full_sequence - request) < 0;
}

} // namespace

RootWatch::RootWatch(const std::vector<uint32_t>& game, std::function<void()> covered,
                     std::function<void()> workAreaChanged)
    : game_(game), covered_(std::move(covered)), workAreaChanged_(std::move(workAreaChanged)),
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
    ReadStack();

    auto* notifier = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read,
                                         owner_.get());
    QObject::connect(notifier, &QSocketNotifier::activated, [this] { Drain(); });
    // The reports that came while the stack was read wait in the connection, not the socket.
    QTimer::singleShot(0, owner_.get(), [this] { Drain(); });
    limit_ = new QTimer(owner_.get());
    limit_->setSingleShot(true);
    QObject::connect(limit_, &QTimer::timeout, [this] {
        // The game's own restack passes through states where a piece lies below the window it
        // is being raised over: only what holds once the reports so far are in counts.
        const auto cover = Cover();
        if (cover == stack_.end())
            return;
        const double now = ElapsedMs();
        contests_ = cover->id == lastCover_ && now - lastRestack_ < ContestGapMs ? contests_ + 1 : 0;
        if (contests_ >= Contests) {
            cover->yielded = true;
            contests_ = 0;
            return;
        }
        lastCover_ = cover->id;
        lastRestack_ = now;
        covered_();
    });
}

RootWatch::~RootWatch()
{
    owner_.reset();
    if (connection_)
        xcb_disconnect(connection_);
}

void RootWatch::ReadStack()
{
    // Once, at the start: from then on the X server's reports keep the stack up to date.
    const xcb_query_tree_cookie_t cookie = xcb_query_tree(connection_, root_);
    stackRead_ = cookie.sequence;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, cookie, nullptr);
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    std::vector<xcb_get_window_attributes_cookie_t> asked;
    for (int i = 0; i < count; ++i)
        asked.push_back(xcb_get_window_attributes(connection_, children[i]));
    for (int i = 0; i < count; ++i) {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(connection_, asked[i], nullptr);
        if (attributes)  // gone meanwhile otherwise
            stack_.push_back({children[i], attributes->map_state != XCB_MAP_STATE_UNMAPPED,
                              attributes->override_redirect != 0});
        free(attributes);
    }
    free(tree);
}

void RootWatch::Drain()
{
    if (!connection_)
        return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        if (!Before(event, stackRead_))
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

void RootWatch::FollowStruts(bool follow)
{
    if (follow && !strutAtom_ && connection_) {
        strutAtom_ = Atom(connection_, "_NET_WM_STRUT");
        partialStrutAtom_ = Atom(connection_, "_NET_WM_STRUT_PARTIAL");
    }
    followStruts_ = follow;
}

std::vector<RootWatch::Sibling>::iterator RootWatch::Find(uint32_t window)
{
    return std::find_if(stack_.begin(), stack_.end(), [window](const Sibling& s) { return s.id == window; });
}

void RootWatch::PlaceAbove(uint32_t window, uint32_t below, bool overrideRedirect)
{
    Sibling moved = {window, false, overrideRedirect};
    if (const auto found = Find(window); found != stack_.end()) {
        moved = *found;  // mapped or not, and left on top or not, as it was
        moved.overrideRedirect = overrideRedirect;
        stack_.erase(found);
    }
    // A sibling the watch does not know of cannot be placed against: such a window counts as
    // on top.
    const auto sibling = below == XCB_WINDOW_NONE ? stack_.begin() : Find(below);
    stack_.insert(sibling == stack_.end() ? sibling : sibling + (below != XCB_WINDOW_NONE), moved);
}

std::vector<RootWatch::Sibling>::iterator RootWatch::Cover()
{
    // A cover is a window the window manager stacks, or of a program with none, that lies above
    // the game's lowest piece. Other override-redirect windows are menus, tooltips and programs
    // that keep themselves on top as the game does: left alone.
    const auto lowest = std::find_if(stack_.begin(), stack_.end(), [&](const Sibling& s) {
        return std::find(game_.begin(), game_.end(), s.id) != game_.end();
    });
    const auto above = std::make_reverse_iterator(lowest);
    const auto cover = std::find_if(stack_.rbegin(), above, [](const Sibling& s) {
        return s.mapped && !s.overrideRedirect && !s.yielded;
    });
    return cover == above ? stack_.end() : std::prev(cover.base());
}

void RootWatch::Handle(void* generic)
{
    auto* event = static_cast<xcb_generic_event_t*>(generic);
    // Only a window that is not the game's, coming up or going above another, can cover it; a
    // window only moved, the game's rolling ball among them, keeps its place in the stack.
    bool restacked = false, overrideRedirect = true;
    if (followStruts_ && StrutsMayHaveChanged(event))
        workAreaChanged_();
    switch (event->response_type & 0x7F) {
    case XCB_CREATE_NOTIFY: {
        auto* create = reinterpret_cast<xcb_create_notify_event_t*>(event);
        if (create->parent == root_ && Find(create->window) == stack_.end())
            stack_.push_back({create->window, false, create->override_redirect != 0});
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        auto* destroy = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
        if (const auto found = Find(destroy->window); destroy->event == root_ && found != stack_.end())
            stack_.erase(found);
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        // A window manager's frame takes a window away from the root; a window given back
        // comes on top, unmapped until its map arrives.
        auto* reparent = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
        if (reparent->event != root_)
            break;
        if (const auto found = Find(reparent->window); found != stack_.end())
            stack_.erase(found);
        if (reparent->parent == root_)
            stack_.push_back({reparent->window, false, reparent->override_redirect != 0});
        break;
    }
    case XCB_MAP_NOTIFY: {
        auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
        if (map->event != root_)
            break;
        auto found = Find(map->window);
        if (found == stack_.end())
            found = stack_.insert(stack_.end(), {map->window, false, false});
        found->mapped = true;
        found->overrideRedirect = map->override_redirect != 0;
        restacked = true;
        overrideRedirect = found->overrideRedirect;
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        auto* unmap = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
        if (const auto found = Find(unmap->window); unmap->event == root_ && found != stack_.end())
            *found = {found->id, false, found->overrideRedirect};  // shown again, it comes up anew
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        if (configure->event != root_)
            break;
        const auto found = Find(configure->window);
        const bool inPlace = found != stack_.end() &&
                             (configure->above_sibling == XCB_WINDOW_NONE
                                  ? found == stack_.begin()
                                  : found != stack_.begin() && (found - 1)->id == configure->above_sibling);
        if (inPlace) {
            found->overrideRedirect = configure->override_redirect != 0;
            break;
        }
        PlaceAbove(configure->window, configure->above_sibling, configure->override_redirect != 0);
        restacked = true;
        overrideRedirect = configure->override_redirect != 0;
        break;
    }
    case XCB_CIRCULATE_NOTIFY: {
        auto* circulate = reinterpret_cast<xcb_circulate_notify_event_t*>(event);
        const auto found = Find(circulate->window);
        if (circulate->event != root_ || found == stack_.end())
            break;
        const Sibling moved = *found;
        stack_.erase(found);
        stack_.insert(circulate->place == XCB_PLACE_ON_TOP ? stack_.end() : stack_.begin(), moved);
        restacked = true;
        overrideRedirect = moved.overrideRedirect;
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (property->window == root_ && property->atom == workAreaAtom_)
            workAreaChanged_();
        break;
    }
    default:
        break;
    }
    if (restacked && !overrideRedirect && Cover() != stack_.end())
        CoveredSoon();
}

bool RootWatch::StrutsMayHaveChanged(const void* generic) const
{
    // A window of another program shown, hidden or gone may be a panel: the game's own pieces,
    // hidden and shown as it plays, are not.
    const auto* event = static_cast<const xcb_generic_event_t*>(generic);
    const auto other = [this](uint32_t window) {
        const std::vector<uint32_t>& game = game_;
        return std::find(game.begin(), game.end(), window) == game.end();
    };
    switch (event->response_type & 0x7F) {
    case XCB_MAP_NOTIFY: {
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        return map->event == root_ && other(map->window);
    }
    case XCB_UNMAP_NOTIFY: {
        const auto* unmap = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
        return unmap->event == root_ && other(unmap->window);
    }
    case XCB_DESTROY_NOTIFY:
        return reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->event == root_;
    case XCB_PROPERTY_NOTIFY: {
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        return property->atom == strutAtom_ || property->atom == partialStrutAtom_;
    }
    default:
        return false;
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
