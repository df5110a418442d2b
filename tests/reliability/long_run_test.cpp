// A thousand whole games in one run of the program: nothing the runtime holds may grow.
#include "frmDAI.h"
#include "mod_RGN_UserFunction.h"
#include "scratch.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

long ResidentKilobytes()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Holdings {
    int regions, brushes, forms, controls;
    bool operator==(const Holdings&) const = default;
};

Holdings Take(const TestSession& session)
{
    int controls = 0;
    for (Form* form : Forms())
        controls += form->Controls.Count();
    return {session.LiveRegions(), session.LiveBrushes(), static_cast<int>(Forms().size()), controls};
}

std::ostream& operator<<(std::ostream& out, const Holdings& h)
{
    return out << h.regions << " regions, " << h.brushes << " brushes, " << h.forms << " forms, "
               << h.controls << " controls";
}

} // namespace

// Games played to the end one after another leave the same regions, brushes, windows and
// controls behind after each one, and resident memory grows by less than a megabyte.
TEST(LongRun, ThousandGamesHoldNothingMore)
{
    const std::string folder = test_support::Utf8(test_support::MakeScratchFolder("picoran-long"));
    ASSERT_FALSE(folder.empty());
    SessionOptions options;
    options.ExePath = folder + "/picoran";
    TestSession session(options);
    frmDAIForm& board = frmDAI.Get();

    auto runUntil = [&](auto done) {
        for (int step = 0; step < 100000 && !done(); ++step)
            session.RunFor(5);
        return done();
    };
    auto state = [&](BoardState wanted) {
        return [&board, wanted] { return board.GameState == wanted; };
    };
    auto press = [&] {
        const int x = RGN_TwipToPixX(board.BoardX).Value() + 32;
        const int y = IntDiv(double(board.BoardY), Screen.TwipsPerPixelY()).Value() + 3;
        ASSERT_TRUE(session.Press(board, 1, x, y));
    };
    // Each ball is shot as early as it can be, so it rolls the shortest way and is lost.
    auto playGame = [&] {
        for (int ball = 0; ball < 12; ++ball) {
            ASSERT_TRUE(runUntil(state(BoardState::Wait)));
            press();
            ASSERT_TRUE(runUntil(state(BoardState::Pull)));
            press();
            ASSERT_TRUE(runUntil([&] {
                return board.GameState == BoardState::Next || board.GameState == BoardState::Wait ||
                       board.GameState == BoardState::Fin;
            }));
        }
        ASSERT_TRUE(runUntil(state(BoardState::Wait)));
        session.MessageBoxes.clear();
    };

    // A few games first, so that every buffer and cache has found its size.
    for (int game = 0; game < 5; ++game)
        playGame();
    const Holdings first = Take(session);
    const long residentBefore = ResidentKilobytes();
    for (int game = 5; game < 1000; ++game) {
        playGame();
        ASSERT_EQ(Take(session), first) << "after game " << game + 1;
    }
    const long growth = ResidentKilobytes() - residentBefore;
    RecordProperty("ResidentGrowthKilobytes", std::to_string(growth));
    std::printf("after 1000 games: %s; resident memory %ld kB, grew by %ld kB\n",
                (std::ostringstream() << first).str().c_str(), ResidentKilobytes(), growth);
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer freed memory is held in quarantine, so only a plain build can
    // say whether the program itself grows.
    EXPECT_LT(growth, 1024);
#endif
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
