// The desktop host's screen facts, clock, event pump and end, and the conversions between the
// core's data and Qt's.
#include "qt/host.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace rt {

QRegion ToQRegion(const PixelRegion& region)
{
    QRegion out;
    for (const PixelRect& r : region.Rects())
        out += ToQRect(r);
    return out;
}

QRect ToQRect(const PixelRect& rect) { return QRect(rect.left, rect.top, rect.Width(), rect.Height()); }

QColor ToQColor(Color color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

QImage ToQImage(const Picture& picture)
{
    const Bitmap& image = picture.data()->image;
    // A deep copy: Qt may keep the picture longer than any borrowed pixels would live.
    return QImage(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height,
                  image.width * 4, QImage::Format_ARGB32).copy();
}

QtWindow::QtWindow(std::unique_ptr<QWidget> widget) : widget_(std::move(widget)) {}

QtWindow::~QtWindow()
{
    DetachShapedWidget(*widget_);
    DetachDialog(*widget_);
    widget_->hide();
    widget_.release()->deleteLater();
}

QWidget* WidgetOf(Form& form)
{
    auto* window = static_cast<QtWindow*>(form.native()->window.get());
    return window ? window->widget() : nullptr;
}

QtHost::QtHost()
{
    wakeUp_ = new QTimer(qApp);
    wakeUp_->setSingleShot(true);
    wakeUp_->setTimerType(Qt::PreciseTimer);
    QObject::connect(wakeUp_, &QTimer::timeout, [] { RunDueTimer(); });
}

QtHost::~QtHost() = default;

namespace {

QScreen* PrimaryScreen() { return QGuiApplication::primaryScreen(); }

double DotsPerInch()
{
    QScreen* screen = PrimaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchX() : 96;
    return dpi > 0 ? dpi : 96;
}

PixelRect FromQRect(const QRect& rect) { return PixelRect::Sized(rect.x(), rect.y(), rect.width(), rect.height()); }

} // namespace

PixelRect QtHost::ScreenArea()
{
    QScreen* screen = PrimaryScreen();
    return screen ? FromQRect(screen->geometry()) : PixelRect::Sized(0, 0, 1024, 768);
}

PixelRect QtHost::WorkArea()
{
    QScreen* screen = PrimaryScreen();
    return screen ? FromQRect(screen->availableGeometry()) : ScreenArea();
}

// Twips per pixel: 1440 twips an inch over the screen's logical dots per inch.
double QtHost::TwipsPerPixelX() { return static_cast<Single>(1440.0 / DotsPerInch()); }
double QtHost::TwipsPerPixelY() { return static_cast<Single>(1440.0 / DotsPerInch()); }

int QtHost::CaptionHeight() { return QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight); }

double QtHost::Now()
{
    static const QElapsedTimer started = [] { QElapsedTimer t; t.start(); return t; }();
    return started.nsecsElapsed() / 1e6;
}

void QtHost::Sleep(uint32_t milliseconds)
{
    // Sleep in slices, so that a display that goes away during a long pause still ends the
    // program within a moment.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    xcb_connection_t* connection = X11Connection();
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(100)));
        if (connection && xcb_connection_has_error(connection))
            LostDisplay();
    }
}

void QtHost::WakeAt(double due)
{
    if (due < 0) {
        wakeUp_->stop();
        return;
    }
    wakeUp_->start(static_cast<int>(std::ceil(std::max(0.0, due - Now()))));
}

void QtHost::PumpEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtHost::Exit(int status)
{
    // The window system takes every window of a closed connection away with it.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace rt
