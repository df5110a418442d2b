// The best score a game stores, on the settings files and folders players have: what the menu
// shows, what the file holds after the game and after a restart, and what the player is told.
#include "settings_files.h"
#include "settings_posix.h"

#include "frmDAI.h"
#include "frmMenu.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace settings_test;

namespace {

const std::string Best30 = "[INFORMATION]\nHiScore=30\n";
const std::string Best70 = "[INFORMATION]\nHiScore=70\n";
const std::string Large = Best30 + std::string(20 << 20, 'p');
const std::string Other50 = "[INFORMATION]\nHiScore=50\n; by another copy\n";
const std::string Other35 = "[INFORMATION]\nHiScore=35\n; by another copy\n";

const std::string NotSaved = "The best score could not be saved in ";

// One run of the game whose executable lies in root/game, its board loaded as at program
// start and its timer stopped, so that the test ends games itself.
class GameRun {
public:
    explicit GameRun(const ScratchFolder& root) : session_(Options(root)), board_(frmDAI.Get())
    {
        board_.Timer1.Enabled = false;
    }

    std::string Caption() const { return frmMenu->hiscr.Caption; }
    TestSession& Session() { return session_; }
    frmDAIForm& Board() { return board_; }

    // Ends a game with the lamps 0 to lamps - 1 lit, a score of ten a lamp; whileScoreShown
    // runs while the score box is open. Returns the prompts of the boxes that followed it.
    std::vector<std::string> EndGame(int lamps, const std::function<void()>& whileScoreShown = {})
    {
        const size_t first = session_.MessageBoxes.size();
        session_.OnMessageBox = [&, first](const MessageBoxRecord&) {
            if (session_.MessageBoxes.size() == first + 1 && whileScoreShown)
                whileScoreShown();
        };
        for (int i = 0; i < 10; ++i)
            board_.HoleLit(i) = i < lamps ? 1 : 0;
        board_.GameState = BoardState::Fin;
        board_.Timer1_Timer();
        session_.OnMessageBox = nullptr;
        std::vector<std::string> after;
        for (size_t i = first; i < session_.MessageBoxes.size(); ++i) {
            EXPECT_EQ(session_.MessageBoxes[i].Caption, App.Title());
            if (i > first)
                after.push_back(session_.MessageBoxes[i].Prompt);
        }
        EXPECT_EQ(session_.MessageBoxes.at(first).Prompt,
                  "あなたのスコアは" + Str(10 * lamps) + "pt.です。");
        // The game goes on: the next tick lays out a new game.
        EXPECT_EQ(board_.GameState, BoardState::Init);
        return after;
    }

private:
    static SessionOptions Options(const ScratchFolder& root)
    {
        SessionOptions options;
        options.ExePath = root.File("game/picoran");
        return options;
    }

