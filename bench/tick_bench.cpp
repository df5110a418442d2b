// Time and pixels touched per tick of the pull, the roll and the commits, on the offscreen
// runtime at a small and a very large screen: what a tick costs should follow the parts it
// draws, not the screen.
#include "BenchBoard.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Argument pairs: screen width and height in pixels.
void Screens(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"width", "height"});
    b->Args({1024, 768});
    b->Args({3840, 2160});
}

void RunTicks(benchmark::State& state, TickKind kind)
{
    BenchBoard board(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    board.Prepare(kind);
    for (auto _ : state)
        board.Tick();
    state.counters["pixels"] = benchmark::Counter(static_cast<double>(TestSession::TakePixelsTouched()),
                                                  benchmark::Counter::kAvgIterations);
}

void BM_PullTick(benchmark::State& state) { RunTicks(state, TickKind::Pull); }
void BM_MoveTick(benchmark::State& state) { RunTicks(state, TickKind::Move); }
void BM_LauncherCommit(benchmark::State& state) { RunTicks(state, TickKind::LauncherCommit); }
void BM_HoleRowCommit(benchmark::State& state) { RunTicks(state, TickKind::HoleRowCommit); }

// The whole start-up: a fresh program, the board loaded and the first game laid out.
void BM_StartUp(benchmark::State& state)
{
    long long pixels = 0;
    for (auto _ : state) {
        BenchBoard board(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        pixels += TestSession::TakePixelsTouched();
    }
    state.counters["pixels"] = benchmark::Counter(static_cast<double>(pixels),
                                                  benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(BM_PullTick)->Apply(Screens)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MoveTick)->Apply(Screens)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LauncherCommit)->Apply(Screens)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HoleRowCommit)->Apply(Screens)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartUp)->Apply(Screens)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The runtime's headless platform: no display is needed, and none is touched.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QuietOffscreenPlatform();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
