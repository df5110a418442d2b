// The board's start-up, its tick dispatch and its press handling.
#include "BoardRun.h"

#include "frmBall.h"
#include "frmDball.h"
#include "frmHoll.h"
#include "frmMenu.h"
#include "frmSpring.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Start-up lays the launcher seven pixels above the work area's bottom, 100 pixels in, with the
// spring and the hidden ball at their places of rest, and starts the 15 ms timer in "init".
TEST(BoardStartUp, LaysOutTheLauncherFromTheWorkArea)
{
    BoardRun run;
    frmDAIForm& board = run.Board();

    EXPECT_EQ(board.BoardY, Long(15495));
    EXPECT_EQ(board.BoardX, Long(1500));
    EXPECT_EQ(board.SpringX, Long(2010));
    EXPECT_EQ(board.SpringRestWidth, Long(900));
    EXPECT_EQ(frmSpring->Left, 2010.0f);
    EXPECT_EQ(frmSpring->Top, 15495.0f);
    EXPECT_EQ(frmSpring->Width, 900.0f);
    EXPECT_EQ(frmBall->Left, 2940.0f);
    EXPECT_EQ(frmBall->Top, 15465.0f);
    EXPECT_FALSE(frmBall->Visible);
    EXPECT_EQ(board.GameState, BoardState::Init);
    EXPECT_EQ(board.Timer1.Interval, Long(15));
    EXPECT_TRUE(board.Timer1.Enabled);
    EXPECT_EQ(board.Caption(), "");
    EXPECT_EQ(frmSpring->Caption(), "Form1");

    // The plunger's handle starts at pixel 101 and the spring lies over it, above the board.
    EXPECT_EQ(run.PlungerLeftPx(), 101);
    EXPECT_TRUE(TestSession::IsTopMost(board));
    EXPECT_TRUE(TestSession::IsTopMost(frmSpring));
    const std::vector<std::string> stacking = TestSession::Stacking();
    ASSERT_GE(stacking.size(), 2u);
    EXPECT_EQ(stacking[stacking.size() - 2], "frmDAI");
    EXPECT_EQ(stacking.back(), "frmSpring");
    // The two rows are only prepared: nothing of them shows before the first tick.
    EXPECT_TRUE(run.SparePlacesShown().empty());
    EXPECT_TRUE(run.LampsDark().empty());
}

