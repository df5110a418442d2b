// The desktop host's screen facts, clock, event pump and end, and the conversions between the
// core's data and Qt's.
#include "qt/host.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTimerEvent>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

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

// The core's wake-up: a timer of the toolkit's that calls its handler from its own timer event.
// A QTimer would go through its timeout signal on the way, which costs a held pull's tick about
// as much as everything the core does in it.
class WakeUpTimer final : public QObject {
public:
    WakeUpTimer(std::function<void()> due, QObject* parent) : QObject(parent), due_(std::move(due)) {}

    // Repeats every `ms` until stopped or started again.
    void Start(int ms)
    {
        Stop();
        id_ = startTimer(ms, Qt::PreciseTimer);
        interval_ = ms;
    }
    void Stop()
    {
        if (id_)
            killTimer(id_);
        id_ = 0;
    }
    bool IsActive() const { return id_ != 0; }
    int Interval() const { return interval_; }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        if (event->timerId() == id_)
            due_();
        else
            QObject::timerEvent(event);
    }

private:
    std::function<void()> due_;
    int id_ = 0;
    int interval_ = 0;
};

QWidget* WidgetOf(Form& form)
{
    auto* window = static_cast<QtWindow*>(HostWindowOf(form));
    return window ? window->widget() : nullptr;
}

namespace {

QScreen* PrimaryScreen() { return QGuiApplication::primaryScreen(); }

double DotsPerInch()
{
    QScreen* screen = PrimaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchX() : 96;
    return dpi > 0 ? dpi : 96;
}

PixelRect FromQRect(const QRect& rect) { return PixelRect::Sized(rect.x(), rect.y(), rect.width(), rect.height()); }

QtHost* desktopHost = nullptr;

} // namespace

QtHost& DesktopHost() { return *desktopHost; }

QtHost::QtHost() : QtHost(WithoutX11{})
{
    KeepInputDeviceChangesFromToolkit();
    watch_ = std::make_unique<RootWatch>(stack_.Shown(), [this] { RestoreStacking(); }, [this] { screen_->ChangeSeen(); });
    screen_ = std::make_unique<GameScreen>(watch_.get(), [this](const QPoint& oldOrigin) { ScreenSettled(oldOrigin); });
}

QtHost::QtHost(WithoutX11)
{
    desktopHost = this;
    // The wake-up repeats at its interval until told otherwise: a tick that asks for the next
    // one an interval later leaves it running, which costs the toolkit no timer taken out of
    // its list and put back (a third of what a held pull's tick costs the program).
    wakeUp_ = new WakeUpTimer([this] {
        nextWake_ += wakeUp_->Interval();
        RunDueTimer();
    }, qApp);
    // Before the event loop waits, the windows the game has yet to show are made, hidden, one
    // at a time and only once the shown ones have painted: the first tick then only shows them.
    FormLoaded();
    // Every place and size the game sets goes through the screen's scale: it is read once and
    // again only when the screen says it changed, not asked of the toolkit at every conversion.
    const auto rescale = [this] { twipsPerPixel_ = static_cast<Single>(1440.0 / DotsPerInch()); };
    rescale();
    const auto watch = [this, rescale](QScreen* screen) {
        QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, wakeUp_, rescale);
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    QObject::connect(qApp, &QGuiApplication::screenAdded, wakeUp_, watch);
    QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, wakeUp_, rescale);
}

QtHost::~QtHost() = default;

void QtHost::FormLoaded()
{
    // The hook stays only as long as there are windows to make: a tick would pay for it every
    // time the event loop waits.
    if (makeAhead_)
        return;
    makeAhead_ = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, wakeUp_, [this] {
        if (!WindowsToMake()) {
            QObject::disconnect(makeAhead_);
            makeAhead_ = {};
            return;
        }
        if (!FirstPaintAwaited() && MakeWindowAhead())
            QMetaObject::invokeMethod(wakeUp_, [] {}, Qt::QueuedConnection);  // to come back for the next
    });
}

QRect QtHost::GameMonitor() const { return screen_->Monitor(); }

void QtHost::BringGameForward()
{
    stack_.Covered();
    stack_.Restack();
    // A box the game waits on stays above it, where the player must answer it.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
}

void QtHost::RestoreStacking()
{
    stack_.Covered();
    stack_.Restack();
}

void QtHost::ScreenSettled(const QPoint& oldOrigin)
{
    // Windows keep their places on the core's screen; a monitor that now starts elsewhere on
    // the desktop takes them along.
    const QPoint origin = GameMonitor().topLeft();
    if (origin != oldOrigin) {
        for (Form* form : Forms()) {
            auto* window = dynamic_cast<QtWindow*>(HostWindowOf(*form));
            if (window && form->Style.Border == FormBorder::None && !window->geometry.Empty())
                PlaceWindow(*form, window->geometry, true);
        }
    }
    ScreenChanged();
}

// The core's screen is the game's monitor, its pixel (0, 0) the monitor's top-left corner.
PixelRect QtHost::ScreenArea()
{
    return PixelRect::Sized(0, 0, screen_->Monitor().width(), screen_->Monitor().height());
}

PixelRect QtHost::WorkArea()
{
    return FromQRect(screen_->WorkArea().translated(-screen_->Monitor().topLeft()));
}

// Twips per pixel: 1440 twips an inch over the screen's logical dots per inch.
double QtHost::TwipsPerPixelX() { return twipsPerPixel_; }
double QtHost::TwipsPerPixelY() { return twipsPerPixel_; }

int QtHost::CaptionHeight() { return QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight); }

double ElapsedMs()
{
    static const QElapsedTimer started = [] { QElapsedTimer t; t.start(); return t; }();
    return started.nsecsElapsed() / 1e6;
}

double QtHost::Now() { return ElapsedMs(); }

void QtHost::Sleep(uint32_t milliseconds)
{
    xcb_connection_t* connection = X11Connection();
    SleepUnlessEnded(milliseconds, [connection] {
        if (xcb_connection_has_error(connection))
            LostDisplay();
    });
}

void QtHost::SleepUnlessEnded(uint32_t milliseconds, const std::function<void()>& checkDisplay)
{
    // Sleep in slices, so that a display that goes away during a long pause still ends the
    // program within a moment; a session that ends it does so at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            break;
        const auto slice = std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(100));
        WaitUnlessEnded(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
        checkDisplay();
    }
}

void QtHost::WakeAt(double due)
{
    if (due < 0) {
        wakeUp_->Stop();
        return;
    }
    // The toolkit times a repeating timer from when it was due: its next timeout comes an
    // interval after the last one was due, which is when the core's next tick is due as long
    // as the ticks keep their interval.
    if (wakeUp_->IsActive() && nextWake_ >= due && nextWake_ < due + 1)
        return;
    const int delay = static_cast<int>(std::ceil(std::max(0.0, due - Now())));
    wakeUp_->Start(delay);
    nextWake_ = Now() + delay;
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
