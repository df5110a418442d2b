// The reference for memory and start-up: a bare Qt 6 Widgets program that shows one frameless,
// masked, top-most window the size of the game's launcher (96 x 7 pixels) at the bottom of the
// work area. It is not part of the game and uses Qt directly.
//   picoran_baseline [--first-tick MS | --tick MS | --move MS] [SECONDS]
// It stays up until killed, or for that many seconds. With --first-tick the window is shown
// only by a timer of that interval, as a program that lays out its scene on its first tick
// would: the least such a program can take to its first frame. With --tick a timer of that
// interval runs and does nothing, the least a program that ticks while it waits for a press
// pays; with --move the window moves on each tick of that interval, a pixel to the right and
// back, the least a program that moves a window all the time pays. On its first paint it
// prints "first-frame <CLOCK_MONOTONIC milliseconds>" on stdout.
#include <QApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

double MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

class Launcher : public QWidget {
public:
    Launcher()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint |
                               Qt::WindowStaysOnTopHint)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFixedSize(96, 7);
        // A handle at the left and a rod: an outline of several rectangles, like the plunger.
        QRegion mask(0, 0, 6, 7);
        mask += QRegion(6, 2, 90, 3);
        setMask(mask);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(128, 128, 128));
        if (!painted_) {
            painted_ = true;
            std::printf("first-frame %.3f\n", MonotonicMs());
            std::fflush(stdout);
        }
    }

private:
    bool painted_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Launcher launcher;
    const QRect area = app.primaryScreen()->availableGeometry();
    launcher.move(area.left() + 100, area.bottom() + 1 - 7);
    int at = 1;
    int firstTickMs = -1;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    if (at + 1 < argc && std::strcmp(argv[at], "--first-tick") == 0) {
        firstTickMs = std::atoi(argv[at + 1]);
        at += 2;
    } else if (at + 1 < argc && (std::strcmp(argv[at], "--tick") == 0 ||
                                 std::strcmp(argv[at], "--move") == 0)) {
        if (std::strcmp(argv[at], "--move") == 0) {
            const QPoint home = launcher.pos();
            QObject::connect(&ticks, &QTimer::timeout, &launcher, [&launcher, home] {
                launcher.move(launcher.pos() == home ? home + QPoint(1, 0) : home);
            });
        }
        ticks.start(std::atoi(argv[at + 1]));
        at += 2;
    }
    if (firstTickMs < 0)
        launcher.show();
    else
        QTimer::singleShot(firstTickMs, Qt::PreciseTimer, &launcher, [&launcher] { launcher.show(); });
    if (at < argc)
        QTimer::singleShot(static_cast<int>(std::atof(argv[at]) * 1000), &app, &QApplication::quit);
    return app.exec();
}