    TestSession session_;
    frmDAIForm& board_;
};

// A case's folders, made by make: the executable's root/game, the configuration folder
// root/config (the copy's own settings folder is root/config/picoran) and root/dotfiles; then a
// game of so many lit lamps, with whileScoreShown changing the files while its score box is open.
struct BestCase {
    const char* name;
    Needs condition;
    void (*make)(const ScratchFolder& root);
    int lamps;
    void (*whileScoreShown)(const ScratchFolder& root);
    const char* captionAtStart;
    const char* captionAfter;
    std::optional<std::pair<const char*, const char*>> told;   // the file named and the reason
    FileContents after;
    const char* captionAfterRestart;
};

void PrintTo(const BestCase& c, std::ostream* out) { *out << c.name; }

class BestScore : public ::testing::TestWithParam<BestCase> {};

// A better score lands in the file a link names, in a file of another editor with its mark and
// line endings, beside a copy in a folder it cannot write, or stays below a better one another
// copy stored; where it cannot be saved, the file stays as it was and the player is told why.
TEST_P(BestScore, IsKeptOrThePlayerIsTold)
{
    const BestCase& c = GetParam();
    PICORAN_REQUIRE(c.condition);
    const CaseFolder root(c.condition, c.make);
    ASSERT_FALSE(root.Path().empty());
    const Variable config("XDG_CONFIG_HOME", root.File("config"));

    auto run = std::make_unique<GameRun>(root);
    EXPECT_EQ(run->Caption(), c.captionAtStart);
    const std::vector<std::string> told = run->EndGame(c.lamps, [&] {
        if (c.whileScoreShown)
            c.whileScoreShown(root);
    });
    EXPECT_EQ(run->Caption(), c.captionAfter);
    EXPECT_EQ(Str(run->Board().BestScore) + " pt", c.captionAfter);
    if (c.told) {
        ASSERT_EQ(told.size(), 1u);
        const std::string said = NotSaved + root.File(c.told->first) + ": " + c.told->second + ".";
        EXPECT_EQ(told[0].substr(0, said.size()), said);
    } else {
        EXPECT_EQ(told, std::vector<std::string>{});
    }
    run.reset();

    ExpectEntriesKept(root.Before, Entries(root));
    ExpectFiles(root, c.after);
    // The restart meets the files as the player left them, not as the checks read them.
    for (const auto& [name, entry] : root.Before)
        if (!S_ISLNK(entry.first))
            chmod(root.File(name).c_str(), entry.first & 07777);
    EXPECT_EQ(GameRun(root).Caption(), c.captionAfterRestart);
}

const std::vector<BestCase> BestCases = {
    {"LinkBeside", Needs::Nothing,
     [](const ScratchFolder& r) { Put(r, "game/settings.ini", Best30); Link(r, "game/picoran.ini", "settings.ini"); },
     4, nullptr, " 30 pt", " 40 pt", std::nullopt, {{"game/settings.ini", "[INFORMATION]\nHiScore=40\n"}}, " 40 pt"},
    {"LinkIntoAnotherFolder", Needs::Nothing,
     [](const ScratchFolder& r) {
         Put(r, "dotfiles/picoran.ini", "[INFORMATION]\r\nHiScore=30\r\n");
         Link(r, "game/picoran.ini", "../dotfiles/picoran.ini");
     },
     4, nullptr, " 30 pt", " 40 pt", std::nullopt, {{"dotfiles/picoran.ini", "[INFORMATION]\r\nHiScore=40\r\n"}},
     " 40 pt"},
    {"DanglingLink", Needs::Nothing,
     [](const ScratchFolder& r) { Link(r, "game/picoran.ini", "../dotfiles/picoran.ini"); },
     3, nullptr, " 0 pt", " 30 pt", std::nullopt, {{"dotfiles/picoran.ini", Best30}}, " 30 pt"},
    {"ReadOnlyFile", Needs::Nothing,
     [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Best30); Mode(r, "game/picoran.ini", 0444); },
     4, nullptr, " 30 pt", " 40 pt", std::make_pair("game/picoran.ini", "the file is read-only"),
     {{"game/picoran.ini", Best30}}, " 30 pt"},
    {"LargerThan16MB", Needs::Nothing, [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Large); },
     3, nullptr, " 0 pt", " 30 pt", std::make_pair("game/picoran.ini", "the file is larger than 16 MB"),
     {{"game/picoran.ini", Large}}, " 0 pt"},
    {"ByteOrderMark", Needs::Nothing,
     [](const ScratchFolder& r) { Put(r, "game/picoran.ini", "\xEF\xBB\xBF[INFORMATION]\r\nHiScore=30\r\n"); },
     4, nullptr, " 30 pt", " 40 pt", std::nullopt,
     {{"game/picoran.ini", "\xEF\xBB\xBF[INFORMATION]\r\nHiScore=40\r\n"}}, " 40 pt"},
    {"CrOnlyLineEndings", Needs::Nothing,
     [](const ScratchFolder& r) { Put(r, "game/picoran.ini", "[Other]\rx=1\r[INFORMATION]\rHiScore=30\r"); },
     4, nullptr, " 30 pt", " 40 pt", std::nullopt,
     {{"game/picoran.ini", "[Other]\rx=1\r[INFORMATION]\rHiScore=40\r"}}, " 40 pt"},
    {"AnotherCopyStoredABetterScore", Needs::Nothing,
     [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Best30); },
     4, [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Other50); },
     " 30 pt", " 50 pt", std::nullopt, {{"game/picoran.ini", Other50}}, " 50 pt"},
    {"AnotherCopyStoredALesserScore", Needs::Nothing,
     [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Best30); },
     4, [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Other35); },
     " 30 pt", " 40 pt", std::nullopt, {{"game/picoran.ini", "[INFORMATION]\nHiScore=40\n; by another copy\n"}},
     " 40 pt"},
    {"OnTheDiskWhileTheScoreIsShown", Needs::Nothing,
     [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Best30); },
     4, [](const ScratchFolder& r) { EXPECT_EQ(ReadWhole(r.File("game/picoran.ini")), "[INFORMATION]\nHiScore=40\n"); },
     " 30 pt", " 40 pt", std::nullopt, {{"game/picoran.ini", "[INFORMATION]\nHiScore=40\n"}}, " 40 pt"},
    {"UnreadableFile", Needs::Unprivileged,
     [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Best30); Mode(r, "game/picoran.ini", 0); },
     3, nullptr, " 0 pt", " 30 pt", std::make_pair("game/picoran.ini", "permission denied"),
     {{"game/picoran.ini", Best30}}, " 0 pt"},
    {"ReadOnlyFolderWithoutTheConfigurationFile", Needs::Unprivileged,
     [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Best70); Mode(r, "game", 0555); },
     8, nullptr, " 70 pt", " 80 pt", std::nullopt,
     {{"game/picoran.ini", Best70}, {"config/picoran/picoran.ini", "[INFORMATION]\nHiScore=80\n"}}, " 80 pt"},
    {"ReadOnlyFolderWithTheConfigurationFile", Needs::Unprivileged,
     [](const ScratchFolder& r) {
         Put(r, "game/picoran.ini", Best70);
         Mode(r, "game", 0555);
         std::filesystem::create_directory(r.File("config/picoran"));
         Put(r, "config/picoran/picoran.ini", "[INFORMATION]\nHiScore=20\n");
     },
     3, nullptr, " 20 pt", " 30 pt", std::nullopt,
     {{"game/picoran.ini", Best70}, {"config/picoran/picoran.ini", Best30}}, " 30 pt"},
    // A folder others may write is not the player's: another user could plant a link there that
    // makes the save rewrite any file the player can write. The best score goes to the
    // configuration folder, and what another user put in the folder is not read.
    {"FolderOthersCanWrite", Needs::Nothing,
     [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Best70); Mode(r, "game", 0777); },
     8, nullptr, " 70 pt", " 80 pt", std::nullopt,
     {{"game/picoran.ini", Best70}, {"config/picoran/picoran.ini", "[INFORMATION]\nHiScore=80\n"}}, " 80 pt"},
    {"FolderOpenToItsGroup", Needs::Nothing,
     [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Best70); Mode(r, "game", 0775); },
     8, nullptr, " 70 pt", " 80 pt", std::nullopt,
     {{"game/picoran.ini", Best70}, {"config/picoran/picoran.ini", "[INFORMATION]\nHiScore=80\n"}}, " 80 pt"},
    {"FolderInsideAFolderOthersCanWrite", Needs::Nothing,
     [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Best70); Mode(r, ".", 0777); },
     8, nullptr, " 70 pt", " 80 pt", std::nullopt,
     {{"game/picoran.ini", Best70}, {"config/picoran/picoran.ini", "[INFORMATION]\nHiScore=80\n"}}, " 80 pt"},
    {"LinkOfAnotherUserInASharedFolder", Needs::AnotherUser,
     [](const ScratchFolder& r) {
         Put(r, "dotfiles/notes.txt", "the player's own\n");
         Mode(r, "game", 01777);
         Link(r, "game/picoran.ini", "../dotfiles/notes.txt");
         GiveAway(r, "game/picoran.ini");
     },
     3, nullptr, " 0 pt", " 30 pt", std::nullopt,
     {{"dotfiles/notes.txt", "the player's own\n"}, {"config/picoran/picoran.ini", Best30}}, " 30 pt"},
    {"FileOfAnotherUserInASharedFolder", Needs::AnotherUser,
     [](const ScratchFolder& r) {
         Put(r, "game/picoran.ini", Best70);
         Mode(r, "game", 01777);
         GiveAway(r, "game/picoran.ini");
     },
     3, nullptr, " 0 pt", " 30 pt", std::nullopt,
     {{"game/picoran.ini", Best70}, {"config/picoran/picoran.ini", Best30}}, " 30 pt"},
    {"LinkOfAnotherUser", Needs::AnotherUser,
     [](const ScratchFolder& r) {
         Put(r, "dotfiles/notes.txt", "the player's own\n");
         Link(r, "game/picoran.ini", "../dotfiles/notes.txt");
         GiveAway(r, "game/picoran.ini");
     },
     3, nullptr, " 0 pt", " 30 pt", std::make_pair("game/picoran.ini", "it is a link another user made"),
     {{"dotfiles/notes.txt", "the player's own\n"}, {"config/picoran/picoran.ini", std::nullopt}}, " 0 pt"},
    {"FullDisk", Needs::SmallDisk, [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Best30); },
     4, nullptr, " 30 pt", " 40 pt", std::make_pair("game/picoran.ini", "the disk is full"),
     {{"game/picoran.ini", Best30}}, " 30 pt"},
};

