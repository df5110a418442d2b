// The INI profile functions where only a POSIX system sets the scene: named pipes, permission
// bits, a file-size limit, symbolic links, a full disk, and writers that are processes of
// their own or were killed.
#include "settings_files.h"
#include "settings_posix.h"
#include "system.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace settings_test;

namespace {

class Profile : public ProfileFile {};

// A named pipe reads as empty without waiting for a writer, and a write leaves it a pipe.
TEST_F(Profile, NamedPipeReadsEmptyAndIsNotReplaced)
{
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    EXPECT_EQ(ReadValue(path, "INFORMATION", "HiScore"), "");
    EXPECT_FALSE(WriteValue(path, "INFORMATION", "HiScore", "50"));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A file we may not read reads as empty and is not replaced.
TEST_F(Profile, FileWithoutReadPermission)
{
    PICORAN_REQUIRE(Needs::Unprivileged);
    WriteWhole(path, "[INFORMATION]\nHiScore=120\n");
    chmod(path.c_str(), 0200);
    EXPECT_EQ(ReadValue(path, "INFORMATION", "HiScore"), "");
    EXPECT_FALSE(WriteValue(path, "INFORMATION", "HiScore", "50"));
    chmod(path.c_str(), 0600);
    EXPECT_EQ(ReadWhole(path), "[INFORMATION]\nHiScore=120\n");
}

// A write into a folder without write access fails and leaves the old file as it was.
TEST_F(Profile, FolderWithoutWriteAccess)
{
    PICORAN_REQUIRE(Needs::Unprivileged);
    WriteWhole(path, "[INFORMATION]\nHiScore=120\n");
    chmod(folder.Path().c_str(), 0500);
    EXPECT_FALSE(WriteValue(path, "INFORMATION", "HiScore", "50"));
    chmod(folder.Path().c_str(), 0700);
    EXPECT_EQ(ReadWhole(path), "[INFORMATION]\nHiScore=120\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

// A write that runs out of room (here a file-size limit, which also holds for root) fails,
// leaves the old file whole and leaves no temporary file behind.
TEST_F(Profile, FullDiskKeepsTheOldFile)
{
    const std::string before = "[INFORMATION]\nHiScore=120\nPad=" + std::string(3000, 'p') + "\n";
    WriteWhole(path, before);
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = WriteValue(path, "INFORMATION", "HiScore", "50");
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadWhole(path), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

// A write keeps the old file's permission bits; a new file gets those of any new file.
TEST_F(Profile, KeepsPermissionBits)
{
    WriteWhole(path, "[INFORMATION]\nHiScore=120\n");
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(WriteValue(path, "INFORMATION", "HiScore", "50"));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    const mode_t mask = umask(022);
    const std::string fresh = folder.File("fresh.ini");
    ASSERT_TRUE(WriteValue(fresh, "INFORMATION", "HiScore", "50"));
    umask(mask);
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// A write clears the temporary files that killed writers left behind, and nothing else.
TEST_F(Profile, RemovesLeftoversOfKilledWriters)
{
    // A process id that is surely not running: a child that has already been reaped.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    int status = 0;
    waitpid(gone, &status, 0);

    const std::string dead = "picoran.ini.tmp-" + std::to_string(gone) + "-abcDEF";
    const std::string live = "picoran.ini.tmp-" + std::to_string(getppid()) + "-abcDEF";
    const std::string own = "picoran.ini.tmp-" + std::to_string(getpid()) + "-abcDEF";
    const std::vector<std::string> kept = {live, own, "other.ini.tmp-" + std::to_string(gone) + "-abcDEF",
                                           "picoran.ini.tmp-" + std::to_string(gone) + "-abc",
                                           "picoran.ini.tmp-x" + std::to_string(gone) + "-abcDEF", "notes.txt"};
    WriteWhole(folder.File(dead), "half a file");
    for (const std::string& name : kept)
        WriteWhole(folder.File(name), "keep");
    ASSERT_TRUE(WriteValue(path, "INFORMATION", "HiScore", "50"));
    EXPECT_FALSE(std::filesystem::exists(folder.File(dead)));
    for (const std::string& name : kept)
        EXPECT_TRUE(std::filesystem::exists(folder.File(name))) << name;
}

// A temporary file beside the settings file at start-up, as a writer left it: the writer's
// process there or gone, the file new or old, and held or not by the lock a writer keeps on
// its file until its rename (a writer of another process namespace, whose id we cannot see).
struct LeftoverCase {
    const char* name;
    bool writerRunning;
    bool old;
    bool locked;
    bool removed;
};

void PrintTo(const LeftoverCase& c, std::ostream* out) { *out << c.name; }

const LeftoverCase LeftoverCases[] = {
    {"KilledWriter", false, false, false, true},
    {"KilledWriterLongAgo", false, true, false, true},
    {"WriterAtWork", true, false, false, false},
    {"WriterAtWorkLocked", true, false, true, false},
    {"LockedByAWriterWeCannotSee", false, false, true, false},
    {"LockedLongByAWriterWeCannotSee", false, true, true, false},
    // The id is another process's by now.
    {"OldAndUnlockedUnderAnIdTakenAgain", true, true, false, true},
};

class StartUpLeftovers : public ::testing::TestWithParam<LeftoverCase> {};

// At start-up, a game clears what a writer killed halfway left beside its settings file (or
// beside the file its link names), and never a file a writer may still be writing.
TEST_P(StartUpLeftovers, AreClearedUnlessAWriterMayBeAtWork)
{
    const LeftoverCase& c = GetParam();
    // A process id that is surely not running: a child that has already been reaped.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    int status = 0;
    waitpid(gone, &status, 0);

    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "through a link" : "plain file");
        ScratchFolder root;
        std::filesystem::create_directory(root.Path() / "game");
        std::filesystem::create_directory(root.Path() / "dotfiles");
        const std::string beside = linked ? "dotfiles/" : "game/";
        Put(root, beside + "picoran.ini", "[INFORMATION]\nHiScore=30\n");
        if (linked)
            Link(root, "game/picoran.ini", "../dotfiles/picoran.ini");
        const std::string name = beside + "picoran.ini.tmp-" + std::to_string(c.writerRunning ? getppid() : gone) + "-abcDEF";
        Put(root, name, "[INFORMATION]\nHi");
        if (c.old) {
            const timespec twoMinutesAgo[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, root.File(name).c_str(), twoMinutesAgo, 0), 0);
        }
        const int writer = c.locked ? open(root.File(name).c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (c.locked) {
            ASSERT_EQ(flock(writer, LOCK_EX), 0);
        }
        rt::ClearUnfinishedWrites(root.File("game/picoran.ini"));
        if (writer >= 0)
            close(writer);
        EXPECT_EQ(std::filesystem::exists(root.File(name)), !c.removed);
        EXPECT_EQ(ReadWhole(root.File(beside + "picoran.ini")), "[INFORMATION]\nHiScore=30\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartUpLeftovers, ::testing::ValuesIn(LeftoverCases), CaseName);

// The home folder, and with it the configuration folder, is the user database's when HOME is
// unset, empty or relative, as for a program started by a service that gives it none.
TEST(ConfigFolder, TakesTheHomeFromTheUserDatabase)
{
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    const std::string home = account->pw_dir;
    const struct {
        std::optional<std::string> value;
        std::string folder;
    } cases[] = {
        {std::nullopt, home + "/.config"},
        {"", home + "/.config"},
        {"relative/home", home + "/.config"},
        {"/somewhere/else", "/somewhere/else/.config"},
    };
    const Variable config("XDG_CONFIG_HOME", std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        const Variable variable("HOME", c.value);
        EXPECT_EQ(UserConfigFolder(), c.folder);
    }
}

// ---------------------------------------------------------------------------------------------
// Where the file lies: links, permissions, a full disk
// ---------------------------------------------------------------------------------------------

const std::string Best120 = "[INFORMATION]\nHiScore=120\n";
const std::string Best50 = "[INFORMATION]\nHiScore=50\n";

// The settings file "game/picoran.ini" of a case's folders, made by make; a write of
// INFORMATION/HiScore=50 to it, what the write reports, what lies where afterwards, and what a
// read gives then.
struct PlaceCase {
    const char* name;
    Needs condition;
    void (*make)(const ScratchFolder& root);
    bool written;
    const char* failedPath;               // the file the failure names, relative
    const char* reason;
    FileContents after;
    const char* read;
};

void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.name; }

class SettingsPlace : public ::testing::TestWithParam<PlaceCase> {};

// A write through a link replaces the link's final target and leaves the link as it was; a
// write that must not or cannot replace the file (read-only, unreadable, too large, a folder
// we may not write, a full disk) leaves every byte, link and mode as it was, leaves no
// temporary file, and names the file and the reason.
TEST_P(SettingsPlace, WritesThroughLinksOrSaysWhyNot)
{
    const PlaceCase& c = GetParam();
    PICORAN_REQUIRE(c.condition);
    const CaseFolder root(c.condition, c.make);
    ASSERT_FALSE(root.Path().empty());
    const std::string settings = root.File("game/picoran.ini");

    EXPECT_EQ(WriteValue(settings, "INFORMATION", "HiScore", "50"), c.written);
    const ProfileError error = LastProfileError();
    EXPECT_EQ(error.Path, c.written ? "" : root.File(c.failedPath));
    EXPECT_EQ(error.Reason, c.written ? "" : c.reason);
    EXPECT_EQ(ReadValue(settings, "INFORMATION", "HiScore"), c.read);

    ExpectEntriesKept(root.Before, Entries(root));
    ExpectFiles(root, c.after);
}

const std::string Large = Best120 + std::string(20 << 20, 'p');

const std::vector<PlaceCase> PlaceCases = {
    {"LinkBeside", Needs::Nothing,
     [](const ScratchFolder& r) { Put(r, "game/settings.ini", Best120); Link(r, "game/picoran.ini", "settings.ini"); },
     true, "", "", {{"game/settings.ini", Best50}}, "50"},
    {"LinkIntoAnotherFolder", Needs::Nothing,
     [](const ScratchFolder& r) {
         Put(r, "dotfiles/picoran.ini", "; mine\r\n[INFORMATION]\r\nHiScore=120\r\n");
         Link(r, "game/picoran.ini", "../dotfiles/picoran.ini");
     },
     true, "", "", {{"dotfiles/picoran.ini", "; mine\r\n[INFORMATION]\r\nHiScore=50\r\n"}}, "50"},
    {"AbsoluteLink", Needs::Nothing,
     [](const ScratchFolder& r) { Put(r, "dotfiles/picoran.ini", Best120); Link(r, "game/picoran.ini", r.File("dotfiles/picoran.ini")); },
     true, "", "", {{"dotfiles/picoran.ini", Best50}}, "50"},
    {"ChainOfLinks", Needs::Nothing,
     [](const ScratchFolder& r) {
         Put(r, "dotfiles/real.ini", Best120);
         Link(r, "dotfiles/link.ini", "real.ini");
         Link(r, "game/picoran.ini", "../dotfiles/link.ini");
     },
     true, "", "", {{"dotfiles/real.ini", Best50}}, "50"},
    {"DanglingLinkHasItsTargetMade", Needs::Nothing,
     [](const ScratchFolder& r) { Link(r, "game/picoran.ini", "../dotfiles/picoran.ini"); },
     true, "", "", {{"dotfiles/picoran.ini", Best50}}, "50"},
    {"DanglingLinkIntoAMissingFolder", Needs::Nothing,
     [](const ScratchFolder& r) { Link(r, "game/picoran.ini", "../nowhere/picoran.ini"); },
     false, "game/../nowhere/picoran.ini", "the folder does not exist", {{"nowhere", std::nullopt}}, ""},
    {"LinksInALoop", Needs::Nothing,
     [](const ScratchFolder& r) { Link(r, "game/picoran.ini", "loop.ini"); Link(r, "game/loop.ini", "picoran.ini"); },
     false, "game/picoran.ini", "its links lead round in a circle", {}, ""},
    {"ReadOnlyFile", Needs::Nothing,
     [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Best120); Mode(r, "game/picoran.ini", 0444); },
     false, "game/picoran.ini", "the file is read-only", {{"game/picoran.ini", Best120}}, "120"},
    {"ReadOnlyTargetOfALink", Needs::Nothing,
     [](const ScratchFolder& r) {
         Put(r, "dotfiles/picoran.ini", Best120);
         Mode(r, "dotfiles/picoran.ini", 0400);
         Link(r, "game/picoran.ini", "../dotfiles/picoran.ini");
     },
     false, "dotfiles/picoran.ini", "the file is read-only", {{"dotfiles/picoran.ini", Best120}}, "120"},
    {"LargerThan16MB", Needs::Nothing, [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Large); },
     false, "game/picoran.ini", "the file is larger than 16 MB", {{"game/picoran.ini", Large}}, ""},
    {"FolderInPlaceOfTheFile", Needs::Nothing,
     [](const ScratchFolder& r) { std::filesystem::create_directory(r.File("game/picoran.ini")); },
     false, "game/picoran.ini", "it is a folder, not a file", {}, ""},
    {"UnreadableFile", Needs::Unprivileged,
     [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Best120); Mode(r, "game/picoran.ini", 0); },
     false, "game/picoran.ini", "permission denied", {{"game/picoran.ini", Best120}}, ""},
    {"FolderWithoutWriteAccess", Needs::Unprivileged,
     [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Best120); Mode(r, "game", 0555); },
     false, "game/picoran.ini", "permission denied", {{"game/picoran.ini", Best120}}, "120"},
    {"LinkIntoAFolderWithoutWriteAccess", Needs::Unprivileged,
     [](const ScratchFolder& r) {
         Put(r, "dotfiles/picoran.ini", Best120);
         Mode(r, "dotfiles", 0555);
         Link(r, "game/picoran.ini", "../dotfiles/picoran.ini");
     },
     false, "dotfiles/picoran.ini", "permission denied", {{"dotfiles/picoran.ini", Best120}}, "120"},
    {"FullDisk", Needs::SmallDisk, [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Best120); },
     false, "game/picoran.ini", "the disk is full", {{"game/picoran.ini", Best120}}, "120"},
    {"FullDiskBehindALink", Needs::SmallDisk,
     [](const ScratchFolder& r) {
         Put(r, "dotfiles/picoran.ini", Best120);
         Link(r, "game/picoran.ini", "../dotfiles/picoran.ini");
     },
     false, "dotfiles/picoran.ini", "the disk is full", {{"dotfiles/picoran.ini", Best120}}, "120"},
};

INSTANTIATE_TEST_SUITE_P(Anyone, SettingsPlace, ::testing::ValuesIn(Needing(PlaceCases, Needs::Nothing)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Unprivileged, SettingsPlace,
                         ::testing::ValuesIn(Needing(PlaceCases, Needs::Unprivileged)), CaseName);
INSTANTIATE_TEST_SUITE_P(SmallDisk, SettingsPlace, ::testing::ValuesIn(Needing(PlaceCases, Needs::SmallDisk)),
                         CaseName);

// Writers of different keys in one file, at the same time, never lose each other's lines.
TEST_F(Profile, ConcurrentWritersKeepEachOthersLines)
{
    constexpr int Writers = 4;
    constexpr int WritesEach = 40;
    WriteWhole(path, Best120);
    std::vector<pid_t> children;
    for (int w = 0; w < Writers; ++w) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::string key = "Writer" + std::to_string(w);
            for (int n = 1; n <= WritesEach; ++n)
                if (!WriteValue(path, "INFORMATION", key.c_str(), std::to_string(n).c_str()))
                    _exit(3);
            _exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (int w = 0; w < Writers; ++w)
        EXPECT_EQ(ReadValue(path, "INFORMATION", ("Writer" + std::to_string(w)).c_str()),
                  std::to_string(WritesEach))
            << ReadWhole(path);
    EXPECT_EQ(ReadValue(path, "INFORMATION", "HiScore"), "120");
}

} // namespace
