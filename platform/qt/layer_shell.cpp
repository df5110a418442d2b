// The Wayland host: shaped forms as layer surfaces, the primary output as the game's screen.
#include "qt/layer_shell.h"

#include <LayerShellQt/Window>

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <wayland-client.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace rt {

QMargins AnchorMargins(const PixelRect& geometry, const PixelRect& workArea)
{
    return QMargins(geometry.left - workArea.left, 0, 0, workArea.bottom - geometry.bottom);
}

bool CompositorOffersLayerShell()
{
    // A compositor named relative to a runtime folder that is not there cannot be reached, and
    // the Wayland library would say so on stderr itself before the game says what it does.
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!name || !*name || (name[0] != '/' && (!runtime || runtime[0] != '/')))
        return false;
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return false;
    bool offered = false;
    static const wl_registry_listener listener = {
        [](void* found, wl_registry*, uint32_t, const char* interface, uint32_t) {
            if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0)
                *static_cast<bool*>(found) = true;
        },
        [](void*, wl_registry*, uint32_t) {},
    };
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &offered);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return offered;
}

namespace {

// Screen changes come in bursts (an output's mode, then its place, then the primary): the game
// hears of them once they have settled.
constexpr int SettleMs = 250;

QScreen* Primary() { return QGuiApplication::primaryScreen(); }

} // namespace

LayerShellHost::LayerShellHost() : QtHost(WithoutX11{})
{
    settle_ = new QTimer(qApp);
    settle_->setSingleShot(true);
    settle_->setInterval(SettleMs);
    QObject::connect(settle_, &QTimer::timeout, settle_, [this] { ScreenSeen(); });
    const auto watch = [this](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, settle_, qOverload<>(&QTimer::start));
        QObject::connect(screen, &QScreen::availableGeometryChanged, settle_, qOverload<>(&QTimer::start));
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    QObject::connect(qApp, &QGuiApplication::screenAdded, settle_, watch);
    QObject::connect(qApp, &QGuiApplication::screenRemoved, settle_, qOverload<>(&QTimer::start));
    QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, settle_, qOverload<>(&QTimer::start));
    primary_ = Primary();
}

LayerShellHost::~LayerShellHost() = default;

QRect LayerShellHost::GameMonitor() const
{
    QScreen* screen = Primary();
    return screen ? screen->geometry() : QRect(0, 0, 0, 0);
}

PixelRect LayerShellHost::ScreenArea()
{
    const QRect monitor = GameMonitor();
    return PixelRect::Sized(0, 0, monitor.width(), monitor.height());
}

// The output's own rectangle: the compositor tells no client what its bars take, and keeps
// the anchored surfaces clear of them itself.
PixelRect LayerShellHost::WorkArea()
{
    QScreen* screen = Primary();
    if (!screen)
        return ScreenArea();
    const QRect free = screen->availableGeometry().translated(-screen->geometry().topLeft());
    return PixelRect::Sized(free.x(), free.y(), free.width(), free.height());
}

void LayerShellHost::Sleep(uint32_t milliseconds)
{
    // The toolkit ends the program itself when the compositor goes away.
    SleepUnlessEnded(milliseconds, [] {});
}

void LayerShellHost::CreateWindow(Form& form, bool)
{
    SetHostWindow(form, std::make_unique<QtWindow>(MakeShapedWidget(form)));
    QWidget* widget = WidgetOf(form);
    QWindow* surface = widget->windowHandle();
    // Before the surface is first shown: the toolkit makes a layer surface of it, not a window.
    LayerShellQt::Window* layer = LayerShellQt::Window::get(surface);
    layer->setLayer(LayerShellQt::Window::LayerOverlay);
    layer->setAnchors(LayerShellQt::Window::Anchors(LayerShellQt::Window::AnchorBottom |
                                                   LayerShellQt::Window::AnchorLeft));
    layer->setExclusiveZone(0);
    layer->setKeyboardInteractivity(LayerShellQt::Window::KeyboardInteractivityNone);
    layer->setScope(QStringLiteral("picoran"));
    layer->setScreenConfiguration(LayerShellQt::Window::ScreenFromQWindow);
    layer->setCloseOnDismissed(false);
    surface->setScreen(Primary());
}