INSTANTIATE_TEST_SUITE_P(Anyone, BestScore, ::testing::ValuesIn(Needing(BestCases, Needs::Nothing)), CaseName);
INSTANTIATE_TEST_SUITE_P(Unprivileged, BestScore, ::testing::ValuesIn(Needing(BestCases, Needs::Unprivileged)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(AnotherUser, BestScore, ::testing::ValuesIn(Needing(BestCases, Needs::AnotherUser)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(SmallDisk, BestScore, ::testing::ValuesIn(Needing(BestCases, Needs::SmallDisk)),
                         CaseName);

// A save that keeps failing is told once, every failure goes to stderr, each save is tried
// again, and after one succeeds the next failure is told again.
TEST(BestScoreFailures, AreToldOnceUntilASaveSucceeds)
{
    const CaseFolder root(Needs::Nothing, [](const ScratchFolder& r) {
        Put(r, "game/picoran.ini", Best30);
        Mode(r, "game/picoran.ini", 0444);
    });
    const Variable config("XDG_CONFIG_HOME", root.File("config"));
    const std::string line = NotSaved + root.File("game/picoran.ini") + ": the file is read-only.";

    GameRun run(root);
    ::testing::internal::CaptureStderr();
    const std::vector<std::string> first = run.EndGame(4);
    const std::vector<std::string> second = run.EndGame(5);
    Mode(root, "game/picoran.ini", 0644);
    const std::vector<std::string> saved = run.EndGame(6);
    const std::string afterSave = ReadWhole(root.File("game/picoran.ini"));
    Mode(root, "game/picoran.ini", 0444);
    const std::vector<std::string> again = run.EndGame(7);
    const std::string errors = ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].substr(0, line.size()), line);
    EXPECT_EQ(second, std::vector<std::string>{});
    EXPECT_EQ(saved, std::vector<std::string>{});
    EXPECT_EQ(afterSave, "[INFORMATION]\nHiScore=60\n");
    EXPECT_EQ(again, first);
    EXPECT_EQ(ReadWhole(root.File("game/picoran.ini")), afterSave);
    EXPECT_EQ(run.Caption(), " 70 pt");

    size_t lines = 0;
    for (size_t at = errors.find("picoran: " + line); at != std::string::npos;
         at = errors.find("picoran: " + line, at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u) << errors;
}

} // namespace
