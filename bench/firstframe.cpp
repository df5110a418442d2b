// Times a program from its start to the moment the screen shows it: the clock starts just
// before the program is started, and stops once every probe pixel of the root window has
// shown its expected colour, the probes taken in the order given (list the last drawn last). Watching the screen from outside times the game and the reference
// program the same way, whatever each does inside.
//   picoran_firstframe --calibrate MS X,Y... -- COMMAND...   prints each probe's colour after MS
//   picoran_firstframe X,Y=RRGGBB... -- COMMAND...           prints the milliseconds to the frame
// The program is ended with SIGTERM afterwards. Exit status 3 when the frame never came.
#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double TimeoutMs = 10000;

struct Probe {
    int x = 0, y = 0;
    uint32_t colour = 0;
};

double MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The colour of one screen pixel as 0xRRGGBB, read through the root window, which shows
// whatever the mapped windows above it show.
struct PixelReader {
    xcb_connection_t* connection;
    xcb_screen_t* screen;

    std::vector<uint32_t> Read(const std::vector<Probe>& probes) const
    {
        std::vector<xcb_get_image_cookie_t> cookies;
        for (const Probe& p : probes)
            cookies.push_back(xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                            static_cast<int16_t>(p.x), static_cast<int16_t>(p.y),
                                            1, 1, ~0u));
        std::vector<uint32_t> colours;
        for (auto cookie : cookies) {
            xcb_get_image_reply_t* reply = xcb_get_image_reply(connection, cookie, nullptr);
            uint32_t colour = 0xFFFFFFFF;
            if (reply && xcb_get_image_data_length(reply) >= 4) {
                std::memcpy(&colour, xcb_get_image_data(reply), 4);
                colour &= 0xFFFFFF;
            }
            free(reply);
            colours.push_back(colour);
        }
        return colours;
    }
};

pid_t Start(char** command)
{
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(command[0], command);
        std::fprintf(stderr, "picoran_firstframe: cannot start %s: %s\n", command[0], std::strerror(errno));
        _exit(127);
    }
    return pid;
}

void Stop(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

int Usage(const char* name)
{
    std::fprintf(stderr,
                 "usage: %s --calibrate MS X,Y... -- COMMAND...\n"
                 "       %s X,Y=RRGGBB... -- COMMAND...\n", name, name);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int at = 1;
    double calibrateMs = -1;
    if (at < argc && std::strcmp(argv[at], "--calibrate") == 0 && at + 1 < argc) {
        calibrateMs = std::atof(argv[at + 1]);
        at += 2;
    }
    std::vector<Probe> probes;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
        Probe p;
        unsigned colour = 0;
        const int fields = std::sscanf(argv[at], "%d,%d=%x", &p.x, &p.y, &colour);
        if (fields < 2 || (calibrateMs < 0 && fields != 3))
            return Usage(argv[0]);
        p.colour = colour;
        probes.push_back(p);
    }
    if (probes.empty() || at + 1 >= argc)
        return Usage(argv[0]);
    char** command = argv + at + 1;

    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "picoran_firstframe: cannot open the display\n");
        return 2;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    const PixelReader reader{connection, it.data};

    if (calibrateMs >= 0) {
        const pid_t pid = Start(command);
        usleep(static_cast<useconds_t>(calibrateMs * 1000));
        const std::vector<uint32_t> colours = reader.Read(probes);
        Stop(pid);
        for (size_t i = 0; i < probes.size(); ++i)
            std::printf("%s%d,%d=%06X", i ? " " : "", probes[i].x, probes[i].y, colours[i]);
        std::printf("\n");
        return 0;
    }

    const double started = MonotonicMs();
    const pid_t pid = Start(command);
    double shown = -1;
    // Each poll asks only for the probes not seen yet: every request also keeps the display
    // server from the program being timed.
    std::vector<Probe> waiting = probes;
    while (MonotonicMs() - started < TimeoutMs) {
        const std::vector<uint32_t> colours = reader.Read({waiting.front()});
        if (colours[0] == waiting.front().colour) {
            waiting.erase(waiting.begin());
            if (waiting.empty()) {
                shown = MonotonicMs();
                break;
            }
            continue;
        }
        usleep(1000);
    }
    Stop(pid);
    if (shown < 0) {
        std::printf("timeout\n");
        return 3;
    }
    std::printf("%.1f\n", shown - started);
    return 0;
}