void LayerShellHost::Anchor(Form& form)
{
    auto& window = static_cast<QtWindow&>(*HostWindowOf(form));
    LayerShellQt::Window::get(window.widget()->windowHandle())->setMargins(AnchorMargins(window.geometry, WorkArea()));
    // The compositor takes new margins with the surface's next commit, which only a repaint
    // brings: a ball rolling on unchanged pixels would otherwise stay where it was drawn.
    window.widget()->update();
}

void LayerShellHost::PlaceWindow(Form& form, const PixelRect& geometry, bool)
{
    auto& window = static_cast<QtWindow&>(*HostWindowOf(form));
    window.geometry = geometry;
    // The place is the margins; only the size is the surface's own.
    QWidget* widget = window.widget();
    if (widget->size() != QSize(geometry.Width(), geometry.Height()))
        widget->resize(geometry.Width(), geometry.Height());
    Anchor(form);
    // A piece that moves may come to overlap one it must lie under.
    if (widget->isVisible())
        RestackSoon();
}

void LayerShellHost::Forget(Form& form)
{
    std::erase_if(order_, [&](const Shown& s) { return s.form == &form; });
    std::erase(mapped_, &form);
    parked_.erase(&form);
    outlines_.erase(&form);
}

void LayerShellHost::PutOnTop(Form& form, bool topMost)
{
    std::erase_if(order_, [&](const Shown& s) { return s.form == &form; });
    const auto at = topMost ? order_.end()
                            : std::find_if(order_.begin(), order_.end(), [](const Shown& s) { return s.topMost; });
    order_.insert(at, Shown{&form, topMost});
    RestackSoon();
}

void LayerShellHost::RestackSoon()
{
    // Once the handler that asked is done: a press raises the board and then the spring
    // above it again, which leaves the order as it was and wants no surface mapped again.
    if (restackDue_)
        return;
    restackDue_ = true;
    QMetaObject::invokeMethod(settle_, [this] { Restack(); }, Qt::QueuedConnection);
}

bool LayerShellHost::Overlap(Form& a, Form& b) const
{
    const PixelRect& one = static_cast<QtWindow&>(*HostWindowOf(a)).geometry;
    const PixelRect& other = static_cast<QtWindow&>(*HostWindowOf(b)).geometry;
    return one.left < other.right && other.left < one.right && one.top < other.bottom && other.top < one.bottom;
}

void LayerShellHost::Restack()
{
    restackDue_ = false;
    std::vector<Form*> order;
    for (const Shown& s : order_)
        if (!parked_.contains(s.form))
            order.push_back(s.form);
    const auto overlap = [this](Form* a, Form* b) { return Overlap(*a, *b); };
    for (Form* form : MapAgain(order, mapped_, overlap)) {
        QWidget* widget = WidgetOf(*form);
        widget->hide();
        widget->show();
    }
}

void LayerShellHost::ShapeWindow(Form& form, const PixelRegion* mask)
{
    outlines_[&form] = mask ? std::optional<QRegion>(ToQRegion(*mask)) : std::nullopt;
    if (!parked_.contains(&form))
        QtHost::ShapeWindow(form, mask);
}