// The first tick lays out ten dark holes and twelve spare balls and waits; the ball window is
// an ordinary window, kept out of the top-most band.
TEST(BoardStartUp, FirstTickLaysOutAGame)
{
    BoardRun run;
    run.StartGame();
    frmDAIForm& board = run.Board();

    EXPECT_EQ(run.LampsDark(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(run.SparePlacesShown(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(board.BallsLeft, Long(12));
    EXPECT_EQ(board.HoleLeft(0), Long(6015));
    EXPECT_EQ(board.HoleRight(0), Long(6165));
    EXPECT_EQ(board.HoleLeft(9), Long(12765));
    EXPECT_EQ(board.HoleRight(9), Long(12915));
    for (int i = 0; i <= 9; ++i)
        EXPECT_EQ(board.HoleLit(i), 0) << "hole " << i;
    EXPECT_TRUE(TestSession::IsTopMost(frmHoll));
    EXPECT_TRUE(TestSession::IsTopMost(frmDball));
    EXPECT_FALSE(TestSession::IsTopMost(frmBall));
}

// While the first tick is awaited, the windows of the two rows and of the ball are made, hidden,
// in their bands; the tick then only lays them out and shows them.
TEST(BoardStartUp, TheWindowsToShowAreMadeWhileTheFirstTickIsAwaited)
{
    BoardRun run;
    run.Session().RunFor(5);
    ASSERT_EQ(run.Board().GameState, BoardState::Init);
    for (Form* form : std::vector<Form*>{&frmHoll.Get(), &frmDball.Get(), &frmBall.Get()})
        EXPECT_TRUE(TestSession::HasNativeWindow(*form)) << form->Name;
    // The menu's form is never shown: it gets no window.
    EXPECT_FALSE(TestSession::HasNativeWindow(frmMenu.Get()));
    EXPECT_EQ(TestSession::Stacking(), (std::vector<std::string>{"frmDAI", "frmSpring"}));
    TestSession::TakeWindowCalls();

    run.StartGame();

    EXPECT_EQ(TestSession::TakeWindowCalls().Creates, 0);
    EXPECT_EQ(TestSession::Stacking(), (std::vector<std::string>{"frmDAI", "frmSpring", "frmHoll", "frmDball"}));
    EXPECT_EQ(run.LampsDark(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(run.SparePlacesShown(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // The pull that shows the ball makes no window either; the ball lies below the top-most band.
    ASSERT_TRUE(run.PressLauncher(1));
    ASSERT_TRUE(run.RunUntilState(BoardState::Pull, 50));
    EXPECT_EQ(TestSession::TakeWindowCalls().Creates, 0);
    EXPECT_EQ(TestSession::Stacking().front(), "frmBall");
}

struct BestScoreCase {
    const char* Name;
    std::optional<std::string> Ini;
    int32_t BestScore;
    const char* Caption;
};

void PrintTo(const BestScoreCase& c, std::ostream* os)
{
    *os << c.Name;
}

class BoardBestScore : public ::testing::TestWithParam<BestScoreCase> {};

// Start-up takes the best score from the number at the start of the stored text, halves to
// even, and writes it into the menu; a value beyond 32 bits is held at the end of the range.
TEST_P(BoardBestScore, IsReadFromTheSettingsFile)
{
    BoardRun run(WithIni(GetParam().Ini));
    EXPECT_EQ(run.Board().BestScore, Long(GetParam().BestScore));
    EXPECT_EQ(frmMenu->hiscr.Caption, GetParam().Caption);
}

std::string Stored(const std::string& value)
{
    return "[INFORMATION]\nHiScore=" + value + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Readings, BoardBestScore,
    ::testing::Values(
        BestScoreCase{"Plain", Stored("120"), 120, " 120 pt"},
        BestScoreCase{"NoFile", std::nullopt, 0, " 0 pt"},
        BestScoreCase{"Empty", Stored(""), 0, " 0 pt"},
        BestScoreCase{"HalfDown", Stored("12.5"), 12, " 12 pt"},
        BestScoreCase{"HalfUp", Stored("13.5"), 14, " 14 pt"},
        BestScoreCase{"TrailingLetters", Stored("7abc"), 7, " 7 pt"},
        BestScoreCase{"Letters", Stored("abc"), 0, " 0 pt"},
        BestScoreCase{"Negative", Stored("-5"), -5, "-5 pt"},
        BestScoreCase{"TooLarge", Stored("1099511627776"), 2147483647, " 2147483647 pt"},
        BestScoreCase{"TooSmall", Stored("-1099511627776"), -2147483647 - 1, "-2147483648 pt"},
        BestScoreCase{"Infinite", Stored("1e999"), 2147483647, " 2147483647 pt"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct DispatchCase {
    BoardState State;
    const char* Word;                     // the state's word
    BoardState StateAfter;
    int32_t Pull, Travel, BallsLeft;
    size_t Messages;
    double Milliseconds;                  // time the tick's handler spends pausing
};

void PrintTo(const DispatchCase& c, std::ostream* os)
{
    *os << '"' << c.Word << '"';
}

class BoardDispatch : public ::testing::TestWithParam<DispatchCase> {};

// Each state runs its own handler; "wait" and the state before start-up run none. Each state
// is known by its word wherever the game names it.
TEST_P(BoardDispatch, RunsTheHandlerOfTheState)
{
    const DispatchCase& c = GetParam();
    BoardRun run;
    run.StartGame();
    run.StopTimer();
    frmDAIForm& board = run.Board();
    board.BallsLeft = 5;
    board.Speed = 50;
    board.GameState = c.State;
    const double before = run.Session().Now();

    board.Timer1_Timer();

    EXPECT_EQ(StateWord(c.State), c.Word);
    EXPECT_EQ(board.GameState, c.StateAfter);
    EXPECT_EQ(board.Pull, Long(c.Pull));
    EXPECT_EQ(board.Travel, Long(c.Travel));
    EXPECT_EQ(board.BallsLeft, Long(c.BallsLeft));
    EXPECT_EQ(run.Session().MessageBoxes.size(), c.Messages);
    EXPECT_NEAR(run.Session().Now() - before, c.Milliseconds, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Words, BoardDispatch,
    ::testing::Values(DispatchCase{BoardState::Init, "init", BoardState::Wait, 0, 0, 12, 0, 0},
                      DispatchCase{BoardState::Wait, "wait", BoardState::Wait, 0, 0, 5, 0, 0},
                      DispatchCase{BoardState::Pull0, "pull0", BoardState::Pull0, 7, 0, 5, 0, 0},
                      DispatchCase{BoardState::Pull, "pull", BoardState::Pull, 7, 0, 5, 0, 0},
                      DispatchCase{BoardState::Shot, "shot", BoardState::Move, 0, 0, 5, 0, 0},
                      DispatchCase{BoardState::Move, "move", BoardState::Move, 0, 50, 5, 0, 0},
                      DispatchCase{BoardState::Fall, "fall", BoardState::Next, 0, 0, 5, 0, 2160},
                      DispatchCase{BoardState::Miss, "miss", BoardState::Next, 0, 0, 5, 0, 2000},
                      DispatchCase{BoardState::Next, "next", BoardState::Wait, 0, 0, 4, 0, 0},
                      DispatchCase{BoardState::Fin, "fin", BoardState::Init, 0, 0, 5, 1, 0},
                      DispatchCase{BoardState::None, "", BoardState::None, 0, 0, 5, 0, 0}),
    [](const auto& info) {
        return std::string("w_") + (*info.param.Word ? info.param.Word : "none") + "_" +
               std::to_string(info.index);
    });

struct PressCase {
    BoardState State;
    int Button;
    BoardState StateAfter;
    bool OpensMenu;
};

void PrintTo(const PressCase& c, std::ostream* os)
{
    *os << c.State << " button " << c.Button;
}

class BoardPress : public ::testing::TestWithParam<PressCase> {};

// A left press starts a pull in "wait" and shoots in "pull" and does nothing elsewhere; a right
// press opens the menu with the timer stopped; every press restarts the timer and raises the
// board and then the spring.
TEST_P(BoardPress, ActsOnTheStateAndRestartsTheTimer)
{
    const PressCase& c = GetParam();
    BoardRun run;
    run.StartGame();
    frmDAIForm& board = run.Board();
    board.GameState = c.State;
    bool timerDuringMenu = true;
    run.Session().OnPopupMenu = [&](Menu&) {
        timerDuringMenu = board.Timer1.Enabled;
        return std::string();
    };

    board.Form_MouseDown(c.Button, 0, 0, 0);

    EXPECT_EQ(board.GameState, c.StateAfter);
    EXPECT_EQ(run.Session().PopupMenus, c.OpensMenu ? std::vector<std::string>{"mpop"}
                                                    : std::vector<std::string>{});
    if (c.OpensMenu) {
        EXPECT_FALSE(timerDuringMenu);
    }
    EXPECT_TRUE(board.Timer1.Enabled);
    const std::vector<std::string> stacking = TestSession::Stacking();
    ASSERT_GE(stacking.size(), 2u);
    EXPECT_EQ(stacking[stacking.size() - 2], "frmDAI");
    EXPECT_EQ(stacking.back(), "frmSpring");
}

INSTANTIATE_TEST_SUITE_P(
    StatesAndButtons, BoardPress,
    ::testing::Values(PressCase{BoardState::Wait, 1, BoardState::Pull0, false},
                      PressCase{BoardState::Pull, 1, BoardState::Shot, false},
                      PressCase{BoardState::Pull0, 1, BoardState::Pull0, false},
                      PressCase{BoardState::Init, 1, BoardState::Init, false},
                      PressCase{BoardState::Shot, 1, BoardState::Shot, false},
                      PressCase{BoardState::Move, 1, BoardState::Move, false},
                      PressCase{BoardState::Fall, 1, BoardState::Fall, false},
                      PressCase{BoardState::Miss, 1, BoardState::Miss, false},
                      PressCase{BoardState::Next, 1, BoardState::Next, false},
                      PressCase{BoardState::Fin, 1, BoardState::Fin, false},
                      PressCase{BoardState::Wait, 2, BoardState::Wait, true},
                      PressCase{BoardState::Pull, 2, BoardState::Pull, true},
                      PressCase{BoardState::Move, 2, BoardState::Move, true},
                      PressCase{BoardState::Wait, 4, BoardState::Wait, false},
                      PressCase{BoardState::Pull, 4, BoardState::Pull, false}));

// A right press in the middle of a pull opens the menu and, once it is dismissed, the pull
// carries on from where it stood.
TEST(BoardPressDelivery, MenuLeavesThePullWhereItStood)
{
    BoardRun run;
    run.StartGame();
    frmDAIForm& board = run.Board();
    ASSERT_TRUE(run.PressLauncher(1));
    run.RunTicks(20);
    ASSERT_EQ(board.Pull, Long(140));
    int ticksDuringMenu = -1;
    run.Session().OnPopupMenu = [&](Menu&) {
        const int before = run.Ticks();
        run.Session().RunFor(500);
        ticksDuringMenu = run.Ticks() - before;
        return std::string();
    };

    ASSERT_TRUE(run.PressLauncher(2));
    run.Session().RunFor(1);

    EXPECT_EQ(ticksDuringMenu, 0);
    EXPECT_EQ(board.GameState, BoardState::Pull);
    EXPECT_EQ(board.Pull, Long(140));
    run.RunTicks(1);
    EXPECT_EQ(board.Pull, Long(147));
}

// Only presses inside the launcher's outline reach the board, and waiting in "wait" changes
// nothing however long it lasts.
TEST(BoardPressDelivery, OnlyTheLauncherTakesPresses)
{
    BoardRun run;
    run.StartGame();
    frmDAIForm& board = run.Board();

    run.Session().RunFor(10000);
    EXPECT_EQ(board.GameState, BoardState::Wait);
    EXPECT_EQ(board.Pull, Long(0));
    EXPECT_FALSE(frmBall->Visible);

    // Row 0 of the launcher holds only the guide post's cap; left of it is the screen behind.
    EXPECT_FALSE(run.Session().Press(board, 1, run.BoardXPx() + 20, run.BoardYPx()));
    run.Session().RunFor(30);
    EXPECT_EQ(board.GameState, BoardState::Wait);

    EXPECT_TRUE(run.PressLauncher(1));
    run.Session().RunFor(1);
    EXPECT_EQ(board.GameState, BoardState::Pull0);
}

} // namespace
