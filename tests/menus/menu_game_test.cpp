// The pop-up menu as the player meets it on the board: opened by a right press, holding the
// game still, showing the best score, opening the version box and ending the program.
#include "frmDAI.h"
#include "frmBall.h"
#include "frmMenu.h"
#include "frm_Version.h"
#include "scratch.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int LeftButton = 1;
constexpr int RightButton = 2;

// Pulls (twips at 15 twips per pixel) that drop a ball into holes 0 to 3, and one that is
// too weak for the ball to reach any hole.
constexpr int PullIntoHole[] = {245, 273, 294, 315};
constexpr int WeakPull = 98;

std::optional<std::string> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private folder for the executable's path, so that the settings file lands there.
class ScratchFolder {
public:
    ScratchFolder() : path_(test_support::MakeScratchFolder("picoran-menus"))
    {
        if (path_.empty()) std::abort();
    }
    ~ScratchFolder() { fs::remove_all(path_); }
    fs::path Exe() const { return path_ / "picoran"; }
    fs::path Settings() const { return path_ / "picoran.ini"; }

private:
    fs::path path_;
};

// One run of the program on the offscreen screen, with the board loaded and laid out.
class Board {
public:
    explicit Board(const fs::path& exe) : session(Options(exe))
    {
        auto tick = frmDAI->Timer1.Tick;
        frmDAI->Timer1.Tick = [this, tick] {
            if (AtNextTick) std::exchange(AtNextTick, nullptr)();
            tick();
        };
        RunUntil([] { return frmDAI->GameState == BoardState::Wait; });
    }

    // Runs once as the next tick begins, inside the tick handler's call: a press made there
    // reaches the board where the handler lets events run.
    std::function<void()> AtNextTick;

    // Runs 15 ms steps until the condition holds; false if it never does within the limit.
    bool RunUntil(const std::function<bool()>& condition, double limitMs = 60000)
    {
        for (double spent = 0; spent < limitMs; spent += 15) {
            if (condition()) return true;
            session.RunFor(15);
        }
        return condition();
    }

    // A pixel of the launcher, where the board takes presses.
    std::pair<int, int> LauncherPixel()
    {
        auto outline = TestSession::OutlinePixels(*frmDAI);
        EXPECT_FALSE(outline.empty());
        return outline.empty() ? std::pair{0, 0} : *outline.begin();
    }

    bool Press(int button)
    {
        auto [x, y] = LauncherPixel();
        bool taken = session.Press(*frmDAI, button, x, y);
        session.RunFor(1);
        return taken;
    }

    // Draws the plunger back to exactly the given pull; the game is left in "pull".
    void PullTo(int pull)
    {
        ASSERT_EQ(frmDAI->GameState, BoardState::Wait);
        Press(LeftButton);
        ASSERT_TRUE(RunUntil([&] {
            return frmDAI->GameState == BoardState::Pull && frmDAI->Pull.Value() >= pull;
        }));
        ASSERT_EQ(frmDAI->Pull.Value(), pull);
    }

    // Plays one ball with the given pull, up to the next "wait" or "fin".
    void PlayBall(int pull)
    {
        PullTo(pull);
        Press(LeftButton);
        ASSERT_TRUE(RunUntil([] {
            return frmDAI->GameState == BoardState::Wait || frmDAI->GameState == BoardState::Fin;
        }));
    }

    int LitHoles() const
    {
        int lit = 0;
        for (int i = 0; i <= 9; ++i) lit += frmDAI->HoleLit(i) == 1;
        return lit;
    }

    // The best-score text as the pop-up shows it, dismissing the menu.
    std::string CaptionInMenu()
    {
        std::string caption;
        session.OnPopupMenu = [&](Menu& menu) {
            caption = menu.Items().at(0)->Items().at(0)->Caption;
            return std::string();
        };
        Press(RightButton);
        session.OnPopupMenu = nullptr;
        return caption;
    }

    TestSession session;

private:
    static SessionOptions Options(const fs::path& exe)
    {
        SessionOptions options;
        options.ExePath = exe.string();
        return options;
    }
};

class MenuOnBoardTest : public ::testing::Test {
protected:
    ScratchFolder folder;
};

