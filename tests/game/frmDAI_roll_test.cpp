// The ball's roll, its capture by a hole and its loss.
#include "BoardRun.h"

#include "frmBall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A board ready to roll a ball shot at the given speed, its handlers driven by the test.
void ShootAt(BoardRun& run, int32_t speed)
{
    run.StartGame();
    run.StopTimer();
    frmDAIForm& board = run.Board();
    board.Speed = speed;
    board.Travel = 0;
    board.GameState = BoardState::Move;
    frmBall->Visible = true;
}

// Runs the roll tick by tick until the ball leaves "move"; returns the number of ticks.
int Roll(frmDAIForm& board, std::vector<Single>* lefts = nullptr)
{
    int tick = 0;
    while (board.GameState == BoardState::Move && tick < 1000) {
        board.DoMove();
        ++tick;
        if (lefts)
            lefts->push_back(frmBall->Left);
    }
    return tick;
}

struct RollRow {
    int32_t Shot;
    int ScreenWidthPx;
    BoardState End;
    int Tick;
    int32_t Travel, Speed;
    double Centre;
    int Hole;                             // -1 when lost
    int32_t RollDir;
};

void PrintTo(const RollRow& c, std::ostream* os)
{
    *os << "speed " << c.Shot << " on " << c.ScreenWidthPx << " pixels";
}

class BoardRoll : public ::testing::TestWithParam<RollRow> {};

