// The board on a screen that changes while the game runs.
#include "BoardRun.h"

#include "frmBall.h"
#include "frmDball.h"
#include "frmHoll.h"
#include "frmSpring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct ScreenSize {
    int WidthPx, HeightPx, WorkAreaBottomPx;
};

constexpr ScreenSize Tall = {1024, 1080, 1040};
constexpr ScreenSize Small = {800, 640, 600};

BoardSetup On(const ScreenSize& screen)
{
    BoardSetup setup;
    setup.ScreenWidthPx = screen.WidthPx;
    setup.WorkAreaBottomPx = screen.WorkAreaBottomPx;
    return setup;
}

} // namespace

bool operator==(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

namespace {

// What a player sees of the game and what the board holds: the strip above the work area's
// bottom pixel by pixel, every window's place, their stacking and the board record.
struct Scene {
    std::vector<Color> strip;
    std::vector<RECT> places;
    std::vector<std::string> stacking;
    BoardState state = BoardState::None;
    int32_t pull, travel, speed, ballsLeft;
    std::vector<int> lit;
    bool ballShown;

    friend bool operator==(const Scene&, const Scene&) = default;
};

Scene Look(BoardRun& run, const ScreenSize& screen)
{
    Scene scene;
    for (int y = screen.WorkAreaBottomPx - 40; y < screen.WorkAreaBottomPx; ++y)
        for (int x = 0; x < screen.WidthPx; ++x)
            scene.strip.push_back(TestSession::ScreenPixel(x, y));
    // A hidden window's place shows nothing; the next showing places it afresh.
    for (Form* form : std::vector<Form*>{&run.Board(), &*frmSpring, &*frmBall, &*frmHoll, &*frmDball})
        scene.places.push_back(form->Visible ? TestSession::NativeGeometry(*form) : RECT{0, 0, 0, 0});
    scene.stacking = TestSession::Stacking();
    frmDAIForm& board = run.Board();
    scene.state = board.GameState;
    scene.pull = board.Pull.Value();
    scene.travel = board.Travel.Value();
    scene.speed = board.Speed.Value();
    scene.ballsLeft = board.BallsLeft.Value();
    for (int i = 0; i <= 9; ++i)
        if (board.HoleLit(i))
            scene.lit.push_back(i);
    scene.ballShown = frmBall->Visible;
    return scene;
}

// The first pixel where two scenes differ, for the failure message.
std::string FirstDifference(const Scene& a, const Scene& b, const ScreenSize& screen)
{
    for (size_t i = 0; i < a.strip.size() && i < b.strip.size(); ++i)
        if (a.strip[i] != b.strip[i])
            return "pixel (" + std::to_string(i % screen.WidthPx) + ", " +
                   std::to_string(screen.WorkAreaBottomPx - 40 + static_cast<int>(i / screen.WidthPx)) +
                   ") shows " + std::to_string(a.strip[i]) + " instead of " + std::to_string(b.strip[i]);
    return std::string(StateWord(a.state)) + " / " + std::string(StateWord(b.state));
}

void Pull(BoardRun& run, int ticks)
{
    ASSERT_TRUE(run.PressLauncher(1));
    run.RunTicks(ticks);
}

void Shoot(BoardRun& run, int pullTicks, int rollTicks)
{
    Pull(run, pullTicks);
    ASSERT_TRUE(run.PressLauncher(1));
    run.RunTicks(1 + rollTicks);
}

// Plays the balls with the shortest shot, each lost after a short roll.
void LoseBalls(BoardRun& run, int count)
{
    for (int b = 0; b < count; ++b) {
        Shoot(run, 13, 1);
        ASSERT_TRUE(run.RunUntilState(b + 1 == 12 ? BoardState::Fin : BoardState::Wait));
    }
}

struct Moment {
    const char* Name;
    std::function<void(BoardRun&)> Reach;
    bool InsideTick;                      // the change comes while the next tick's handler runs,
                                          // which stops the clock there until Then
    BoardState StateAfter;                // the state the game is in once it has moved
    std::function<void(BoardRun&)> Then;  // play goes on from there
};

struct ScreenChangeCase {
    Moment moment;
    ScreenSize from, to;
};

void PrintTo(const ScreenChangeCase& c, std::ostream* os)
{
    *os << c.moment.Name << " from " << c.from.WidthPx << "x" << c.from.WorkAreaBottomPx << " to "
        << c.to.WidthPx << "x" << c.to.WorkAreaBottomPx;
}

class BoardScreenChange : public ::testing::TestWithParam<ScreenChangeCase> {};

// Whenever the screen changes, the pieces move to where start-up on the new screen would have
// laid them and the game goes on as it was: the launcher at its pull, the ball where it rolls or
// sinks, the lamps lit and the spare balls left, the row made ready for the next pull; from
// then on the game looks and plays exactly as one played the same way on the new screen.
TEST_P(BoardScreenChange, PiecesFollowAndTheGameGoesOn)
{
    const ScreenChangeCase& c = GetParam();
    const Moment& m = c.moment;
    Scene expectedNow, expectedLater;
    {
        BoardRun reference(On(c.to));
        m.Reach(reference);
        if (m.InsideTick) {
            reference.AtNextTick = [&] { reference.Board().Timer1.Enabled = false; };
            reference.RunTicks(1);
        }
        ASSERT_EQ(reference.Board().GameState, m.StateAfter);
        expectedNow = Look(reference, c.to);
        m.Then(reference);
        expectedLater = Look(reference, c.to);
    }

    BoardRun run(On(c.from));
    m.Reach(run);
    const Long boardYBefore = run.Board().BoardY;
    Long boardYInside = 0;
    if (m.InsideTick) {
        run.AtNextTick = [&] {
            run.Board().Timer1.Enabled = false;
            run.Session().ChangeScreen(c.to.WidthPx, c.to.HeightPx, c.to.WorkAreaBottomPx);
            DoEvents();
            boardYInside = run.Board().BoardY;
        };
        run.RunTicks(1);
        EXPECT_EQ(boardYInside, boardYBefore) << "the board moved inside a tick";
    } else {
        run.Session().ChangeScreen(c.to.WidthPx, c.to.HeightPx, c.to.WorkAreaBottomPx);
    }
    ASSERT_EQ(run.Board().GameState, m.StateAfter);
    EXPECT_EQ(run.BoardYPx(), c.to.WorkAreaBottomPx - 7);
    const Scene now = Look(run, c.to);
    EXPECT_TRUE(now == expectedNow) << FirstDifference(now, expectedNow, c.to);
    // Nothing of the game is left where the launcher lay before.
    EXPECT_EQ(TestSession::ScreenPixel(110, c.from.WorkAreaBottomPx - 4), -1);

    m.Then(run);
    const Scene later = Look(run, c.to);
    EXPECT_TRUE(later == expectedLater) << FirstDifference(later, expectedLater, c.to);
}

// The moments of a game: before the first tick, waiting, a pull starting and held, a ball
// rolling, sunk into a hole (the change comes during the fall and its pause), lost, after the
// last ball; each goes on to the next ball's pull.
const Moment moments[] = {
    {"BeforeTheFirstTick", [](BoardRun&) {}, false, BoardState::Init,
     [](BoardRun& run) { run.StartGame(); Pull(run, 20); }},
    {"Waiting", [](BoardRun& run) { run.StartGame(); }, false, BoardState::Wait,
     [](BoardRun& run) { Pull(run, 20); }},
    {"PullStarting", [](BoardRun& run) { run.StartGame(); Pull(run, 3); }, false, BoardState::Pull0,
     [](BoardRun& run) { run.RunTicks(20); }},
    {"PullHeld", [](BoardRun& run) { run.StartGame(); Pull(run, 80); }, false, BoardState::Pull,
     [](BoardRun& run) {
         ASSERT_TRUE(run.PressLauncher(1));
         ASSERT_TRUE(run.RunUntilState(BoardState::Wait));
         Pull(run, 20);
     }},
    {"Rolling", [](BoardRun& run) { run.StartGame(); Shoot(run, 41, 30); }, false, BoardState::Move,
     [](BoardRun& run) { ASSERT_TRUE(run.RunUntilState(BoardState::Wait)); Pull(run, 20); }},
    {"SinkingIntoAHole",
     [](BoardRun& run) {
         run.StartGame();
         Shoot(run, 41, 0);
         ASSERT_TRUE(run.RunUntilState(BoardState::Fall));
     },
     true, BoardState::Next,
     [](BoardRun& run) {
         run.Board().Timer1.Enabled = true;
         ASSERT_TRUE(run.RunUntilState(BoardState::Wait));
         Pull(run, 20);
     }},
    {"Lost",
     [](BoardRun& run) {
         run.StartGame();
         LoseBalls(run, 4);
         Shoot(run, 13, 0);
         ASSERT_TRUE(run.RunUntilState(BoardState::Miss));
     },
     false, BoardState::Miss,
     [](BoardRun& run) { ASSERT_TRUE(run.RunUntilState(BoardState::Wait)); Pull(run, 20); }},
    {"LastBallReturned",
     [](BoardRun& run) {
         run.StartGame();
         LoseBalls(run, 12);
     },
     false, BoardState::Fin,
     [](BoardRun& run) { ASSERT_TRUE(run.RunUntilState(BoardState::Wait)); Pull(run, 20); }},
};

std::vector<ScreenChangeCase> Cases()
{
    std::vector<ScreenChangeCase> cases;
    for (const Moment& m : moments) {
        cases.push_back({m, Tall, Small});
        cases.push_back({m, Small, Tall});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Moments, BoardScreenChange, ::testing::ValuesIn(Cases()),
                         [](const auto& info) {
                             return std::string(info.param.moment.Name) +
                                    (info.param.to.WidthPx < info.param.from.WidthPx ? "Shrinking" : "Growing");
                         });

// A ball rolling when the screen narrows is lost at the new right edge: shot at the cap, it
// would rest at 951 pixels on the old screen, and leaves the new one past 800.
TEST(BoardScreenChangeEdge, BallIsLostAtTheNewRightEdge)
{
    BoardRun run(On(Tall));
    run.StartGame();
    Shoot(run, 80, 40);
    ASSERT_EQ(run.Board().GameState, BoardState::Move);
    run.Session().ChangeScreen(Small.WidthPx, Small.HeightPx, Small.WorkAreaBottomPx);
    Single farthest = 0;
    while (run.Board().GameState == BoardState::Move) {
        run.RunTicks(1);
        farthest = std::max(farthest, Single(frmBall->Left));
    }
    EXPECT_EQ(run.Board().GameState, BoardState::Miss);
    EXPECT_GT(farthest, 800 * 15.0f);
    EXPECT_LT(farthest, 951 * 15.0f);
}

} // namespace
