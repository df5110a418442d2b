// Xvfb, the tools that act on it, and a panel's strut, for the desktop host's tests.
#include "x_server.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

// Brings up a virtual X server, points this process's DISPLAY at it, and runs command-line tools
// that inherit that setting through environ. An Xvfb must therefore be constructed before a Run
// whose tool is meant to reach it. The panel and work area functions instead write root and window
// properties over the caller's own xcb connection, and return once the server has handled them.
extern char** environ;

namespace xserver {

namespace {

// Starts a program found on PATH, its output, but for errors, thrown away.
pid_t Spawn(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    // The pointers borrow argv's strings, which outlive the spawn call; the list must end in a
    // null.
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const bool started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started ? pid : -1;
}

// Creates the atom if the server lacks it; a failed request gives XCB_ATOM_NONE.
xcb_atom_t Intern(xcb_connection_t* c, const char* name)
{
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace

// On failure display_ is not assigned and DISPLAY stays as it was.
Xvfb::Xvfb(int width, int height)
{
    int ready[2];
    if (pipe(ready) != 0)
        return;
    pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                  std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                  "-noreset"});
    // With the parent's write end closed, a server that dies ends the read with 0 instead of
    // leaving poll to wait out its time.
    close(ready[1]);
    // The server writes its number once it takes connections, and nothing if it fails.
    std::string number;
    char chunk[16];
    pollfd wait = {ready[0], POLLIN, 0};
    // The number may come in pieces, so only the newline ends it: "9", then "9\n", gives ":99".
    // Each wait lasts at most 30 seconds.
    while (pid_ > 0 && (number.empty() || number.back() != '\n') && poll(&wait, 1, 30000) > 0) {
        const ssize_t got = read(ready[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        number.append(chunk, static_cast<size_t>(got));
    }
    close(ready[0]);
    if (number.empty() || number.back() != '\n') {
        Stop();
        return;
    }
    number.pop_back();
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
}

Xvfb::~Xvfb() { Stop(); }

// Reaps the server as well as ending it; resetting pid_ makes a second call, as from the
// destructor after a failed start, do nothing.
void Xvfb::Stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Waits for the tool to end and gives its exit status, or -1 if it did not start or a signal ended
// it.
int Run(const std::vector<std::string>& argv)
{
    const pid_t pid = Spawn(argv);
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

uint32_t ReservePanel(xcb_connection_t* c, const Strut& strut)
{
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t panel = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, panel, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    // Appended, so that windows already listed stay.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, screen->root, Intern(c, "_NET_CLIENT_LIST"),
                        XCB_ATOM_WINDOW, 32, 1, &panel);
    // Its round trip also covers the two requests above.
    SetStrut(c, panel, strut);
    return panel;
}

void SetStrut(xcb_connection_t* c, uint32_t panel, const Strut& strut)
{
    // The struct is sent as it lies in memory, as twelve 32-bit values.
    static_assert(sizeof(Strut) == 12 * sizeof(uint32_t));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, panel, Intern(c, "_NET_WM_STRUT_PARTIAL"),
                        XCB_ATOM_CARDINAL, 32, 12, &strut);
    xcb_flush(c);
    // The server answers requests in order, so this reply means the property is already set.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void SetWorkArea(xcb_connection_t* c, int x, int y, int width, int height)
{
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t area[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(width),
                             static_cast<uint32_t>(height)};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, Intern(c, "_NET_WORKAREA"), XCB_ATOM_CARDINAL,
                        32, 4, area);
    xcb_flush(c);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace xserver
