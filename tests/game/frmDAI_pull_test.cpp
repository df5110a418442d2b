// The plunger's pull and the shot.
#include "BoardRun.h"

#include "frmBall.h"
#include "frmDball.h"
#include "frmSpring.h"
#include "frm_RGN_Picture.h"
#include "mod_RGN_Proc.h"
#include "mod_RGN_UserFunction.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

struct PullRow {
    Single TwipsPerPixel;
    int Tick;                             // ticks since the first press
    int32_t Pull;
    int SnappedPullPx;
    Single SpringWidth;
    bool Compressed;
    BoardState State;
    int32_t SpeedIfShot;                  // 0: no shot possible yet
};

void PrintTo(const PullRow& c, std::ostream* os)
{
    *os << "tick " << c.Tick << " at " << c.TwipsPerPixel << " twips per pixel";
}

class BoardPull : public ::testing::TestWithParam<PullRow> {};

// Each tick after the first press draws the plunger back by half a pixel's twips, rounded down;
// the spring narrows and the hidden ball follows the pull to the twip, the plunger by whole
// pixels; past 6 pixels the ball is shown and a spare ball goes, past 15 the spring is
// compressed, and the pull stops at 30 pixels. A shot then gives a third of the pull.
TEST_P(BoardPull, FollowsThePullTable)
{
    const PullRow& row = GetParam();
    BoardRun run(WithTwipsPerPixel(row.TwipsPerPixel));
    run.StartGame();
    frmDAIForm& board = run.Board();
    const Single tpp = row.TwipsPerPixel;
    const Single launchLeft = 96 * tpp + 100 * tpp;

    ASSERT_TRUE(run.PressLauncher(1));
    run.RunTicks(row.Tick);

    EXPECT_EQ(board.Pull, Long(row.Pull));
    EXPECT_EQ(run.PlungerLeftPx(), 101 - row.SnappedPullPx);
    EXPECT_EQ(frmSpring->Width, row.SpringWidth);
    EXPECT_EQ(frmSpring->Left, float(134 * tpp));
    EXPECT_EQ(run.SpringCompressed(), row.Compressed);
    EXPECT_EQ(board.GameState, row.State);
    EXPECT_EQ(frmBall->Left, launchLeft - Single(row.Pull));
    const bool loaded = row.State == BoardState::Pull;
    EXPECT_EQ(bool(frmBall->Visible), loaded);
    EXPECT_EQ(run.SparePlacesShown().size(), loaded ? 11u : 12u);
    if (row.SpeedIfShot == 0)
        return;

    ASSERT_TRUE(run.PressLauncher(1));
    run.RunTicks(1);

    EXPECT_EQ(board.Speed, Long(row.SpeedIfShot));
    EXPECT_EQ(board.Pull, Long(0));
    EXPECT_EQ(board.GameState, BoardState::Move);
    EXPECT_EQ(board.Timer1.Interval, Long(20));
    EXPECT_EQ(frmSpring->Width, float(board.SpringRestWidth.Value()));
    EXPECT_FALSE(run.SpringCompressed());
    EXPECT_EQ(run.PlungerLeftPx(), 101);
    EXPECT_EQ(frmBall->Left, launchLeft);
    EXPECT_EQ(frmBall->Top, float(board.BoardY.Value()) - 2 * tpp);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, BoardPull,
    ::testing::Values(
        // At 15 twips per pixel the spring is 900 twips wide at rest.
        PullRow{15, 1, 7, 0, 893, false, BoardState::Pull0, 0},
        PullRow{15, 6, 42, 2, 858, false, BoardState::Pull0, 0},
        PullRow{15, 12, 84, 5, 816, false, BoardState::Pull0, 0},
        PullRow{15, 13, 91, 6, 809, false, BoardState::Pull, 30},
        PullRow{15, 14, 98, 6, 802, false, BoardState::Pull, 33},
        PullRow{15, 32, 224, 14, 676, false, BoardState::Pull, 75},
        PullRow{15, 33, 231, 15, 669, true, BoardState::Pull, 77},
        PullRow{15, 64, 448, 29, 452, true, BoardState::Pull, 149},
        PullRow{15, 65, 450, 30, 450, true, BoardState::Pull, 150},
        PullRow{15, 90, 450, 30, 450, true, BoardState::Pull, 150},
        // At 12 twips per pixel it is 1014 wide, and 72 is not yet beyond the 6-pixel limit.
        PullRow{12, 12, 72, 6, 942, false, BoardState::Pull0, 0},
        PullRow{12, 13, 78, 6, 936, false, BoardState::Pull, 26},
        PullRow{12, 30, 180, 15, 834, false, BoardState::Pull, 60},
        PullRow{12, 31, 186, 15, 828, true, BoardState::Pull, 62},
        PullRow{12, 60, 360, 30, 654, true, BoardState::Pull, 120},
        PullRow{12, 61, 360, 30, 654, true, BoardState::Pull, 120}),
    [](const auto& info) {
        return "At" + std::to_string(int(info.param.TwipsPerPixel)) + "Tick" +
               std::to_string(info.param.Tick);
    });

// A left press while the ball is not yet on the launcher changes nothing: the pull goes on and
// the ball is loaded at the usual tick.
TEST(BoardPullPress, PressDuringPull0IsIgnored)
{
    BoardRun run;
    run.StartGame();
    frmDAIForm& board = run.Board();
    ASSERT_TRUE(run.PressLauncher(1));
    run.RunTicks(5);

    ASSERT_TRUE(run.PressLauncher(1));
    run.RunTicks(7);
    EXPECT_EQ(board.GameState, BoardState::Pull0);
    run.RunTicks(1);
    EXPECT_EQ(board.GameState, BoardState::Pull);
    EXPECT_EQ(board.Pull, Long(91));
}