// A right press opens mpop with the timer stopped, so the game stands still however long the
// menu stays open, and carries on from the same state and pull once it is dismissed.
TEST_F(MenuOnBoardTest, RightPressOpensTheMenuWithTheGameStill)
{
    Board board(folder.Exe());
    board.PullTo(147);
    const long pull = frmDAI->Pull.Value();

    bool timerEnabled = true;
    BoardState stateDuring = BoardState::None;
    long pullDuring = -1;
    board.session.OnPopupMenu = [&](Menu& menu) {
        EXPECT_EQ(&menu, &frmMenu->mpop);
        timerEnabled = frmDAI->Timer1.Enabled;
        board.session.RunFor(500);
        stateDuring = frmDAI->GameState;
        pullDuring = frmDAI->Pull.Value();
        return std::string();
    };
    EXPECT_TRUE(board.Press(RightButton));
    board.session.OnPopupMenu = nullptr;

    EXPECT_EQ(board.session.PopupMenus, std::vector<std::string>{"mpop"});
    EXPECT_FALSE(timerEnabled);
    EXPECT_EQ(stateDuring, BoardState::Pull);
    EXPECT_EQ(pullDuring, pull);
    EXPECT_EQ(frmDAI->GameState, BoardState::Pull);
    EXPECT_EQ(frmDAI->Pull.Value(), pull);
    EXPECT_TRUE(frmDAI->Timer1.Enabled);
    board.session.RunFor(45);
    EXPECT_GT(frmDAI->Pull.Value(), pull);
}

// Choosing the best-score item, or dismissing the menu, runs no command: no box opens, the
// menu window stays, and the game goes on from where it was.
TEST_F(MenuOnBoardTest, BestScoreItemAndDismissingChangeNothing)
{
    const char* answers[] = {"hiscr", ""};
    Board board(folder.Exe());
    board.PullTo(112);
    for (const char* answer : answers) {
        SCOPED_TRACE(std::string("answer \"") + answer + "\"");
        const long pull = frmDAI->Pull.Value();
        int modals = 0;
        board.session.OnModal = [&](Form&) { ++modals; };
        board.session.OnPopupMenu = [&](Menu&) { return std::string(answer); };
        board.Press(RightButton);
        EXPECT_EQ(modals, 0);
        EXPECT_TRUE(board.session.MessageBoxes.empty());
        EXPECT_EQ(frmDAI->GameState, BoardState::Pull);
        EXPECT_EQ(frmDAI->Pull.Value(), pull);
        EXPECT_EQ(frmMenu->hiscr.Caption, " 0 pt");
        EXPECT_TRUE(frmMenu->Loaded());
    }
    EXPECT_EQ(board.session.PopupMenus.size(), std::size(answers));
}

// While the version box is open no tick runs and a left press on the launcher does nothing;
// once it is closed the game is where it was and answers presses again.
TEST_F(MenuOnBoardTest, VersionBoxHoldsTheGame)
{
    Board board(folder.Exe());
    int opened = 0;
    board.session.OnPopupMenu = [](Menu&) { return std::string("mver"); };
    board.session.OnModal = [&](Form& form) {
        ++opened;
        EXPECT_EQ(form.Name, "frm_Version");
        EXPECT_FALSE(frmDAI->Timer1.Enabled);
        // The launcher's window is still under the pointer; the open box takes the press.
        auto [x, y] = board.LauncherPixel();
        EXPECT_TRUE(board.session.Press(*frmDAI, LeftButton, x, y));
        board.session.RunFor(500);
        EXPECT_EQ(frmDAI->GameState, BoardState::Wait);
    };
    board.Press(RightButton);
    board.session.OnModal = nullptr;
    board.session.OnPopupMenu = nullptr;
    EXPECT_EQ(opened, 1);
    board.session.RunFor(100);
    EXPECT_EQ(frmDAI->GameState, BoardState::Wait);
    EXPECT_EQ(frmDAI->Pull.Value(), 0);

    board.Press(LeftButton);
    board.session.RunFor(15);
    EXPECT_EQ(frmDAI->GameState, BoardState::Pull0);
}

