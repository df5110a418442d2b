// Shaped forms as windows the window manager leaves alone: placed, masked, stacked and painted
// as the core says.
#include "qt/host.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <utility>

namespace rt {

namespace {

// How often the host looks whether a window waiting to be mapped may be mapped now.
constexpr int WaitingCheckMs = 2;

// The native window of a shaped form. It paints the core's pixels and hands presses to the
// core; it keeps no picture of its own.
class ShapedWidget : public QWidget {
public:
    explicit ShapedWidget(Form& form) : QWidget(nullptr, Flags()), form_(&form)
    {
        // Asked for before the native window exists, so that it gets a visual with alpha: a
        // compositor that ignores the outline (weston) then shows the desktop outside it.
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        settle_.setSingleShot(true);
        settle_.setInterval(StillRepaintMs);
        QObject::connect(&settle_, &QTimer::timeout, this, [this] { update(); });
        setWindowTitle(QString::fromStdString(form.Caption()));
    }
    void Detach() { form_ = nullptr; }
    // A window just shown has its first paint to come, once the X server has exposed it. Until
    // then, or for a moment at most, the host makes no window ahead.
    void Mapped()
    {
        painted_ = false;
        mapped_.start();
    }
    bool AwaitsFirstPaint() const { return !painted_ && mapped_.isValid() && mapped_.elapsed() < FirstPaintWaitMs; }
    // A compositor may go on showing a window just moved or resized with its pixels of
    // before, having missed the repaint that came with it (mutter, on the launcher in 1 pull
    // of 64 under load): once the window has stayed put a moment, it is painted whole once more.
    void Placed() { settle_.start(); }

    // A plain move of a shown window goes to the X server directly: through the toolkit it
    // also rewrites the size hints every tick of a rolling ball. The toolkit learns the place
    // only when it acts on it itself (CatchUp).
    void Place(const QRect& at, bool moveOnly)
    {
        if (moveOnly && MoveDirectly(*this, at.topLeft())) {
            placed_ = at;
            behind_ = true;
            return;
        }
        CatchUp();
        placed_ = at;
        setGeometry(at);
    }
    // Tells the toolkit where a window moved past it lies. Before it places or hides the
    // window: it takes a move to where it still believes the window to be for no move at all,
    // and it puts a window shown again where it last knew it.
    void CatchUp()
    {
        if (std::exchange(behind_, false))
            move(placed_.topLeft());
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        painted_ = true;
        if (!form_)
            return;
        const QRect box = event->region().boundingRect().intersected(rect());
        if (box.isEmpty())
            return;
        // Pixels of the game, drawn at the screen's scale without smoothing so they stay crisp.
        QImage pixels(box.size(), QImage::Format_ARGB32);
        WindowPixels(*form_, PixelRect::Sized(box.x(), box.y(), box.width(), box.height()),
                     reinterpret_cast<Argb*>(pixels.bits()), static_cast<int>(pixels.bytesPerLine() / 4));
        QPainter painter(this);
        painter.setClipRegion(event->region());
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(box, pixels);
        // Outside the outline nothing of the game may show, on desktops that draw the whole box.
        if (!mask().isEmpty()) {
            painter.setClipRegion(event->region().subtracted(mask()));
            painter.fillRect(box, Qt::transparent);
        }
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (!form_)
            return;
        int button = 0;
        switch (event->button()) {
        case Qt::LeftButton: button = 1; break;
        case Qt::RightButton: button = 2; break;
        case Qt::MiddleButton: button = 4; break;
        default: return;
        }
        int shift = 0;
        if (event->modifiers() & Qt::ShiftModifier) shift |= 1;
        if (event->modifiers() & Qt::ControlModifier) shift |= 2;
        if (event->modifiers() & Qt::AltModifier) shift |= 4;
        const QPoint at = event->position().toPoint();
        const PixelPoint origin = WindowOrigin(*form_);
        NativePress(*form_, button, shift, at.x() + origin.x, at.y() + origin.y);
    }
    // The X server reports every move and resize. A report of the place the toolkit knows,
    // or of a move made past it, is not handed on: the toolkit would answer each with round
    // trips to ask where the window lies on the root and what frame it has, several every
    // tick of a rolling ball. Resizes and places the game did not ask for go on as ever.
    bool nativeEvent(const QByteArray& type, void* message, qintptr* result) override
    {
        if (type == "xcb_generic_event_t" && devicePixelRatio() == 1) {
            const auto* event = static_cast<const xcb_configure_notify_event_t*>(message);
            // Synthetic reports come from a window manager and are left to the toolkit.
            if (event->response_type == XCB_CONFIGURE_NOTIFY && event->width == width() &&
                event->height == height()) {
                const QPoint reported(event->x, event->y);
                if (reported == geometry().topLeft() || (behind_ && reported == placed_.topLeft()))
                    return true;
            }
        }
        return QWidget::nativeEvent(type, message, result);
    }
    void closeEvent(QCloseEvent* event) override
    {
        // The desktop asks the program to close: every form is unloaded, as at the exit.
        event->ignore();
        if (form_)
            QTimer::singleShot(0, [] { CloseAllForms(); });
    }

private:
    // A window no window manager takes on: none frames, shadows, hides, places or restacks it,
    // and none lists it in a taskbar or a task switcher. It has no owner either, which some
    // window managers take as a reason to hide a window.
    static Qt::WindowFlags Flags()
    {
        return Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint |
               Qt::NoDropShadowWindowHint | Qt::WindowDoesNotAcceptFocus;
    }

