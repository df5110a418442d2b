// A board on the offscreen runtime, laid out as at start-up and put into the state a tick
// measurement needs. The work of a tick then runs from the board's own timer, delivered by
// the runtime, so that it costs what a tick costs in the running game: the handler, the
// window changes and repaints it asks for, and the event pump after it.
#pragma once

#include "frmDAI.h"
#include "testing.h"

#include <filesystem>
#include <memory>
#include <string>

// The ticks and commits the benchmarks measure.
// The offscreen platform warns on every raise and every window mask, which a desktop does
// not; the warnings would be timed with the ticks and would bury the results.
void QuietOffscreenPlatform();

enum class TickKind {
    Pull,                                 // "pull" held at the cap
    Move,                                 // a ball rolling fast, far from the holes
    LauncherCommit,                       // the launcher's two stamps and its commit
    HoleRowCommit,                        // ten holes stamped and committed, as after a fall
};

TickKind TickKindFromName(const std::string& name, bool* known = nullptr);
const char* TickKindName(TickKind kind);

class BenchBoard {
public:
    // A fresh program on a screen of the given pixels, with a 40-pixel taskbar below the work
    // area, its first tick run, so that the board waits for a press with every row shown.
    BenchBoard(int screenWidthPx, int screenHeightPx);
    ~BenchBoard();
    BenchBoard(const BenchBoard&) = delete;
    BenchBoard& operator=(const BenchBoard&) = delete;

    // Puts the board in the state the kind of tick runs in, and gives its timer that work.
    void Prepare(TickKind kind);
    // One tick of the prepared kind, delivered by the runtime's timer, with the event pump
    // that follows it.
    void Tick();

    frmDAIForm& Board() { return *board_; }

private:
    void RunTick(TickKind kind);

    std::filesystem::path dir_;
    std::unique_ptr<TestSession> session_;
    frmDAIForm* board_ = nullptr;
};
