// A fixed number of ticks of one kind on the offscreen runtime, for instruction counts under
// callgrind: only MeasuredTicks is meant to be collected.
//   picoran_ticks pull|move|commit|holes WIDTHxHEIGHT TICKS
#include "BenchBoard.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Kept out of line so that a profiler can collect exactly these ticks by the function's name.
[[gnu::noinline]] void MeasuredTicks(BenchBoard& board, int count)
{
    for (int i = 0; i < count; ++i)
        board.Tick();
}

int main(int argc, char** argv)
{
    bool known = false;
    int width = 0, height = 0, count = 0;
    if (argc == 4) {
        TickKindFromName(argv[1], &known);
        std::sscanf(argv[2], "%dx%d", &width, &height);
        count = std::atoi(argv[3]);
    }
    if (!known || width <= 0 || height <= 0 || count <= 0) {
        std::fprintf(stderr, "usage: %s pull|move|commit|holes WIDTHxHEIGHT TICKS\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QuietOffscreenPlatform();
    const TickKind kind = TickKindFromName(argv[1]);
    BenchBoard board(width, height);
    board.Prepare(kind);
    MeasuredTicks(board, count);
    std::printf("%s %dx%d ticks %d pixels-per-tick %.1f\n", TickKindName(kind), width, height,
                count, static_cast<double>(TestSession::TakePixelsTouched()) / count);
    return 0;
}
