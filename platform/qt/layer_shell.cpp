// The Wayland host: shaped forms as layer surfaces, the primary output as the game's screen.
#include "qt/layer_shell.h"

#include <LayerShellQt/Window>

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

namespace rt {

QMargins AnchorMargins(const PixelRect& geometry, const PixelRect& workArea)
{
    return QMargins(geometry.left - workArea.left, 0, 0, workArea.bottom - geometry.bottom);
}

bool CompositorOffersLayerShell()
{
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
}

void LayerShellHost::PlaceWindow(Form& form, const PixelRect& geometry, bool)
{
    auto& window = static_cast<QtWindow&>(*HostWindowOf(form));
    window.geometry = geometry;
    // The place is the margins; only the size is the surface's own. The toolkit is told the
    // place all the same: it lays out the pop-up menu, which it places against the surface, in
    // desktop pixels, and keeps it on the screen only when it knows where the surface lies.
    QWidget* widget = window.widget();
    const QRect at = ToQRect(geometry).translated(GameMonitor().topLeft());
    if (widget->geometry() != at)
        widget->setGeometry(at);
    Anchor(form);
}

void LayerShellHost::Remap(Form& form)
{
    QWidget* widget = WidgetOf(form);
    widget->hide();
    widget->show();
}

void LayerShellHost::MapAbove(Form& form)
{
    const bool topMost = IsTopMost(form);
    shown_.erase(std::remove_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.form == &form; }),
                 shown_.end());
    // Its place in the order: the top of its band.
    auto at = topMost ? shown_.end()
                      : std::find_if(shown_.begin(), shown_.end(), [](const Shown& s) { return s.topMost; });
    at = shown_.insert(at, Shown{&form, topMost});
    if (!WidgetOf(form)->isVisible())
        WidgetOf(form)->show();
    else
        Remap(form);
    // A surface mapped later lies above it: the top-most band goes back above.
    for (auto above = at + 1; above != shown_.end(); ++above)
        Remap(*above->form);
}

void LayerShellHost::ShowWindow(Form& form, bool shown)
{
    QWidget* widget = WidgetOf(form);
    if (form.Style.Border != FormBorder::None) {
        widget->setVisible(shown);
        return;
    }
    if (!shown) {
        shown_.erase(std::remove_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.form == &form; }),
                     shown_.end());
        widget->hide();
        return;
    }
    Anchor(form);
    MapAbove(form);
}

void LayerShellHost::RaiseWindow(Form& form)
{
    if (!WidgetOf(form)->isVisible())
        return;
    // Already on top of its band: nothing to map again.
    const bool topMost = IsTopMost(form);
    auto it = std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.form == &form; });
    if (it != shown_.end() && it->topMost == topMost) {
        auto next = it + 1;
        if (next == shown_.end() || (!topMost && next->topMost))
            return;
    }
    MapAbove(form);
}

void LayerShellHost::SetTopMost(Form& form, bool topMost)
{
    auto it = std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.form == &form; });
    if (it == shown_.end() || it->topMost == topMost)
        return;
    MapAbove(form);
}

void LayerShellHost::DestroyWindow(Form& form)
{
    shown_.erase(std::remove_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.form == &form; }),
                 shown_.end());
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

void LayerShellHost::BeforePopup(QWidget& popup)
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
        for (const Shown& s : shown_) {
            QWidget* widget = WidgetOf(*s.form);
            widget->hide();
            widget->windowHandle()->setScreen(primary_);
        }
        for (const Shown& s : shown_)
            WidgetOf(*s.form)->show();
    }
    for (const Shown& s : shown_)
        Anchor(*s.form);
    ScreenChanged();
}

} // namespace rt
