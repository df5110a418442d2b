// The offscreen window system: windows as data, painted from the core's pixels as a desktop
// would paint them, stacked with the top-most band above the rest.
#include "offscreen/host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

namespace rt {

namespace {

// Searches depth first: an item is compared before its own submenu is entered, so of two items
// with the same name the first in menu order wins. The menu passed in is not compared itself, only
// what lies under it.
Menu* FindItem(Menu& menu, const std::string& name)
{
    for (const auto& item : menu.Items()) {
        if (item->Name == name)
            return item.get();
        if (Menu* inner = FindItem(*item, name))
            return inner;
    }
    return nullptr;
}

} // namespace

bool OffscreenWindow::Holds(int x, int y) const
{
    if (!mapped || !geometry.Contains(x, y))
        return false;
    // The geometry is in screen pixels but the mask counts from the window's own corner, hence the
    // subtraction: with the window's left at 100, screen column 103 is mask column 3.
    return !mask || mask->Contains(x - geometry.left, y - geometry.top);
}

OffscreenHost::OffscreenHost(TestSession& session, const SessionOptions& options)
    : session_(session), options_(options)
{
}

OffscreenHost::~OffscreenHost() = default;

PixelRect OffscreenHost::ScreenArea()
{
    return PixelRect::Sized(0, 0, options_.ScreenWidthPx, options_.ScreenHeightPx);
}

PixelRect OffscreenHost::WorkArea()
{
    return PixelRect::Sized(0, 0, options_.ScreenWidthPx, options_.WorkAreaBottomPx);
}

void OffscreenHost::DeliverPresses()
{
    // Only the presses made before this point; one made by a handler waits for the next.
    size_t count = presses_.size();
    // The queue can shrink faster than the count, since a handler that destroys a form also drops
    // that form's waiting presses; the second test covers that.
    while (count-- > 0 && !presses_.empty()) {
        // Copied and removed before the handler runs, because a handler that lets events run comes
        // back here and would otherwise deliver the same press again.
        const PendingPress press = presses_.front();
        presses_.pop_front();
        NativePress(*press.form, press.button, 0, press.x, press.y);
    }
}

bool OffscreenHost::WakeUp()
{
    if (wakeAt_ < 0 || wakeAt_ > clock_)
        return false;
    // No timer ticks twice at one clock time, so wake-ups that go on coming while the clock
    // stands are a timer that never lets go: the test fails on it, naming it, instead of hanging.
    if (clock_ != wakeUpsAt_) {
        wakeUpsAt_ = clock_;
        wakeUpsThere_ = 0;
    }
    if (++wakeUpsThere_ > MostWakeUpsAtOneTime) {
        const std::string due = TimersDueBy(clock_);
        char at[32];
        std::snprintf(at, sizeof at, "%g", clock_);
        throw std::logic_error("a wake-up that never ends: the runtime asked to be woken at " + std::string(at) +
                               " ms " + std::to_string(MostWakeUpsAtOneTime) + " times over while the clock "
                               "stood still; timers due then: " + (due.empty() ? "none" : due));
    }
    wakeAt_ = -1;
    RunDueTimer();
    return true;
}

void OffscreenHost::PumpEvents()
{
    DeliverPresses();
    while (WakeUp()) {
    }
}

OffscreenWindow* OffscreenHost::WindowOf(Form& form) const
{
    return static_cast<OffscreenWindow*>(HostWindowOf(form));
}

void OffscreenHost::CreateWindow(Form& form, bool topMost)
{
    calls_.Creates++;
    auto window = std::make_unique<OffscreenWindow>();
    window->form = &form;
    window->topMost = topMost;
    window->caption = form.Caption();
    SetHostWindow(form, std::move(window));
}

void OffscreenHost::PlaceWindow(Form& form, const PixelRect& geometry, bool moveOnly)
{
    OffscreenWindow& window = *WindowOf(form);
    calls_.Places++;
    // Without moveOnly the picture is dropped even if the size stays the same; with it, the
    // picture survives only when the bitmap already fits the new geometry.
    window.geometry = geometry;
    // A window that changes size loses its picture; one that only moves keeps it.
    if (!moveOnly || window.pixels.width != geometry.Width() || window.pixels.height != geometry.Height())
        window.pixels = Bitmap(geometry.Width(), geometry.Height());
}

void OffscreenHost::ShapeWindow(Form& form, const PixelRegion* mask)
{
    OffscreenWindow& window = *WindowOf(form);
    calls_.Shapes++;
    // The region is copied, so the caller's need not outlive the call; a null mask gives the
    // window back its whole rectangle.
    window.mask = mask ? std::optional<PixelRegion>(*mask) : std::nullopt;
}

void OffscreenHost::RepaintWindow(Form& form, const PixelRegion& area)
{
    OffscreenWindow& window = *WindowOf(form);
    calls_.Repaints++;
    if (window.pixels.width != window.geometry.Width() || window.pixels.height != window.geometry.Height())
        window.pixels = Bitmap(window.geometry.Width(), window.geometry.Height());
    const PixelRect whole = PixelRect::Sized(0, 0, window.pixels.width, window.pixels.height);
    // Clipping to the bitmap keeps the writes below inside it. Each rectangle is painted in place:
    // one at left 4, top 2 starts at column 4 of row 2, and the full bitmap width is passed along
    // to step from row to row.
    const PixelRegion painted = area.Intersected(whole);
    for (const PixelRect& r : painted.Rects())
        WindowPixels(form, r, window.pixels.Row(r.top) + r.left, window.pixels.width);
}

void OffscreenHost::Restack(OffscreenWindow& window)
{
    // Taking the window out first keeps it in the list at most once, and is all that hiding it
    // needs.
    stacking_.erase(std::remove(stacking_.begin(), stacking_.end(), &window), stacking_.end());
    if (!window.mapped)
        return;
    // Ordinary windows stay below the top-most band; a raised window goes to the top of its own.
    auto at = stacking_.end();
    // An ordinary window goes just before the first top-most one. With A and B ordinary and T
    // top-most, raising A turns A, B, T into B, A, T; without a top-most window the search yields
    // the end.
    if (!window.topMost)
        at = std::find_if(stacking_.begin(), stacking_.end(), [](OffscreenWindow* w) { return w->topMost; });
    stacking_.insert(at, &window);
}

void OffscreenHost::ShowWindow(Form& form, bool shown)
{
    OffscreenWindow& window = *WindowOf(form);
    calls_.Shows++;
    // Showing a window that is already shown leaves its place in the stacking alone, though the
    // call is still counted.
    if (window.mapped == shown)
        return;
    // Set before Restack, which reads it to decide whether the window belongs in the list.
    window.mapped = shown;
    Restack(window);
}

void OffscreenHost::RaiseWindow(Form& form)
{
    calls_.Raises++;
    Restack(*WindowOf(form));
}

void OffscreenHost::SetTopMost(Form& form, bool topMost)
{
    OffscreenWindow& window = *WindowOf(form);
    window.topMost = topMost;
    // The window lands at the top of the band it now belongs to, even when the flag did not
    // change.
    Restack(window);
}

void OffscreenHost::DestroyWindow(Form& form)
{
    if (OffscreenWindow* window = WindowOf(form))
        stacking_.erase(std::remove(stacking_.begin(), stacking_.end(), window), stacking_.end());
    presses_.erase(std::remove_if(presses_.begin(), presses_.end(),
                                  [&](const PendingPress& p) { return p.form == &form; }),
                   presses_.end());
    SetHostWindow(form, nullptr);
}

void OffscreenHost::SetCaption(Form& form)
{
    if (OffscreenWindow* window = WindowOf(form))
        window->caption = form.Caption();
}

void OffscreenHost::ShowDialog(Form& form)
{
    if (!WindowOf(form))
        CreateWindow(form, false);
    OffscreenWindow& window = *WindowOf(form);
    window.dialog = true;
    window.taskbarEntry = form.Style.ShowInTaskbar;
    const int width = DialogPixelsX(form.Style.ScaleWidth);
    const int height = DialogPixelsY(form.Style.ScaleHeight);
    const PixelRect screen = ScreenArea();
    // Half the space left over goes to the left: a box 300 wide on a screen 1024 wide starts at
    // 362. Without centring the box sits at the screen's origin.
    const int left = form.Style.CentreOnScreen ? screen.left + (screen.Width() - width) / 2 : 0;
    const int top = form.Style.CentreOnScreen ? screen.top + (screen.Height() - height) / 2 : 0;
    window.geometry = PixelRect::Sized(left, top, width, height);
    window.mapped = true;
    Restack(window);
}

void OffscreenHost::RunModal(Form& form)
{
    if (session_.OnModal)
        session_.OnModal(form);
    // What the player did meanwhile reaches the box, not the game.
    PumpEvents();
    // Left open by the test: closed as by its title bar's close button.
    CloseRequested(form);
}

Menu* OffscreenHost::PopupMenu(Form&, Menu& menu)
{
    // Recorded before the test answers, so a menu that is dismissed is listed too. Dismissal is a
    // null result: no callback, an empty name, or a name no item has.
    session_.PopupMenus.push_back(menu.Name);
    Menu* chosen = nullptr;
    if (session_.OnPopupMenu) {
        const std::string name = session_.OnPopupMenu(menu);
        if (!name.empty())
            chosen = FindItem(menu, name);
    }
    PumpEvents();
    return chosen;
}

void OffscreenHost::MessageBox(const std::string& title, const std::string& text, BoxKind kind)
{
    const MessageBoxRecord record{text, title};
    // Recorded ahead of the check on the kind, so that error reports can be read by the test as
    // well.
    session_.MessageBoxes.push_back(record);
    // The runtime's error report ends the program when it is closed: nothing runs meanwhile.
    if (kind == BoxKind::Error)
        return;
    std::fprintf(stderr, "MsgBox [%s]: %s\n", title.c_str(), text.c_str());
    if (session_.OnMessageBox)
        session_.OnMessageBox(record);
    PumpEvents();
}

void OffscreenHost::Exit(int status)
{
    // _Exit runs no destructors or exit handlers and need not flush streams, so buffered output is
    // written out first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

Form* OffscreenHost::Press(int button, int x, int y)
{
    // The list is bottom first, so walking it backwards meets the uppermost window first; a window
    // whose mask leaves the pixel out lets the press fall through to the next.
    for (auto it = stacking_.rbegin(); it != stacking_.rend(); ++it) {
        OffscreenWindow& window = **it;
        if (!window.Holds(x, y))
            continue;
        if (window.dialog)
            return window.form;           // a dialog's own controls take it
        // Stored relative to the form, so the press keeps its place on the form even if the form
        // moves before delivery.
        const PixelRect own = FormPixelRect(*window.form);
        presses_.push_back({window.form, button, x - own.left, y - own.top});
        return window.form;
    }
    return nullptr;
}

} // namespace rt
