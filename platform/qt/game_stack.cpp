// The game's own stacking. Its windows are override-redirect, so no window manager stacks them:
// the host keeps them in the order the core asks for, and tells the X server only what is out of
// place. Putting them back above the windows other programs map or raise later is the root
// watch's part (root_watch.cpp).
#include "qt/host.h"

#include <xcb/xcb.h>

#include <algorithm>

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

} // namespace rt
