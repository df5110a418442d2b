// Starting the program on Windows: sharp pixels on every monitor, the Win32 host, and the
// message loop that runs until End.
#include "system.h"
#include "win32/host.h"

#include <cstdio>

using namespace rt;

bool ClaimGame(const std::string& key)
{
    // Held until the process ends, whichever way it ends.
    static GameClaim claim(key);
    if (claim.Claimed() == GameClaim::State::Ours)
        ClearUnfinishedWrites(key);
    if (claim.Claimed() != GameClaim::State::HeldElsewhere)
        return true;
    std::fprintf(stderr, "picoran: the game of %s is already running; it was asked to come to the front\n",
                 PathForMessage(key).c_str());
    return false;
}

// Windows has one window system: there is nothing to choose.
void UseX11Only() {}

int RunProgram(int, char**, const std::string& title, const Picture*, const std::function<void()>& loadStartupForm)
{
    // The manifest says the same; this holds where the program runs without it. Pixels of the
    // game must map one to one onto the screen's, never stretched by the system.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

    static Win32Host host;
    if (!host.ProgramWindow()) {
        std::fprintf(stderr, "picoran: no desktop to run on (cannot create a window)\n");
        return 1;
    }
    SetHost(&host);
    SetProgram(title, ExecutablePath());
    loadStartupForm();
    host.Run();
}
