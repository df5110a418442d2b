// A board on the offscreen runtime for the tick measurements.
#include "BenchBoard.h"

#include "frmBall.h"
#include "frmHoll.h"
#include "mod_RGN_UserFunction.h"

#include <cstdio>
#include <cstdlib>

namespace {

// A fast roll whose path stays clear of the holes and well inside the smallest screen: the
// ball never slows to the capture test and never leaves "move".
constexpr int32_t RollSpeed = 150;
constexpr int32_t RollSpanTwips = 150 * 15;
// Every kind of work runs on a 15 ms tick of the runtime's test clock.
constexpr int TickMs = 15;

std::filesystem::path MakePrivateDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "picoran-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("picoran bench: cannot make a temporary folder");
        std::exit(1);
    }
    return pattern;
}

} // namespace

void QuietOffscreenPlatform()
{
    setenv("QT_LOGGING_RULES", "default.warning=false", 0);
}

TickKind TickKindFromName(const std::string& name, bool* known)
{
    if (known)
        *known = true;
    if (name == "pull")
        return TickKind::Pull;
    if (name == "move")
        return TickKind::Move;
    if (name == "commit")
        return TickKind::LauncherCommit;
    if (name == "holes")
        return TickKind::HoleRowCommit;
    if (known)
        *known = false;
    return TickKind::Pull;
}

const char* TickKindName(TickKind kind)
{
    switch (kind) {
    case TickKind::Pull: return "pull";
    case TickKind::Move: return "move";
    case TickKind::LauncherCommit: return "commit";
    case TickKind::HoleRowCommit: return "holes";
    }
    return "?";
}

BenchBoard::BenchBoard(int screenWidthPx, int screenHeightPx) : dir_(MakePrivateDir())
{
    SessionOptions options;
    options.ScreenWidthPx = screenWidthPx;
    options.ScreenHeightPx = screenHeightPx;
    options.WorkAreaBottomPx = screenHeightPx - 40;
    // The settings file is looked for beside this path; the folder holds none.
    options.ExePath = (dir_ / "picoran").string();
    session_ = std::make_unique<TestSession>(options);
    board_ = &frmDAI.Get();
    // The board's own timer would run ticks of its own between ours.
    board_->Timer1.Enabled = false;
    board_->DoInit();
    DoEvents();
}

BenchBoard::~BenchBoard()
{
    session_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void BenchBoard::Prepare(TickKind kind)
{
    frmDAIForm& board = *board_;
    switch (kind) {
    case TickKind::Pull:
        board.GameState = BoardState::Pull0;
        for (int i = 0; i < 200 && board.GameState == BoardState::Pull0; ++i) {
            board.DoPull0();
            DoEvents();
        }
        // Past the cap every tick redraws the same launcher.
        for (int i = 0; i < 100; ++i) {
            board.DoPull();
            DoEvents();
        }
        break;
    case TickKind::Move:
        board.Speed = RollSpeed;
        board.Travel = 0;
        board.GameState = BoardState::Move;
        frmBall->Visible = true;
        DoEvents();
        break;
    case TickKind::LauncherCommit:
    case TickKind::HoleRowCommit:
        break;
    }
    // From here on the board's timer runs the work, as the event loop of the game does: the
    // runtime delivers the tick, and the event pump follows it.
    board.Timer1.Tick = [this, kind] { RunTick(kind); };
    board.Timer1.Interval = TickMs;
    board.Timer1.Enabled = true;
    for (int i = 0; i < 10; ++i)
        Tick();
    TestSession::TakePixelsTouched();
}

void BenchBoard::Tick()
{
    session_->RunFor(TickMs);
}

void BenchBoard::RunTick(TickKind kind)
{
    frmDAIForm& board = *board_;
    switch (kind) {
    case TickKind::Pull:
        board.Timer1_Timer();
        break;
    case TickKind::Move:
        // The roll starts over before it would slow down, so every tick is a fast one.
        if (board.Travel > RollSpanTwips) {
            board.Travel = 0;
            board.Speed = RollSpeed;
        }
        board.Timer1_Timer();
        break;
    case TickKind::LauncherCommit:
        RGN_AddPart(1, board, board.BoardX, board.BoardY);
        RGN_AddPart(2, board, board.BoardX, board.BoardY);
        RGN_Commit(board);
        break;
    case TickKind::HoleRowCommit:
        for (Long i = 0; i <= 9; i += 1)
            RGN_AddPart(3 + (i.Value() % 2), frmHoll, RGN_PixToTwipX(400) + i * RGN_PixToTwipX(50),
                        board.BoardY - RGN_PixToTwipY(18));
        RGN_Commit(frmHoll);
        break;
    }
}
