// Starting the program on the desktop: the display, the toolkit, the desktop host, and the
// signals that end a session.
#include "qt/host.h"
#include "system.h"

#include <QApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <csignal>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>
#include <vector>

using namespace rt;

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = write(signalPipe[1], &byte, 1);
}

// A session that ends, or a plain kill, closes the program the way its own exit does.
[[noreturn]] void EndAsAsked()
{
    char byte;
    [[maybe_unused]] auto got = read(signalPipe[0], &byte, 1);
    CloseAllForms();
    End(0);
}

// Whether there is an X display to run on; says why not in one line. The connection that
// found it is handed back, to be held until the toolkit has its own: a server whose last client
// leaves resets itself and drops the connections that arrive meanwhile.
bool FindDisplay(xcb_connection_t*& probe)
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) {
        std::fprintf(stderr, "picoran: no display to run on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
        return false;
    }
    if (!display || !*display) {
        std::fprintf(stderr, "picoran: needs an X display or XWayland, but DISPLAY is not set\n");
        return false;
    }
    // Only X11 lets a program place, shape and stack its own windows; under Wayland the game
    // goes through XWayland, whatever toolkit platform the session asks for.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    probe = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(probe)) {
        xcb_disconnect(probe);
        probe = nullptr;
        std::fprintf(stderr, "picoran: cannot open the X display %s\n", display);
        return false;
    }
    return true;
}

// What the toolkit says while it starts is held back: a start that fails ends in one line.
bool starting = true;
std::vector<QString> heldMessages;

void OnToolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // A display that goes away ends the program with one line, not the toolkit's and Xlib's
    // several, and at once, also from the thread that noticed it.
    if (message.contains(QLatin1String("X11 connection broke")))
        LostDisplay();
    if (message.startsWith(QLatin1String("QStandardPaths:")))
        return;
    if (type == QtFatalMsg) {
        // The toolkit would abort; the program ends as it does on every failure at start-up.
        const char* display = std::getenv("DISPLAY");
        if (starting)
            std::fprintf(stderr, "picoran: cannot open the X display %s\n", display ? display : "");
        else
            std::fprintf(stderr, "picoran: %s\n", qPrintable(message));
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (starting) {
        heldMessages.push_back(message);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

void rt::WaitUnlessEnded(int milliseconds)
{
    pollfd ending{signalPipe[0], POLLIN, 0};
    if (poll(&ending, 1, milliseconds) == 1)
        EndAsAsked();
}

namespace {

// Held until the process ends, whichever way it ends.
std::unique_ptr<GameClaim> claim;

// Later starts ask the game to come to the front once the toolkit runs.
void WatchForLaterStarts()
{
    static bool watching = false;
    if (watching || !qApp || !claim || claim->Claimed() != GameClaim::State::Ours || claim->RequestHandle() < 0)
        return;
    watching = true;
    auto* notifier = new QSocketNotifier(static_cast<qintptr>(claim->RequestHandle()), QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        if (claim->TakeRequests())
            DesktopHost().BringGameForward();
    });
}

} // namespace

bool ClaimGame(const std::string& key)
{
    claim = std::make_unique<GameClaim>(key);
    switch (claim->Claimed()) {
    case GameClaim::State::HeldElsewhere:
        if (claim->Trouble().empty())
            std::fprintf(stderr, "picoran: the game of %s is already running; it was asked to come to the front\n",
                         PathForMessage(key).c_str());
        else
            std::fprintf(stderr, "picoran: the game of %s is already running; it could not be asked to come to "
                         "the front: %s\n", PathForMessage(key).c_str(), claim->Trouble().c_str());
        return false;
    case GameClaim::State::Unavailable:
        // Better two games than none: the player can still end one of them.
        std::fprintf(stderr, "picoran: cannot make sure that no other game of %s runs: %s\n",
                     PathForMessage(key).c_str(), claim->Trouble().c_str());
        return true;
    case GameClaim::State::Ours:
        break;
    }
    ClearUnfinishedWrites(key);
    WatchForLaterStarts();
    return true;
}

bool rt::StartDesktopHost(int& argc, char** argv, const std::string& title, const Picture* icon)
{
    // A server that closes the connection must make a write fail, not kill the program.
    std::signal(SIGPIPE, SIG_IGN);
    xcb_connection_t* probe = nullptr;
    if (!FindDisplay(probe))
        return false;

    qInstallMessageHandler(OnToolkitMessage);
    static QApplication app(argc, argv);
    if (probe)
        xcb_disconnect(probe);
    starting = false;
    for (const QString& message : heldMessages)
        std::fprintf(stderr, "%s\n", qPrintable(message));
    heldMessages.clear();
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
    WatchForLaterStarts();
    CheckFonts();

    if (pipe(signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
        QObject::connect(notifier, &QSocketNotifier::activated, [] { EndAsAsked(); });
        std::signal(SIGTERM, OnSignal);
        std::signal(SIGHUP, OnSignal);
        std::signal(SIGINT, OnSignal);
    }

    loadStartupForm();
    QApplication::exec();
    End(0);
}
