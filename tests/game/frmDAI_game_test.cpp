// The ball's return, the end of a game and its score, and whole games played through presses.
#include "BoardRun.h"

#include "frmBall.h"
#include "frmDball.h"
#include "frmMenu.h"
#include "mod_RGN_UserFunction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::vector<int> Places(int first, int last)
{
    std::vector<int> places;
    for (int j = first; j <= last; ++j)
        places.push_back(j);
    return places;
}

// Through a whole game the spare-ball row shows the balls left packed against the launcher,
// loses its rightmost ball when one is loaded, moves up a place when it is returned, and is
// hidden from the loading of the last ball on.
TEST(BoardSpareRow, FollowsTheBallsThroughAGame)
{
    BoardRun run;
    run.StartGame();
    run.StopTimer();
    frmDAIForm& board = run.Board();
    for (int n = 12; n >= 1; --n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(board.BallsLeft, Long(n));
        EXPECT_EQ(run.SparePlacesShown(), Places(12 - n, 11));

        board.Pull = 90;
        board.GameState = BoardState::Pull0;
        board.DoPull0();
        ASSERT_EQ(board.GameState, BoardState::Pull);
        EXPECT_EQ(run.SparePlacesShown(), n >= 2 ? Places(12 - n, 10) : Places(0, -1));
        EXPECT_EQ(bool(frmDball->Visible), n >= 2);

        board.Pull = 0;
        board.Travel = 777;
        board.Timer1.Interval = 20;
        frmBall->Move(9000, 15600);
        board.GameState = BoardState::Next;
        board.DoNext();
        EXPECT_EQ(run.SparePlacesShown(), n >= 2 ? Places(13 - n, 11) : Places(0, -1));
        EXPECT_EQ(board.BallsLeft, Long(n - 1));
        EXPECT_EQ(board.GameState, n == 1 ? BoardState::Fin : BoardState::Wait);
        EXPECT_EQ(board.Travel, Long(0));
        EXPECT_EQ(board.Timer1.Interval, Long(15));
        EXPECT_FALSE(frmBall->Visible);
        EXPECT_EQ(frmBall->Left, 2940.0f);
        EXPECT_EQ(frmBall->Top, 15465.0f);
    }
    EXPECT_FALSE(frmDball->Visible);
}

struct ScoreCase {
    const char* Name;
    std::optional<std::string> Ini;       // the settings file before the game
    std::vector<int> Lit;
    const char* Prompt;
    int32_t BestAfter;
    bool Written;                         // whether the game writes the settings file
    const char* Caption;
};

void PrintTo(const ScoreCase& c, std::ostream* os)
{
    *os << c.Name;
}

class BoardScore : public ::testing::TestWithParam<ScoreCase> {};

// A game scores ten points a hole of its longest run of lit holes when that run is longer than
// two; the message shows it. Only when strictly better it becomes the best score: in the
// settings file already while the message is shown, and in the board and the menu afterwards.
TEST_P(BoardScore, IsShownAndKeptWhenBetter)
{
    const ScoreCase& c = GetParam();
    BoardRun run(WithIni(c.Ini));
    run.StartGame();
    run.StopTimer();
    frmDAIForm& board = run.Board();
    for (int i : c.Lit)
        board.HoleLit(i) = 1;
    const Long bestBefore = board.BestScore;
    const std::string captionBefore = frmMenu->hiscr.Caption;
    bool unchangedWhileShown = false, storedWhileShown = false;
    run.Session().OnMessageBox = [&](const MessageBoxRecord&) {
        unchangedWhileShown = board.BestScore == bestBefore && frmMenu->hiscr.Caption == captionBefore;
        storedWhileShown = c.Written ? RGN_GetIni("INFORMATION", "HiScore") == std::to_string(c.BestAfter)
                                     : run.IniText() == c.Ini;
    };
    board.GameState = BoardState::Fin;

    board.Timer1_Timer();

    ASSERT_EQ(run.Session().MessageBoxes.size(), 1u);
    EXPECT_EQ(run.Session().MessageBoxes[0].Prompt, c.Prompt);
    EXPECT_EQ(run.Session().MessageBoxes[0].Caption, App.Title());
    EXPECT_TRUE(unchangedWhileShown);
    EXPECT_TRUE(storedWhileShown);
    EXPECT_EQ(board.BestScore, Long(c.BestAfter));
    EXPECT_EQ(frmMenu->hiscr.Caption, c.Caption);
    if (c.Written) {
        EXPECT_EQ(RGN_GetIni("INFORMATION", "HiScore"), std::to_string(c.BestAfter));
    } else {
        EXPECT_EQ(run.IniText(), c.Ini);
    }
    EXPECT_EQ(board.GameState, BoardState::Init);
}

