// Starting the program on the desktop: the display, the toolkit, the desktop host, and the
// signals that end a session.
#include "qt/host.h"
#include "system.h"
#ifdef PICORAN_NATIVE_WAYLAND
#include "qt/layer_shell.h"
#endif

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

bool x11Asked = false;

#ifdef PICORAN_NATIVE_WAYLAND
constexpr bool LayerShellBuilt = true;
#else
constexpr bool LayerShellBuilt = false;
bool CompositorOffersLayerShell() { return false; }
#endif

// The window system to run on, told to the toolkit; says in one line why there is none. A
// connection that found an X display is handed back, to be held until the toolkit has its
// own: a server whose last client leaves resets itself and drops the connections that arrive
// meanwhile.
WindowSystem FindDisplay(xcb_connection_t*& probe)
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    SessionOffer offer;
    offer.x11Display = display && *display;
    offer.waylandDisplay = wayland && *wayland;
    offer.layerShellBuilt = LayerShellBuilt;
    offer.x11Asked = x11Asked;
    const WindowSystem chosen = ChooseWindowSystem(offer, CompositorOffersLayerShell);
    if (chosen == WindowSystem::LayerShell) {
        // Without the toolkit's Wayland platform installed, XWayland as ever.
        setenv("QT_QPA_PLATFORM", offer.x11Display ? "wayland;xcb" : "wayland", 1);
        return chosen;
    }
    if (!offer.x11Display && !offer.waylandDisplay) {
        std::fprintf(stderr, "picoran: no display to run on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
        return WindowSystem::None;
    }
    if (!offer.x11Display) {
        std::fprintf(stderr, "picoran: needs an X display or XWayland, but DISPLAY is not set\n");
        return WindowSystem::None;
    }
    // Elsewhere only X11 lets a program place, shape and stack its own windows; under Wayland
    // the game goes through XWayland, whatever toolkit platform the session asks for.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    probe = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(probe)) {
        xcb_disconnect(probe);
        probe = nullptr;
        std::fprintf(stderr, "picoran: cannot open the X display %s\n", display);
        return WindowSystem::None;
    }
    return WindowSystem::X11;
}

WindowSystem chosenSystem = WindowSystem::None;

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
    // Under a locale of another character set, or one that is not installed, the toolkit takes
    // UTF-8 for its texts itself and says so in four lines at every start. The game's own texts
    // are UTF-8 and it needs nothing of the user's locale, so a player has nothing to do there.
    if (starting && message.startsWith(QLatin1String("Detected locale \"")))
        return;
    if (type == QtFatalMsg) {
        // The toolkit would abort; the program ends as it does on every failure at start-up.
        const char* display = std::getenv(chosenSystem == WindowSystem::LayerShell ? "WAYLAND_DISPLAY" : "DISPLAY");
        if (starting && chosenSystem == WindowSystem::LayerShell)
            std::fprintf(stderr, "picoran: cannot reach the Wayland compositor %s\n", display ? display : "");
        else if (starting)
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

WindowSystem rt::ChooseWindowSystem(const SessionOffer& offer, const std::function<bool()>& offersLayerShell)
{
    if (offer.waylandDisplay && offer.layerShellBuilt && !offer.x11Asked && offersLayerShell())
        return WindowSystem::LayerShell;
    return offer.x11Display ? WindowSystem::X11 : WindowSystem::None;
}

void UseX11Only() { x11Asked = true; }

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
    chosenSystem = FindDisplay(probe);
    if (chosenSystem == WindowSystem::None)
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

    if (chosenSystem == WindowSystem::LayerShell && QGuiApplication::platformName() != QLatin1String("wayland"))
        chosenSystem = WindowSystem::X11;
    static std::unique_ptr<QtHost> host;
#ifdef PICORAN_NATIVE_WAYLAND
    if (chosenSystem == WindowSystem::LayerShell)
        host = std::make_unique<LayerShellHost>();
#endif
    if (!host)
        host = std::make_unique<QtHost>();
    SetHost(host.get());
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