    static constexpr int StillRepaintMs = 50;   // a placed window stays put this long
    static constexpr int FirstPaintWaitMs = 100;
    Form* form_;
    QTimer settle_;
    QRect placed_;                        // where the host last put the window
    QElapsedTimer mapped_;
    bool painted_ = true;
    bool behind_ = false;                 // moved past the toolkit since it last placed it
};

} // namespace

std::unique_ptr<QWidget> MakeShapedWidget(Form& form)
{
    auto widget = std::make_unique<ShapedWidget>(form);
    if (form.Style.Icon)
        widget->setWindowIcon(QPixmap::fromImage(ToQImage(*form.Style.Icon)));
    widget->winId();
    return widget;
}

bool FirstPaintAwaited()
{
    for (Form* form : Forms())
        if (auto* shaped = dynamic_cast<ShapedWidget*>(WidgetOf(*form)); shaped && shaped->AwaitsFirstPaint())
            return true;
    return false;
}

void DetachShapedWidget(QWidget& widget)
{
    if (auto* shaped = dynamic_cast<ShapedWidget*>(&widget))
        shaped->Detach();
}

void QtHost::CreateWindow(Form& form, bool)
{
    // Its band is the core's to say when it is shown.
    SetHostWindow(form, std::make_unique<QtWindow>(MakeShapedWidget(form)));
}

void QtHost::PlaceWindow(Form& form, const PixelRect& geometry, bool moveOnly)
{
    auto& window = static_cast<QtWindow&>(*HostWindowOf(form));
    window.geometry = geometry;
    QWidget* widget = window.widget();
    auto* shaped = static_cast<ShapedWidget*>(widget);
    shaped->Place(ToQRect(geometry).translated(GameMonitor().topLeft()), moveOnly);
    if (widget->isVisible())
        shaped->Placed();
}

void QtHost::ShapeWindow(Form& form, const PixelRegion* mask)
{
    if (mask)
        WidgetOf(form)->setMask(ToQRegion(*mask));
    else
        WidgetOf(form)->clearMask();
}

void QtHost::RepaintWindow(Form& form, const PixelRegion& area)
{
    WidgetOf(form)->update(ToQRegion(area));
}

void QtHost::ShowWindow(Form& form, bool shown)
{
    QWidget* widget = WidgetOf(form);
    if (form.Style.Border != FormBorder::None) {
        widget->setVisible(shown);
        return;
    }
    auto* shaped = static_cast<ShapedWidget*>(widget);
    if (!shown) {
        std::erase(waiting_, &form);
        stack_.Remove(form);
        shaped->CatchUp();
        widget->hide();
        return;
    }
    stack_.Raise(form, IsTopMost(form));
    if (std::find(waiting_.begin(), waiting_.end(), &form) != waiting_.end())
        return;
    if (!widget->isVisible() && MapsLater(form)) {
        if (waiting_.empty())
            QTimer::singleShot(WaitingCheckMs, qApp, [this] { MapWaiting(); });
        waiting_.push_back(&form);
        return;
    }
    shaped->Mapped();
    widget->show();
    stack_.Restack();
}

// Some compositors stack the window system's override-redirect windows in the order they first
// showed them, whatever the X server stacks above what. A window is therefore mapped only once
// every window under it that it overlaps has shown its first frame, so that the order the
// compositor learns is the game's; where nothing overlaps, or the window below is already
// painted, it maps at once, as always.
bool QtHost::MapsLater(Form& form) const
{
    const PixelRect& box = static_cast<QtWindow&>(*HostWindowOf(form)).geometry;
    for (Form* under : stack_.Order()) {
        if (under == &form)
            return false;
        const PixelRect& other = static_cast<QtWindow&>(*HostWindowOf(*under)).geometry;
        if (box.left >= other.right || other.left >= box.right || box.top >= other.bottom || other.top >= box.bottom)
            continue;
        if (std::find(waiting_.begin(), waiting_.end(), under) != waiting_.end())
            return true;
        if (auto* shaped = dynamic_cast<ShapedWidget*>(WidgetOf(*under)); shaped && shaped->isVisible() &&
                                                                          shaped->AwaitsFirstPaint())
            return true;
    }
    return false;
}

void QtHost::MapWaiting()
{
    // In the order's order, so that a window mapped later lies above.
    std::vector<Form*> now;
    for (Form* form : stack_.Order()) {
        if (std::find(waiting_.begin(), waiting_.end(), form) == waiting_.end())
            continue;
        std::erase(waiting_, form);
        if (MapsLater(*form)) {
            waiting_.push_back(form);
            continue;
        }
        auto* shaped = static_cast<ShapedWidget*>(WidgetOf(*form));
        shaped->Mapped();
        shaped->show();
        now.push_back(form);
    }
    if (!now.empty())
        stack_.Restack();
    if (!waiting_.empty())
        QTimer::singleShot(WaitingCheckMs, qApp, [this] { MapWaiting(); });
}

void QtHost::RaiseWindow(Form& form)
{
    // A window waiting to be mapped takes its new place in the order, mapped in it later.
    const bool waiting = std::find(waiting_.begin(), waiting_.end(), &form) != waiting_.end();
    if (!WidgetOf(form)->isVisible() && !waiting)
        return;
    stack_.Raise(form, IsTopMost(form));
    if (!waiting)
        stack_.Restack();
}

void QtHost::SetTopMost(Form& form, bool topMost)
{
    stack_.SetTopMost(form, topMost);
    stack_.Restack();
}

void QtHost::SetCaption(Form& form)
{
    if (QWidget* widget = WidgetOf(form))
        widget->setWindowTitle(QString::fromStdString(form.Caption()));
}

void QtHost::DestroyWindow(Form& form)
{
    std::erase(waiting_, &form);
    stack_.Remove(form);
    // The window may be the one whose handler is running: the event loop frees it later.
    SetHostWindow(form, nullptr);
}

} // namespace rt
