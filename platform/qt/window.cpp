// Shaped forms as frameless Qt tool windows: placed, masked, stacked and painted as the core says.
#include "qt/host.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>

namespace rt {

namespace {

// The native window of a shaped form. It paints the core's pixels and hands presses to the
// core; it keeps no picture of its own.
class ShapedWidget : public QWidget {
public:
    ShapedWidget(Form& form, Qt::WindowFlags flags) : QWidget(nullptr, flags), form_(&form)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setWindowTitle(QString::fromStdString(form.Caption()));
    }
    void Detach() { form_ = nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override
    {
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
        const NativeState& n = *form_->native();
        NativePress(*form_, button, shift, at.x() + n.originX, at.y() + n.originY);
    }
    void closeEvent(QCloseEvent* event) override
    {
        // The desktop asks the program to close: every form is unloaded, as at the exit.
        event->ignore();
        if (form_)
            QTimer::singleShot(0, [] { CloseAllForms(); });
    }

private:
    Form* form_;
};

} // namespace

Qt::WindowFlags ShapedFlags(bool topMost)
{
    // A tool window keeps the game out of the taskbar and the task switcher.
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
    if (topMost)
        flags |= Qt::WindowStaysOnTopHint;
    return flags;
}

std::unique_ptr<QWidget> MakeShapedWidget(Form& form, bool topMost)
{
    auto widget = std::make_unique<ShapedWidget>(form, ShapedFlags(topMost));
    if (form.Style.Icon)
        widget->setWindowIcon(QPixmap::fromImage(ToQImage(*form.Style.Icon)));
    widget->winId();
    return widget;
}

void DetachShapedWidget(QWidget& widget)
{
    if (auto* shaped = dynamic_cast<ShapedWidget*>(&widget))
        shaped->Detach();
}

void QtHost::CreateWindow(Form& form, bool topMost)
{
    form.native()->window = std::make_unique<QtWindow>(MakeShapedWidget(form, topMost));
}

void QtHost::PlaceWindow(Form& form, const PixelRect& geometry, bool moveOnly)
{
    QWidget* widget = WidgetOf(form);
    // A plain move goes to the window system directly: through the toolkit it also rewrites
    // the size hints and reads the frame back, a round trip every tick of a rolling ball.
    if (moveOnly && MoveDirectly(*widget, QPoint(geometry.left, geometry.top)))
        return;
    widget->setGeometry(ToQRect(geometry));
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
    if (shown) {
        // Asked for just before mapping, so that the window is managed with it; a window
        // made earlier may have had its state rewritten since.
        SkipTaskbar(*widget);
        widget->show();
        SkipTaskbar(*widget, true);
    } else {
        widget->hide();
    }
}

void QtHost::RaiseWindow(Form& form) { WidgetOf(form)->raise(); }

void QtHost::SetTopMost(Form& form, bool topMost)
{
    QWidget* widget = WidgetOf(form);
    if (widget->windowHandle())
        widget->windowHandle()->setFlags(ShapedFlags(topMost));
}

void QtHost::SetCaption(Form& form)
{
    if (QWidget* widget = WidgetOf(form))
        widget->setWindowTitle(QString::fromStdString(form.Caption()));
}

void QtHost::DestroyWindow(Form& form)
{
    // The window may be the one whose handler is running: the event loop frees it later.
    form.native()->window.reset();
}

} // namespace rt