// Loading the game's last ball hides the spare-ball row instead of committing it; any other
// ball takes the rightmost spare ball away.
TEST(BoardPullLoad, LastBallHidesTheSpareRow)
{
    struct Case {
        int32_t BallsLeft;
        std::vector<int> Shown;
    };
    const Case cases[] = {{12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, {1, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.BallsLeft);
        BoardRun run;
        run.StartGame();
        frmDAIForm& board = run.Board();
        board.BallsLeft = c.BallsLeft;
        ASSERT_TRUE(run.PressLauncher(1));
        run.RunTicks(13);
        EXPECT_EQ(board.GameState, BoardState::Pull);
        EXPECT_EQ(run.SparePlacesShown(), c.Shown);
        EXPECT_EQ(bool(frmDball->Visible), !c.Shown.empty());
        EXPECT_TRUE(frmBall->Visible);
    }
}

// What the launcher's rows should show, worked out from the parts' own outlines and pictures
// and where the pull puts them: the spring above the board's plunger and guide post, the ball
// below both. Screen pixels; -1 where the desktop shows.
class LauncherPicture {
public:
    explicit LauncherPicture(BoardRun& run) : run_(run) {}

    Color At(int x, int y) const
    {
        frmDAIForm& board = run_.Board();
        const int pull = board.Pull.Value();
        const int springLeft = RGN_TwipToPixX(board.SpringX).Value();
        const int springWidth = RGN_TwipToPixX(board.SpringRestWidth - board.Pull).Value();
        const int springPart = pull > RGN_PixToTwipX(15).Value() ? 6 : 5;
        const bool springFresh = board.GameState == BoardState::Pull;
        if (x >= springLeft && x < springLeft + springWidth) {
            const int part = springFresh ? springPart : 5;
            if (Color c = PartPixel(part, x - springLeft, y - run_.BoardYPx()); c != -1)
                return c;
        }
        const int plungerLeft = run_.BoardXPx() - RGN_TwipToPixX(board.Pull).Value();
        if (Color c = PartPixel(2, x - run_.BoardXPx(), y - run_.BoardYPx()); c != -1)
            return c;
        if (Color c = PartPixel(1, x - plungerLeft, y - run_.BoardYPx()); c != -1)
            return c;
        if (frmBall->Visible) {
            const int ballLeft = RGN_TwipToPixX(board.BoardX + RGN_PixToTwipX(96) - board.Pull).Value();
            if (Color c = PartPixel(0, x - ballLeft, y - (run_.BoardYPx() - 2)); c != -1)
                return c;
        }
        return -1;
    }

private:
    // The part's picture where its outline holds the pixel, else -1.
    Color PartPixel(int part, int x, int y) const
    {
        auto& outline = outlines_[part];
        if (outline.empty()) {
            const HRGN region = MakePartRegion(part, 0, 0);
            outline = TestSession::RegionPixels(region);
            DeleteObject(region);
        }
        if (!outline.count({x, y}))
            return -1;
        return frm_RGN_Picture::pPicture(part).Pixel(x, y);
    }

    BoardRun& run_;
    mutable std::map<int, std::set<std::pair<int, int>>> outlines_;
};

// Tick by tick through a pull, past its cap, the screen over the launcher shows exactly the
// parts where the pull puts them: the plunger drawn back, the spring narrowed and compressed,
// the ball once it is loaded.
TEST(BoardPullScreen, ShowsThePartsWhereThePullPutsThem)
{
    BoardRun run;
    run.StartGame();
    const LauncherPicture expected(run);
    ASSERT_TRUE(run.PressLauncher(1));
    for (int tick = 1; tick <= 75; ++tick) {
        run.RunTicks(1);
        for (int y = run.BoardYPx() - 1; y < run.BoardYPx() + 7; ++y)
            for (int x = 90; x < 240; ++x)
                ASSERT_EQ(TestSession::ScreenPixel(x, y), expected.At(x, y))
                    << "tick " << tick << " at " << x << "," << y;
    }
}

// Held at the cap, a tick leaves the launcher as it stands: nothing on the screen
// changes, no pixel is drawn or composed again, the window system is asked for nothing, and
// no region is left behind.
TEST(BoardPullHeld, CostsNoDrawingAtTheCap)
{
    BoardRun run;
    run.StartGame();
    frmDAIForm& board = run.Board();
    ASSERT_TRUE(run.PressLauncher(1));
    run.RunTicks(70);
    ASSERT_EQ(board.Pull, Long(450));
    auto screen = [&] {
        std::vector<Color> pixels;
        for (int y = run.BoardYPx() - 12; y < run.BoardYPx() + 7; ++y)
            for (int x = 90; x < 240; ++x)
                pixels.push_back(TestSession::ScreenPixel(x, y));
        return pixels;
    };
    const std::vector<Color> before = screen();
    const int regions = run.Session().LiveRegions();
    TestSession::TakePixelsTouched();
    TestSession::TakeWindowCalls();

    run.RunTicks(40);

    EXPECT_EQ(TestSession::TakePixelsTouched(), 0);
    EXPECT_EQ(TestSession::TakeWindowCalls().Total(), 0);
    EXPECT_EQ(run.Session().LiveRegions(), regions);
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(board.GameState, BoardState::Pull);
    EXPECT_EQ(board.Pull, Long(450));
}

} // namespace
