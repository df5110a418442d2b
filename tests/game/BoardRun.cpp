// A program run for the board's tests.
#include "BoardRun.h"

#include "frmBall.h"
#include "frmDball.h"
#include "frmHoll.h"
#include "frmSpring.h"
#include "mod_RGN_UserFunction.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Runs the board inside a private temporary folder and session, and reads results back from screen
// pixels as well as from the board's state. The constructor wraps the board timer's handler, so
// each tick is counted, may run a one-shot hook first, and has its resulting state logged.
// RunTicks drives the clock until that count is reached, and the other run methods build on it.
constexpr Color Lime = RGB(0, 255, 0);
constexpr Color Green = RGB(0, 128, 0);

std::filesystem::path MakePrivateDir()
{
    std::filesystem::path folder = test_support::MakeScratchFolder("picoran-game");
    if (folder.empty())
        ADD_FAILURE() << "cannot make a temporary folder";
    return folder;
}

SessionOptions OptionsFor(const BoardSetup& setup, const std::filesystem::path& dir)
{
    SessionOptions options;
    options.TwipsPerPixelX = setup.TwipsPerPixel;
    options.TwipsPerPixelY = setup.TwipsPerPixel;
    options.ScreenWidthPx = setup.ScreenWidthPx;
    // The screen extends 40 pixels below the work area: 1040 gives a height of 1080.
    options.ScreenHeightPx = setup.WorkAreaBottomPx + 40;
    options.WorkAreaBottomPx = setup.WorkAreaBottomPx;
    options.CaptionPx = 22;
    options.ExePath = (dir / "picoran").string();
    return options;
}

} // namespace

BoardRun::BoardRun(const BoardSetup& setup) : dir_(MakePrivateDir())
{
    // The settings must be on disk before the session starts; binary mode keeps their line endings
    // as given.
    if (setup.Ini) {
        std::ofstream file(IniPath(), std::ios::binary);
        file << *setup.Ini;
    }
    session_ = std::make_unique<TestSession>(OptionsFor(setup, dir_));
    board_ = &frmDAI.Get();
    // Copied before the replacement below, which would otherwise call itself.
    auto handler = board_->Timer1.Tick;
    board_->Timer1.Tick = [this, handler] {
        ++ticks_;
        if (AtNextTick) {
            // Moved out and cleared before the call, so the hook runs once and may itself set
            // another for a later tick.
            auto once = std::move(AtNextTick);
            AtNextTick = nullptr;
            once();
        }
        handler();
        statesAfter_.push_back(board_->GameState);
    };
}

BoardRun::~BoardRun()
{
    // The session ends before its folder is deleted; the error code keeps remove_all from throwing
    // out of a destructor.
    session_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void BoardRun::RunTicks(int count)
{
    const int target = ticks_ + count;
    // The guard ends the loop if the timer is disabled and the count can no longer rise.
    for (int guard = 0; ticks_ < target && guard < 100000; ++guard)
        session_->RunFor(1);
    ASSERT_GE(ticks_, target) << "the timer stopped ticking";
}

bool BoardRun::RunUntilState(BoardState state, int maxTicks)
{
    // The state is tested before each step, so a board already there runs no ticks.
    for (int i = 0; i < maxTicks && board_->GameState != state; ++i)
        RunTicks(1);
    return board_->GameState == state;
}

void BoardRun::StartGame()
{
    RunTicks(1);
    ASSERT_EQ(board_->GameState, BoardState::Wait);
}

void BoardRun::StopTimer()
{
    board_->Timer1.Enabled = false;
}

bool BoardRun::PressLauncher(int button)
{
    // The guide post stands at columns 30 to 34 of the launcher's parts, on every row.
    return session_->Press(*board_, button, BoardXPx() + 32, BoardYPx() + 3);
}

int BoardRun::BoardXPx() const
{
    return RGN_TwipToPixX(board_->BoardX).Value();
}

int BoardRun::BoardYPx() const
{
    return IntDiv(double(board_->BoardY), Screen.TwipsPerPixelY()).Value();
}

std::vector<int> BoardRun::SparePlacesShown() const
{
    std::vector<int> places;
    for (int j = 0; j <= 11; ++j) {
        // The ball's middle pixel, four pixels in from its picture's corner.
        if (TestSession::ShownPixel(frmDball, BoardXPx() + 8 * j + 4, BoardYPx() - 10 + 4) != -1)
            places.push_back(j);
    }
    return places;
}

std::vector<int> BoardRun::LampsLit() const
{
    std::vector<int> holes;
    for (int i = 0; i <= 9; ++i)
        if (TestSession::ShownPixel(frmHoll, 400 + 50 * i + 4, BoardYPx() - 18 + 11) == Lime)
            holes.push_back(i);
    return holes;
}

std::vector<int> BoardRun::LampsDark() const
{
    std::vector<int> holes;
    for (int i = 0; i <= 9; ++i)
        if (TestSession::ShownPixel(frmHoll, 400 + 50 * i + 4, BoardYPx() - 18 + 11) == Green)
            holes.push_back(i);
    return holes;
}

bool BoardRun::SpringCompressed() const
{
    // Only the compressed coil has its top-left corner pixel; the relaxed one is notched there.
    return TestSession::ShownPixel(frmSpring, 1, 1) != -1;
}

int BoardRun::PlungerLeftPx() const
{
    // Returned unchanged when no outline is drawn.
    int left = 1 << 30;
    for (const auto& [x, y] : TestSession::OutlinePixels(*board_))
        left = std::min(left, x);
    return left;
}

std::filesystem::path BoardRun::IniPath() const
{
    return dir_ / "picoran.ini";
}

std::optional<std::string> BoardRun::IniText() const
{
    std::ifstream file(IniPath(), std::ios::binary);
    // A missing file gives nullopt, an empty one an empty string.
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