// The ball moves by its speed, slows by a twip a tick, is tested against the holes only once
// slower than two pixels a tick, and is lost when it stops or leaves the screen.
TEST_P(BoardRoll, EndsAsInTheRollTable)
{
    const RollRow& row = GetParam();
    BoardRun run(WithScreenWidth(row.ScreenWidthPx));
    ShootAt(run, row.Shot);
    frmDAIForm& board = run.Board();

    const int ticks = Roll(board);

    EXPECT_EQ(board.GameState, row.End);
    EXPECT_EQ(ticks, row.Tick);
    EXPECT_EQ(board.Travel, Long(row.Travel));
    EXPECT_EQ(board.Speed, Long(row.Speed));
    EXPECT_EQ(double(frmBall->Left) + 67, row.Centre);
    EXPECT_EQ(frmBall->Top, 15465.0f);
    if (row.Hole >= 0) {
        EXPECT_EQ(board.FallenHole, Single(row.Hole));
        EXPECT_EQ(board.RollDir, Long(row.RollDir));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shots, BoardRoll,
    ::testing::Values(RollRow{30, 1024, BoardState::Miss, 31, 465, -1, 3472, -1, 0},
                      RollRow{79, 1024, BoardState::Fall, 63, 3024, 16, 6031, 0, 1},
                      RollRow{84, 1024, BoardState::Fall, 55, 3135, 29, 6142, 0, -1},
                      RollRow{86, 1024, BoardState::Miss, 87, 3741, -1, 6748, -1, 0},
                      RollRow{100, 1024, BoardState::Fall, 71, 4615, 29, 7622, 2, -1},
                      RollRow{150, 1024, BoardState::Miss, 151, 11325, -1, 14332, -1, 0},
                      // Off the right edge of an 800-pixel screen, far too fast to be tested.
                      RollRow{150, 800, BoardState::Miss, 84, 9114, 66, 12121, -1, 0}),
    [](const auto& info) {
        return "Speed" + std::to_string(info.param.Shot) + "Screen" +
               std::to_string(info.param.ScreenWidthPx);
    });

// On an 800-pixel screen the ball is lost at the first tick its left edge is beyond the screen
// width; an edge exactly on it keeps the ball.
TEST(BoardRollEdge, LostOnlyBeyondTheScreenEdge)
{
    {
        BoardRun run(WithScreenWidth(800));
        ShootAt(run, 150);
        std::vector<Single> lefts;
        Roll(run.Board(), &lefts);
        ASSERT_GE(lefts.size(), 2u);
        EXPECT_EQ(lefts[lefts.size() - 2], 11987.0f);
        EXPECT_EQ(lefts.back(), 12054.0f);
    }
    BoardRun exact(WithScreenWidth(800));
    ShootAt(exact, 100);
    frmDAIForm& board = exact.Board();
    board.Travel = 12000 - 2940 - 100;
    board.DoMove();
    EXPECT_EQ(frmBall->Left, 12000.0f);
    EXPECT_EQ(board.GameState, BoardState::Move);
    board.DoMove();
    EXPECT_EQ(board.GameState, BoardState::Miss);
}

struct CentreCase {
    double Centre;
    int Hole;                             // -1: not captured
    int32_t RollDir;
};

// A centre strictly inside a span is captured, one on either edge is not, and one on the span's
// middle or left of it rolls right.
TEST(BoardCapture, CentresOnTheEdgesAndTheMiddle)
{
    const CentreCase cases[] = {
        {6015, -1, 0}, {6016, 0, 1},  {6089, 0, 1},   {6090, 0, 1},  {6091, 0, -1},
        {6164, 0, -1}, {6165, -1, 0}, {6500, -1, 0},  {12765, -1, 0}, {12840, 9, 1},
        {12841, 9, -1}, {12915, -1, 0},
    };
    BoardRun run;
    ShootAt(run, 20);
    frmDAIForm& board = run.Board();
    for (const CentreCase& c : cases) {
        SCOPED_TRACE(c.Centre);
        board.GameState = BoardState::Move;
        board.FallenHole = -1;
        board.RollDir = 0;
        frmBall->Move(Single(c.Centre - 67), 15465);
        board.CheckHoles();
        EXPECT_EQ(board.GameState, c.Hole >= 0 ? BoardState::Fall : BoardState::Move);
        EXPECT_EQ(board.FallenHole, Single(c.Hole));
        EXPECT_EQ(board.RollDir, Long(c.RollDir));
    }
}

struct FallCase {
    std::vector<int> LitBefore;
    std::vector<int> LitAfter;
};

// A captured ball sinks eight pixels sideways and down in 20 ms steps, its hole's lamp lights
// with every lamp lit before, already lit or not, and the game pauses two seconds.
TEST(BoardFall, LightsTheLampAndKeepsEarlierOnes)
{
    const FallCase cases[] = {{{}, {0}}, {{0, 5}, {0, 5}}, {{3, 9}, {0, 3, 9}}};
    for (const FallCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.LitBefore));
        BoardRun run;
        ShootAt(run, 84);
        frmDAIForm& board = run.Board();
        for (int i : c.LitBefore)
            board.HoleLit(i) = 1;
        Roll(board);
        ASSERT_EQ(board.GameState, BoardState::Fall);
        const double before = run.Session().Now();
        // A right press is taken at the first pause, after the first step of the fall.
        Single firstStepLeft = 0, firstStepTop = 0;
        run.Session().OnPopupMenu = [&](Menu&) {
            firstStepLeft = frmBall->Left;
            firstStepTop = frmBall->Top;
            return std::string();
        };
        ASSERT_TRUE(run.PressLauncher(2));
        // The press restarts the timer; its next tick must not come inside this call.
        board.Timer1.Interval = 1000000;

        board.Timer1_Timer();

        EXPECT_EQ(firstStepLeft, 6060.0f);
        EXPECT_EQ(firstStepTop, 15480.0f);

        EXPECT_EQ(board.GameState, BoardState::Next);
        EXPECT_EQ(board.Travel, Long(3015));
        EXPECT_EQ(frmBall->Left, 5955.0f);
        EXPECT_EQ(frmBall->Top, 15585.0f);
        EXPECT_TRUE(frmBall->Visible);
        EXPECT_NEAR(run.Session().Now() - before, 8 * 20 + 2000, 1);
        EXPECT_EQ(run.LampsLit(), c.LitAfter);
        for (int i = 0; i <= 9; ++i) {
            const bool lit = std::find(c.LitAfter.begin(), c.LitAfter.end(), i) != c.LitAfter.end();
            EXPECT_EQ(board.HoleLit(i), lit ? 1 : 0) << "hole " << i;
        }
        EXPECT_EQ(run.LampsDark().size(), 10 - c.LitAfter.size());
    }
}

// A lost ball stays where it stopped, shown, through a two-second pause.
TEST(BoardMiss, PausesTwoSecondsWithTheBallInPlace)
{
    BoardRun run;
    ShootAt(run, 30);
    frmDAIForm& board = run.Board();
    Roll(board);
    ASSERT_EQ(board.GameState, BoardState::Miss);
    const double before = run.Session().Now();

    board.Timer1_Timer();

    EXPECT_EQ(board.GameState, BoardState::Next);
    EXPECT_NEAR(run.Session().Now() - before, 2000, 1);
    EXPECT_EQ(frmBall->Left, 3405.0f);
    EXPECT_TRUE(frmBall->Visible);
}

} // namespace