const std::string Best30 = "[INFORMATION]\nHiScore = 30 \n";

INSTANTIATE_TEST_SUITE_P(
    Games, BoardScore,
    ::testing::Values(
        ScoreCase{"NoLamp", std::nullopt, {}, "あなたのスコアは 0pt.です。", 0, false, " 0 pt"},
        ScoreCase{"TwoRuns", std::nullopt, {0, 1, 5, 6}, "あなたのスコアは 0pt.です。", 0, false,
                  " 0 pt"},
        ScoreCase{"Three", std::nullopt, {2, 3, 4}, "あなたのスコアは 30pt.です。", 30, true,
                  " 30 pt"},
        ScoreCase{"LongestRunCounts", std::nullopt, {0, 1, 2, 4, 5, 6, 7},
                  "あなたのスコアは 40pt.です。", 40, true, " 40 pt"},
        ScoreCase{"AllTen", std::nullopt, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                  "あなたのスコアは 100pt.です。", 100, true, " 100 pt"},
        ScoreCase{"Beaten", Best30, {0, 1, 2, 3}, "あなたのスコアは 40pt.です。", 40, true,
                  " 40 pt"},
        ScoreCase{"Equal", Best30, {2, 3, 4}, "あなたのスコアは 30pt.です。", 30, false, " 30 pt"},
        ScoreCase{"NegativeBest", "[INFORMATION]\nHiScore=-5\n", {}, "あなたのスコアは 0pt.です。",
                  0, true, " 0 pt"},
        ScoreCase{"BestAboveReach", "[INFORMATION]\nHiScore=120\n", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                  "あなたのスコアは 100pt.です。", 120, false, " 120 pt"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Plays one ball through presses: a press, so many ticks of pull, a press, then ticks until the
// ball is back and the game waits again (or is over).
void PlayBall(BoardRun& run, int pullTicks)
{
    frmDAIForm& board = run.Board();
    ASSERT_EQ(board.GameState, BoardState::Wait);
    ASSERT_TRUE(run.PressLauncher(1));
    run.RunTicks(pullTicks);
    ASSERT_EQ(board.GameState, BoardState::Pull);
    ASSERT_TRUE(run.PressLauncher(1));
    run.RunTicks(1);
    ASSERT_EQ(board.GameState, BoardState::Move);
    auto ballBack = [&] {
        return board.GameState == BoardState::Wait || board.GameState == BoardState::Fin;
    };
    for (int guard = 0; guard < 400 && !ballBack(); ++guard)
        run.RunTicks(1);
}

// Twelve balls played through presses light the holes they fall into, lose the others, end
// in the score message, store a better best score, and a new game is laid out at once.
TEST(BoardWholeGame, TwelveBallsEndInTheScoreAndANewGame)
{
    BoardRun run(WithIni("[INFORMATION]\nHiScore=30\n"));
    run.StartGame();
    frmDAIForm& board = run.Board();

    // Pulls of so many ticks at 15 twips per pixel, and where each ball ends.
    struct Ball {
        int PullTicks;
        int Hole;                         // -1: lost
    };
    const Ball balls[] = {{34, 0}, {38, 1}, {41, 2}, {44, 3}, {53, 6}, {13, -1},
                          {65, -1}, {36, 0}, {37, -1}, {40, -1}, {52, -1}, {55, -1}};
    std::vector<int> lit;
    for (int b = 0; b < 12; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(run.SparePlacesShown(), Places(b, 11));
        PlayBall(run, balls[b].PullTicks);
        if (balls[b].Hole >= 0 && std::find(lit.begin(), lit.end(), balls[b].Hole) == lit.end()) {
            lit.push_back(balls[b].Hole);
            std::sort(lit.begin(), lit.end());
        }
        EXPECT_EQ(run.LampsLit(), lit);
        EXPECT_EQ(board.BallsLeft, Long(11 - b));
        EXPECT_TRUE(run.Session().MessageBoxes.empty());
    }
    EXPECT_EQ(board.GameState, BoardState::Fin);
    EXPECT_FALSE(frmDball->Visible);

    run.RunTicks(1);
    ASSERT_EQ(run.Session().MessageBoxes.size(), 1u);
    EXPECT_EQ(run.Session().MessageBoxes[0].Prompt, "あなたのスコアは 40pt.です。");
    EXPECT_EQ(board.BestScore, Long(40));
    EXPECT_EQ(RGN_GetIni("INFORMATION", "HiScore"), "40");
    EXPECT_EQ(frmMenu->hiscr.Caption, " 40 pt");
    EXPECT_EQ(board.GameState, BoardState::Init);

    run.RunTicks(1);
    EXPECT_EQ(board.GameState, BoardState::Wait);
    EXPECT_EQ(run.LampsDark().size(), 10u);
    EXPECT_EQ(run.SparePlacesShown(), Places(0, 11));
    EXPECT_EQ(board.BallsLeft, Long(12));
    for (int i = 0; i <= 9; ++i)
        EXPECT_EQ(board.HoleLit(i), 0) << "hole " << i;
}

struct LastBallCase {
    const char* Name;
    std::optional<std::string> Ini;       // the settings file before the game
    std::vector<int> LitBefore;           // lamps lit by the eleven balls before
    int Hole;                             // where the last ball falls; -1: it rolls off
    const char* StoredInPause;            // HiScore in the file while its pause runs
};

void PrintTo(const LastBallCase& c, std::ostream* os)
{
    *os << c.Name;
}

class BoardLastBall : public ::testing::TestWithParam<LastBallCase> {};

// A new best score is on the disk as soon as the last ball has dropped or rolled off, before
// the pause that follows it: a game ended there keeps it. The board and the menu still take it
// only once its box has been closed.
TEST_P(BoardLastBall, PutsANewBestScoreOnTheDiskBeforeItsPause)
{
    const LastBallCase& c = GetParam();
    BoardRun run(WithIni(c.Ini));
    run.StartGame();
    frmDAIForm& board = run.Board();
    for (int i : c.LitBefore)
        board.HoleLit(i) = 1;
    board.BallsLeft = 1;
    board.GameState = c.Hole >= 0 ? BoardState::Fall : BoardState::Miss;
    board.FallenHole = Single(std::max(c.Hole, 0));
    board.RollDir = 1;
    board.Timer1.Enabled = true;
    const Long bestBefore = board.BestScore;
    const std::string captionBefore = frmMenu->hiscr.Caption;
    // A right press made in the tick reaches the board where the handler first lets events
    // run: in a fall, its first step down; after a lost ball, the start of the pause.
    std::vector<std::string> storedInMenu;
    run.Session().OnPopupMenu = [&](Menu&) {
        storedInMenu.push_back(RGN_GetIni("INFORMATION", "HiScore"));
        return std::string();
    };
    // What the board and the file hold when the ball's return begins, the pause over.
    struct Seen {
        BoardState State = BoardState::None;
        std::string Stored, Caption;
        size_t Boxes = 0;
        Long Best;
    } atReturn;
    run.AtNextTick = [&] {
        ASSERT_TRUE(run.PressLauncher(2));
        run.AtNextTick = [&] {
            atReturn = {board.GameState, RGN_GetIni("INFORMATION", "HiScore"),
                        frmMenu->hiscr.Caption, run.Session().MessageBoxes.size(),
                        board.BestScore};
        };
    };

    run.RunTicks(3);

    if (c.Hole < 0) {
        EXPECT_EQ(storedInMenu, std::vector<std::string>{c.StoredInPause});
    }
    EXPECT_EQ(atReturn.State, BoardState::Next);
    EXPECT_EQ(atReturn.Stored, c.StoredInPause);
    EXPECT_EQ(atReturn.Boxes, 0u);
    EXPECT_EQ(atReturn.Best, bestBefore);
    EXPECT_EQ(atReturn.Caption, captionBefore);
    ASSERT_EQ(board.GameState, BoardState::Init);
    ASSERT_EQ(run.Session().MessageBoxes.size(), 1u);
    EXPECT_EQ(RGN_GetIni("INFORMATION", "HiScore"), c.StoredInPause);
    EXPECT_EQ(board.BestScore, std::max(bestBefore, Long(30)));
}

INSTANTIATE_TEST_SUITE_P(
    Games, BoardLastBall,
    ::testing::Values(LastBallCase{"FallsIntoTheRun", std::nullopt, {2, 3}, 4, "30"},
                      LastBallCase{"RollsOffAfterTheRun", std::nullopt, {2, 3, 4}, -1, "30"},
                      LastBallCase{"RollsOffBeatingTheStoredBest", "[INFORMATION]\nHiScore=20\n",
                                   {5, 6, 7}, -1, "30"},
                      LastBallCase{"FallsToEqualTheBest", "[INFORMATION]\nHiScore=30\n", {2, 3}, 4,
                                   "30"},
                      LastBallCase{"RollsOffBelowTheBest", "[INFORMATION]\nHiScore=40\n", {2, 3, 4},
                                   -1, "40"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct InsidePressCase {
    BoardState State;
    int Button;
    BoardState StateAfter;
    bool OpensMenu;
};

void PrintTo(const InsidePressCase& c, std::ostream* os)
{
    *os << c.State << " button " << c.Button;
}

class BoardPressInsideTick : public ::testing::TestWithParam<InsidePressCase> {};

// A press made while a tick's handler runs is handled where that handler lets events run, and
// sees its state: only the one in "pull" shoots; during a fall or a pause it changes nothing,
// and a right press there opens the menu inside the handler, which then goes on.
TEST_P(BoardPressInsideTick, SeesTheRunningHandlersState)
{
    const InsidePressCase& c = GetParam();
    BoardRun run;
    run.StartGame();
    frmDAIForm& board = run.Board();
    board.GameState = c.State;
    board.FallenHole = 4;
    board.RollDir = 1;
    // Every way into these states keeps the timer running; the timer sleeps in "wait".
    board.Timer1.Enabled = true;
    BoardState stateInMenu = BoardState::None;
    run.Session().OnPopupMenu = [&](Menu&) {
        stateInMenu = board.GameState;
        return std::string();
    };
    run.AtNextTick = [&] { ASSERT_TRUE(run.PressLauncher(c.Button)); };

    const size_t first = run.StatesAfterTicks().size();
    run.RunTicks(1);

    ASSERT_GT(run.StatesAfterTicks().size(), first);
    EXPECT_EQ(run.StatesAfterTicks()[first], c.StateAfter);
    EXPECT_EQ(run.Session().PopupMenus.size(), c.OpensMenu ? 1u : 0u);
    if (c.OpensMenu) {
        EXPECT_EQ(stateInMenu, c.State);
    }
    if (c.StateAfter == BoardState::Next) {
        // The press was spent inside the pause: the next ball still waits for one of its own.
        run.Session().RunFor(300);
        EXPECT_EQ(board.GameState, BoardState::Wait);
        EXPECT_EQ(board.Pull, Long(0));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, BoardPressInsideTick,
    ::testing::Values(InsidePressCase{BoardState::Init, 1, BoardState::Wait, false},
                      InsidePressCase{BoardState::Pull0, 1, BoardState::Pull0, false},
                      InsidePressCase{BoardState::Pull, 1, BoardState::Shot, false},
                      InsidePressCase{BoardState::Shot, 1, BoardState::Move, false},
                      InsidePressCase{BoardState::Fall, 1, BoardState::Next, false},
                      InsidePressCase{BoardState::Miss, 1, BoardState::Next, false},
                      InsidePressCase{BoardState::Next, 1, BoardState::Wait, false},
                      InsidePressCase{BoardState::Fall, 2, BoardState::Next, true},
                      InsidePressCase{BoardState::Miss, 4, BoardState::Next, false}),
    [](const auto& info) {
        return std::string(StateWord(info.param.State)) + "Button" +
               std::to_string(info.param.Button);
    });

} // namespace