void LayerShellHost::ShowWindow(Form& form, bool shown)
{
    QWidget* widget = WidgetOf(form);
    if (form.Style.Border != FormBorder::None) {
        widget->setVisible(shown);
        return;
    }
    // A surface once mapped stays mapped, and so keeps its place among the others: hidden,
    // it takes no press (an input region outside it) and shows nothing (every pixel outside
    // the outline is cleared).
    if (!shown) {
        std::erase_if(order_, [&](const Shown& s) { return s.form == &form; });
        if (parked_.insert(&form).second) {
            widget->setMask(QRegion(-1, -1, 1, 1));
            widget->update();
        }
        return;
    }
    Anchor(form);
    if (parked_.erase(&form)) {
        const auto outline = outlines_.find(&form);
        if (outline != outlines_.end() && outline->second)
            widget->setMask(*outline->second);
        else
            widget->clearMask();
        widget->update();
    }
    if (std::find(mapped_.begin(), mapped_.end(), &form) == mapped_.end()) {
        widget->show();
        mapped_.push_back(&form);
    }
    PutOnTop(form, IsTopMost(form));
}

void LayerShellHost::RaiseWindow(Form& form)
{
    if (!parked_.contains(&form) && WidgetOf(form)->isVisible())
        PutOnTop(form, IsTopMost(form));
}

void LayerShellHost::SetTopMost(Form& form, bool topMost)
{
    if (!parked_.contains(&form) && WidgetOf(form)->isVisible())
        PutOnTop(form, topMost);
}

void LayerShellHost::DestroyWindow(Form& form)
{
    Forget(form);
    SetHostWindow(form, nullptr);
}

void LayerShellHost::ShowDialog(Form& form)
{
    // A toplevel of the toolkit's: the compositor places it, and lists it as it lists dialogs.
    if (!WidgetOf(form))
        SetHostWindow(form, std::make_unique<QtWindow>(MakeDialog(form)));
    QWidget& dialog = *WidgetOf(form);
    if (IsModal(form))
        dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
}

void LayerShellHost::MenuOpens(Form& owner, QWidget& popup)
{
    // The toolkit cannot know where a layer surface lies, so it cannot keep a menu opened on
    // one inside the screen as it does on X11, where a menu that has no room below the
    // pointer opens above it. The pieces lie on the bottom edge: the menu opens above the
    // pointer, and the compositor may still slide it along or flip it where it has no room.
    constexpr int SlideX = 1, SlideY = 2, FlipY = 8;
    popup.winId();
    QWindow* window = popup.windowHandle();
    window->setProperty("_q_waylandPopupGravity", QVariant::fromValue(Qt::Edges(Qt::TopEdge | Qt::RightEdge)));
    window->setProperty("_q_waylandPopupConstraintAdjustment", SlideX | SlideY | FlipY);
    // A menu of a surface that takes no keyboard gets no key either: while it is open, the
    // surface takes the keyboard, as the menu grabs it on X11.
    TakeKeyboard(owner, true);
}

void LayerShellHost::MenuClosed(Form& owner) { TakeKeyboard(owner, false); }

void LayerShellHost::TakeKeyboard(Form& form, bool take)
{
    QWidget* widget = WidgetOf(form);
    if (!widget)
        return;
    LayerShellQt::Window::get(widget->windowHandle())
        ->setKeyboardInteractivity(take ? LayerShellQt::Window::KeyboardInteractivityExclusive
                                        : LayerShellQt::Window::KeyboardInteractivityNone);
    // The compositor takes the change with the surface's next commit.
    widget->repaint();
}

void LayerShellHost::BringGameForward()
{
    // The pieces lie on the overlay layer already; a box the game waits on is asked forward.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
}

void LayerShellHost::ScreenSeen()
{
    // Surfaces stay on the output they were made for: on a new primary they are made again.
    if (Primary() != primary_) {
        primary_ = Primary();
        for (Form* form : mapped_) {
            QWidget* widget = WidgetOf(*form);
            widget->hide();
            widget->windowHandle()->setScreen(primary_);
        }
        // Hidden ones first, under the shown ones in the game's order.
        std::vector<Form*> again;
        for (Form* form : mapped_)
            if (parked_.contains(form))
                again.push_back(form);
        for (const Shown& s : order_)
            again.push_back(s.form);
        mapped_ = again;
        for (Form* form : mapped_)
            WidgetOf(*form)->show();
    }
    for (Form* form : mapped_)
        Anchor(*form);
    ScreenChanged();
}

} // namespace rt
