// Starting the program on the desktop: the display, the toolkit, the desktop host, and the
// signals that end a session.
#include "qt/host.h"
#include "system.h"

#include <QApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace rt;

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = write(signalPipe[1], &byte, 1);
}

// Whether there is an X display to run on; says why not in one line.
bool FindDisplay()
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return true;
    if ((!display || !*display) && (!wayland || !*wayland)) {
        std::fprintf(stderr, "picoran: no display to run on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
        return false;
    }
    if (!display || !*display) {
        std::fprintf(stderr, "picoran: needs an X display or XWayland, but DISPLAY is not set\n");
        return false;
    }
    // Only X11 lets a program place, shape and stack its own windows; under Wayland the game
    // goes through XWayland.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    xcb_connection_t* probe = xcb_connect(nullptr, nullptr);
    const bool reachable = probe && !xcb_connection_has_error(probe);
    if (probe)
        xcb_disconnect(probe);
    if (!reachable)
        std::fprintf(stderr, "picoran: cannot open the X display %s\n", display);
    return reachable;
}

} // namespace

bool rt::StartDesktopHost(int& argc, char** argv, const std::string& title, const Picture* icon)
{
    if (!FindDisplay())
        return false;

    // A display that goes away ends the program with one line, not the toolkit's and Xlib's
    // several, and at once, also from the thread that noticed it.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (message.contains(QLatin1String("X11 connection broke")))
            LostDisplay();
        if (message.startsWith(QLatin1String("QStandardPaths:")))
            return;
        std::fprintf(stderr, "%s\n", qPrintable(message));
        if (type == QtFatalMsg)
            std::abort();
    });

    static QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    app.setApplicationName("picoran");
    if (icon)
        app.setWindowIcon(QPixmap::fromImage(ToQImage(*icon)));
    InstallFonts();

    static QtHost host;
    SetHost(&host);
    SetProgram(title, ExecutablePath());
    return true;
}

int RunProgram(int argc, char** argv, const std::string& title, const Picture* icon,
               const std::function<void()>& loadStartupForm)
{
    if (!StartDesktopHost(argc, argv, title, icon))
        return 1;
    CheckFonts();

    // A session that ends, or a plain kill, closes the program the way its own exit does.
    if (pipe(signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
        QObject::connect(notifier, &QSocketNotifier::activated, [] {
            char byte;
            [[maybe_unused]] auto got = read(signalPipe[0], &byte, 1);
            CloseAllForms();
            End(0);
        });
        std::signal(SIGTERM, OnSignal);
        std::signal(SIGHUP, OnSignal);
        std::signal(SIGINT, OnSignal);
    }

    loadStartupForm();
    QApplication::exec();
    End(0);
}