// The best-score item shows the stored best score from start-up, " 0 pt" without a file.
TEST_F(MenuOnBoardTest, BestScoreCaptionAtStartUp)
{
    struct Case {
        const char* Name;
        std::optional<std::string> Settings;
        const char* Caption;
    };
    const Case cases[] = {
        {"no settings file", std::nullopt, " 0 pt"},
        {"stored 120", "[INFORMATION]\nHiScore=120\n", " 120 pt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(folder.Settings());
        if (c.Settings) std::ofstream(folder.Settings()) << *c.Settings;
        Board board(folder.Exe());
        EXPECT_EQ(board.CaptionInMenu(), c.Caption);
    }
}

// A game of four balls in a row of holes scores 40, and from then on the menu shows " 40 pt",
// in this run and in the next one.
TEST_F(MenuOnBoardTest, BestScoreCaptionAfterAGameOf40)
{
    {
        Board board(folder.Exe());
        EXPECT_EQ(board.CaptionInMenu(), " 0 pt");
        for (int ball = 0; ball < 12; ++ball) {
            SCOPED_TRACE("ball " + std::to_string(ball + 1));
            const int lit = board.LitHoles();
            const bool aimed = ball < int(std::size(PullIntoHole));
            board.PlayBall(aimed ? PullIntoHole[ball] : WeakPull);
            if (::testing::Test::HasFatalFailure()) return;
            EXPECT_EQ(board.LitHoles(), aimed ? lit + 1 : lit);
        }
        ASSERT_TRUE(board.RunUntil([] { return frmDAI->GameState == BoardState::Wait; }));
        ASSERT_EQ(board.session.MessageBoxes.size(), 1u);
        EXPECT_EQ(board.session.MessageBoxes[0].Prompt, "あなたのスコアは 40pt.です。");
        EXPECT_EQ(board.CaptionInMenu(), " 40 pt");
    }
    Board next(folder.Exe());
    EXPECT_EQ(next.CaptionInMenu(), " 40 pt");
}

// A form loaded after the board, so unloaded after every other game window; it reports on
// stderr what is still loaded when its turn comes.
class WitnessForm : public Form {
public:
    WitnessForm() : Form("frmWitness") {}
    void Form_QueryUnload(int&, int) override
    {
        std::string names;
        for (Form* form : Forms()) names += " " + form->Name;
        std::fprintf(stderr, "still loaded:%s\n", names.c_str());
    }
};

// The folder of one exit test, shared by the test and the child process that re-runs it.
fs::path ExitFolder()
{
    constexpr const char* variable = "PICORAN_MENUS_EXIT_DIR";
    if (const char* inherited = std::getenv(variable)) return inherited;
    const fs::path folder = test_support::MakeScratchFolder("picoran-menus-exit");
    if (folder.empty()) std::abort();
    test_support::SetEnvironment(variable, test_support::Utf8(folder).c_str());
    return folder;
}

void ForgetExitFolder(const fs::path& folder)
{
    test_support::SetEnvironment("PICORAN_MENUS_EXIT_DIR", nullptr);
    fs::remove_all(folder);
}

struct ExitCase {
    const char* Name;
    int Pull;                             // 0: press in "wait"; else play a ball with it
    BoardState State;                     // the state whose handler takes the right press
    std::optional<std::string> Settings;  // the settings file before the run
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.Name; }

// The child's part: plays up to the case's state, chooses the exit there, and reports on
// stderr what the menu saw. Returning at all is a failure.
void ExitFromTheMenu(const ExitCase& c, const fs::path& folder)
{
    Board board(folder / "picoran");
    WitnessForm witness;
    witness.Load();
    const Single restTop = frmBall->Top;
    board.session.OnPopupMenu = [&](Menu&) {
        std::fprintf(stderr, "menu in %s, ball lowered %d\n", StateWord(frmDAI->GameState).data(),
                     Single(frmBall->Top) > restTop);
        return std::string("mend");
    };
    if (c.Pull == 0) {
        board.Press(RightButton);
    } else {
        board.PullTo(c.Pull);
        board.Press(LeftButton);
        if (!board.RunUntil([&] { return frmDAI->GameState == c.State; })) std::exit(2);
        board.AtNextTick = [&] {
            auto [x, y] = board.LauncherPixel();
            board.session.Press(*frmDAI, RightButton, x, y);
        };
        board.session.RunFor(100);
    }
    std::fprintf(stderr, "the game went on\n");
    std::exit(1);
}

class MenuExitOnBoardDeathTest : public ::testing::TestWithParam<ExitCase> {};

// Choosing the exit in the menu, opened in "wait" or from inside a fall or a pause, ends the
// program at once with status 0: the interrupted handler does not go on, every game window is
// unloaded first, and the settings file is left as it was.
TEST_P(MenuExitOnBoardDeathTest, EndsAtOnceLeavingTheSettingsAlone)
{
    const ExitCase& c = GetParam();
    const fs::path folder = ExitFolder();
    const fs::path settings = folder / "picoran.ini";
    if (c.Settings) std::ofstream(settings, std::ios::binary) << *c.Settings;
    const bool falling = c.State == BoardState::Fall;
    const std::string report = "menu in " + std::string(StateWord(c.State)) + ", ball lowered " +
                               (falling ? "1" : "0") + "\n.*still loaded: frmMenu frmWitness\n";

    EXPECT_EXIT(ExitFromTheMenu(c, folder), ::testing::ExitedWithCode(0), report);

    EXPECT_EQ(ReadFile(settings), c.Settings);
    ForgetExitFolder(folder);
}

INSTANTIATE_TEST_SUITE_P(
    States, MenuExitOnBoardDeathTest,
    ::testing::Values(ExitCase{"Wait", 0, BoardState::Wait, std::nullopt},
                      ExitCase{"WaitWithSettings", 0, BoardState::Wait,
                               "[INFORMATION]\nHiScore=30\n"},
                      ExitCase{"InsideAFall", PullIntoHole[2], BoardState::Fall,
                               "[INFORMATION]\nHiScore=30\n"},
                      ExitCase{"InsideThePauseAfterAMiss", WeakPull, BoardState::Miss,
                               "[INFORMATION]\r\nHiScore=30\r\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
