// One game per settings file: the claim the system keeps for it.
#include "scratch.h"
#include "system.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using State = rt::GameClaim::State;
namespace fs = std::filesystem;

std::string Folder(const char* name)
{
    const auto folder = fs::temp_directory_path() / ("picoran-claim-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(folder);
    return folder.string();
}

bool Readable(intptr_t handle)
{
    pollfd watched{static_cast<int>(handle), POLLIN, 0};
    return poll(&watched, 1, 0) == 1;
}

using test_support::Variable;

// The lock files of claims in a folder.
int LockFiles(const std::string& folder)
{
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        count += entry.path().extension() == ".lock";
    return count;
}

// The first claim of a settings file is granted; a second one for the same file, also reached
// through another way to its folder, is refused and asks the holder to come forward; another
// file may be claimed beside it; once the holder has gone the file can be claimed again.
TEST(GameClaimTest, OneHolderPerSettingsFile)
{
    const std::string folder = Folder("one"), other = Folder("other");
    const std::string link = folder + "-link";
    fs::remove(link);
    fs::create_directory_symlink(folder, link);
    {
        rt::GameClaim first(folder + "/picoran.ini");
        ASSERT_EQ(first.Claimed(), State::Ours);
        EXPECT_FALSE(Readable(first.RequestHandle()));
        EXPECT_FALSE(first.TakeRequests());

        for (const std::string& key : {folder + "/picoran.ini", link + "/picoran.ini",
                                       folder + "/./picoran.ini"}) {
            SCOPED_TRACE(key);
            rt::GameClaim second(key);
            EXPECT_EQ(second.Claimed(), State::HeldElsewhere);
            EXPECT_EQ(second.RequestHandle(), -1);
            EXPECT_TRUE(Readable(first.RequestHandle()));
            EXPECT_TRUE(first.TakeRequests());
            EXPECT_FALSE(first.TakeRequests());
        }

        rt::GameClaim beside(other + "/picoran.ini");
        EXPECT_EQ(beside.Claimed(), State::Ours);
        rt::GameClaim otherName(folder + "/picoran2.ini");
        EXPECT_EQ(otherName.Claimed(), State::Ours);
    }
    rt::GameClaim again(folder + "/picoran.ini");
    EXPECT_EQ(again.Claimed(), State::Ours);
    fs::remove(link);
    fs::remove_all(folder);
    fs::remove_all(other);
}

// Of many processes that claim one settings file at the same instant, exactly one holds it and
// every other one is told that it is held.
TEST(GameClaimTest, ManyAtOnceMakeOneHolder)
{
    constexpr int Starts = 16;
    const std::string folder = Folder("together"), key = folder + "/picoran.ini";
    int gate[2], tried[2], done[2];
    ASSERT_EQ(pipe(gate), 0);
    ASSERT_EQ(pipe(tried), 0);
    ASSERT_EQ(pipe(done), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < Starts; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            char byte;
            close(gate[1]);
            close(tried[0]);
            close(done[1]);
            (void)!read(gate[0], &byte, 1);
            rt::GameClaim claim(key);
            (void)!write(tried[1], "t", 1);
            // Held until every start has tried.
            (void)!read(done[0], &byte, 1);
            _exit(static_cast<int>(claim.Claimed()));
        }
        children.push_back(child);
    }
    close(gate[0]);
    close(tried[1]);
    close(done[0]);
    close(gate[1]);                       // every child goes at once
    char byte;
    for (int i = 0; i < Starts; ++i)
        ASSERT_EQ(read(tried[0], &byte, 1), 1);
    close(tried[0]);
    close(done[1]);
    int held = 0, refused = 0;
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const auto state = static_cast<State>(WEXITSTATUS(status));
        held += state == State::Ours;
        refused += state == State::HeldElsewhere;
    }
    EXPECT_EQ(held, 1);
    EXPECT_EQ(refused, Starts - 1);
    fs::remove_all(folder);
}

// A holder that does not listen for a while (asleep, stopped, flooded) still refuses every
// later claim, however many come; and it takes only a few of the waiting requests at a time,
// so that a flood of them leaves its event loop its turns.
TEST(GameClaimTest, BusyHolderRefusesAllAndTakesAFewAtATime)
{
    const std::string folder = Folder("busy"), key = folder + "/picoran.ini";
    rt::GameClaim holder(key);
    ASSERT_EQ(holder.Claimed(), State::Ours);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(rt::GameClaim(key).Claimed(), State::HeldElsewhere) << "start " << i;
    int turns = 0;
    while (Readable(holder.RequestHandle())) {
        EXPECT_TRUE(holder.TakeRequests());
        ++turns;
        ASSERT_LT(turns, 100);
    }
    EXPECT_GT(turns, 2) << "took every waiting request at once";
    EXPECT_FALSE(holder.TakeRequests());
    fs::remove_all(folder);
}

// Where the claims of a user live: the session's runtime folder only when it is a folder of
// the user's own that nobody else may enter, else a folder the game makes for the user in the
// temporary folder, and when another user has taken that one, one in the user's cache folder.
// Every start of the same user and key meets the same holder wherever the claim lives.
struct FolderCase {
    const char* name;
    void (*make)(const std::string& root);    // prepares root/runtime, root/tmp, root/cache
    const char* used;                         // where the lock is, below root
    bool needsRoot;                           // a folder of another user is made with chown
    const char* runtime = "runtime";          // $XDG_RUNTIME_DIR and $TMPDIR, below root
    const char* temporary = "tmp";
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

uid_t Nobody()
{
    const passwd* account = getpwnam("nobody");
    return account ? account->pw_uid : 65534;
}

std::string OwnTemp(const std::string& root) { return root + "/tmp/picoran-" + std::to_string(getuid()); }

const FolderCase FolderCases[] = {
    {"RuntimeFolder", [](const std::string& r) { chmod((r + "/runtime").c_str(), 0700); }, "runtime", false},
    {"RuntimeFolderOpenToOthers", [](const std::string& r) { chmod((r + "/runtime").c_str(), 0755); },
     "tmp/picoran-", false},
    {"RuntimeFolderALink",
     [](const std::string& r) {
         fs::rename(r + "/runtime", r + "/real");
         chmod((r + "/real").c_str(), 0700);
         fs::create_directory_symlink(r + "/real", r + "/runtime");
     },
     "tmp/picoran-", false},
    {"RuntimeFolderOfAnotherUser",
     [](const std::string& r) {
         chmod((r + "/runtime").c_str(), 0700);
         (void)!chown((r + "/runtime").c_str(), Nobody(), static_cast<gid_t>(-1));
     },
     "tmp/picoran-", true},
    {"TemporaryFolderTakenByAnotherUser",
     [](const std::string& r) {
         fs::remove_all(r + "/runtime");
         fs::create_directory(OwnTemp(r));
         chmod(OwnTemp(r).c_str(), 0777);
         (void)!chown(OwnTemp(r).c_str(), Nobody(), static_cast<gid_t>(-1));
     },
     "cache/picoran", true},
    {"TemporaryFolderOpenToOthers",
     [](const std::string& r) {
         fs::remove_all(r + "/runtime");
         fs::create_directory(OwnTemp(r));
         chmod(OwnTemp(r).c_str(), 0777);
     },
     "cache/picoran", false},
    // Open to its group alone is open to others all the same.
    {"RuntimeFolderOpenToItsGroup", [](const std::string& r) { chmod((r + "/runtime").c_str(), 0750); },
     "tmp/picoran-", false},
    {"RuntimeFolderWritableByItsGroup", [](const std::string& r) { chmod((r + "/runtime").c_str(), 0770); },
     "tmp/picoran-", false},
    {"TemporaryFolderOpenToItsGroup",
     [](const std::string& r) {
         fs::remove_all(r + "/runtime");
         fs::create_directory(OwnTemp(r));
         chmod(OwnTemp(r).c_str(), 0750);
     },
     "cache/picoran", false},
    {"TemporaryFolderWritableByItsGroup",
     [](const std::string& r) {
         fs::remove_all(r + "/runtime");
         fs::create_directory(OwnTemp(r));
         chmod(OwnTemp(r).c_str(), 0770);
     },
     "cache/picoran", false},
    // A folder is only as safe as the folders above it: where another user may move things,
    // ours could be moved away and another put in its place.
    {"RuntimeFolderBelowAGroupFolder",
     [](const std::string& r) {
         fs::create_directories(r + "/group/runtime");
         chmod((r + "/group/runtime").c_str(), 0700);
         chmod((r + "/group").c_str(), 0770);
     },
     "tmp/picoran-", false, "group/runtime"},
    {"TemporaryFolderBelowAnOpenFolder",
     [](const std::string& r) {
         fs::remove_all(r + "/runtime");
         fs::create_directories(r + "/open/tmp");
         chmod((r + "/open/tmp").c_str(), 01777);
         chmod((r + "/open").c_str(), 0777);
     },
     "cache/picoran", false, "runtime", "open/tmp"},
    {"TemporaryFolderBelowAnotherUsers",
     [](const std::string& r) {
         fs::remove_all(r + "/runtime");
         fs::create_directories(r + "/theirs/tmp");
         chmod((r + "/theirs/tmp").c_str(), 01777);
         (void)!chown((r + "/theirs").c_str(), Nobody(), static_cast<gid_t>(-1));
     },
     "cache/picoran", true, "runtime", "theirs/tmp"},
    {"TemporaryFolderLinkedIntoAnOpen",
     [](const std::string& r) {
         fs::remove_all(r + "/runtime");
         fs::create_directories(r + "/open/tmp");
         chmod((r + "/open/tmp").c_str(), 01777);
         chmod((r + "/open").c_str(), 0777);
         fs::create_directory_symlink(r + "/open/tmp", r + "/linked");
     },
     "cache/picoran", false, "runtime", "linked"},
};

class ClaimFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ClaimFolder, IsTheUsersOwn)
{
    const FolderCase& c = GetParam();
    if (c.needsRoot && getuid() != 0)
        GTEST_SKIP() << "a folder of another user is made as root";
    const std::string root = Folder(c.name);
    fs::remove_all(root);
    for (const char* name : {"runtime", "tmp", "game"})
        fs::create_directories(root + "/" + name);
    chmod((root + "/tmp").c_str(), 01777);
    c.make(root);
    const Variable runtime("XDG_RUNTIME_DIR", root + "/" + c.runtime);
    const Variable temporary("TMPDIR", root + "/" + c.temporary);
    const Variable cache("XDG_CACHE_HOME", root + "/cache");
    std::string used = root + "/" + c.used;
    if (used.back() == '-') {
        used = root + "/" + c.temporary + "/picoran-";
        used += std::to_string(getuid());
        // A session that was not told its runtime folder still finds the one the system keeps.
        const std::string kept = "/run/user/" + std::to_string(getuid());
        struct stat info {};
        if (lstat(kept.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
            (info.st_mode & 07777) == 0700)
            used = kept;
    }
    {
        rt::GameClaim first(root + "/game/picoran.ini");
        ASSERT_EQ(first.Claimed(), State::Ours);
        EXPECT_EQ(LockFiles(used), 1) << "no lock in " << used;
        struct stat info {};
        ASSERT_EQ(lstat(used.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, getuid());
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        rt::GameClaim second(root + "/game/picoran.ini");
        EXPECT_EQ(second.Claimed(), State::HeldElsewhere);
        EXPECT_TRUE(first.TakeRequests());
    }
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClaimFolder, ::testing::ValuesIn(FolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One settings file, one game, whatever path reaches it and whether or not the file or its
// folder exists yet: two starts that name it differently meet the same holder, also when the
// file is made, or replaced by a save, between them.
struct SameFileCase {
    const char* name;
    void (*make)(const std::string& root);
    const char* first;                        // the path the first start names, below root
    void (*between)(const std::string& root); // what happens before the second start
    const char* second;
};

void PrintTo(const SameFileCase& c, std::ostream* out) { *out << c.name; }

void WriteText(const std::string& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

// What a save does: a new file in the old one's place.
void Save(const std::string& file)
{
    fs::create_directories(fs::path(file).parent_path());
    const std::string written = file + ".new";
    WriteText(written, "[INFORMATION]\nHiScore=30\n");
    fs::rename(written, file);
}

const SameFileCase SameFileCases[] = {
    {"HomeWithATrailingSlashBeforeTheFirstSave", [](const std::string&) {}, "home//.config/picoran/picoran.ini",
     [](const std::string& r) { Save(r + "/home/.config/picoran/picoran.ini"); },
     "home/.config/picoran/picoran.ini"},
    {"ConfigurationFolderThroughALink",
     [](const std::string& r) {
         fs::create_directories(r + "/home/.config");
         fs::create_directory_symlink(r + "/home/.config", r + "/config-link");
     },
     "config-link/picoran/picoran.ini", [](const std::string& r) { Save(r + "/home/.config/picoran/picoran.ini"); },
     "home/.config/picoran/picoran.ini"},
    {"TwoCopiesLinkedToOneFile",
     [](const std::string& r) {
         for (const char* folder : {"/a", "/b", "/dotfiles"})
             fs::create_directories(r + folder);
         Save(r + "/dotfiles/picoran.ini");
         fs::create_symlink("../dotfiles/picoran.ini", r + "/a/picoran.ini");
         fs::create_symlink(r + "/dotfiles/picoran.ini", r + "/b/picoran.ini");
     },
     "a/picoran.ini", [](const std::string&) {}, "b/picoran.ini"},
    {"TwoCopiesLinkedToAFileNotMadeYet",
     [](const std::string& r) {
         for (const char* folder : {"/a", "/b", "/dotfiles"})
             fs::create_directories(r + folder);
         fs::create_symlink("../dotfiles/picoran.ini", r + "/a/picoran.ini");
         fs::create_symlink(r + "/dotfiles/picoran.ini", r + "/b/picoran.ini");
     },
     "a/picoran.ini", [](const std::string& r) { Save(r + "/dotfiles/picoran.ini"); }, "b/picoran.ini"},
    {"FileReplacedByASave",
     [](const std::string& r) { Save(r + "/a/picoran.ini"); },
     "a/picoran.ini", [](const std::string& r) { Save(r + "/a/picoran.ini"); }, "a/./picoran.ini"},
};

class SameFile : public ::testing::TestWithParam<SameFileCase> {};

TEST_P(SameFile, HasOneGame)
{
    const SameFileCase& c = GetParam();
    const std::string root = Folder(c.name);
    fs::remove_all(root);
    fs::create_directories(root);
    c.make(root);
    {
        rt::GameClaim first(root + "/" + c.first);
        ASSERT_EQ(first.Claimed(), State::Ours);
        c.between(root);
        rt::GameClaim second(root + "/" + c.second);
        EXPECT_EQ(second.Claimed(), State::HeldElsewhere);
        EXPECT_TRUE(first.TakeRequests());
    }
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Cases, SameFile, ::testing::ValuesIn(SameFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What a child process found, as its exit status: the state of its claim, or 100 and more for
// what kept it from trying.
int ChildState(pid_t child)
{
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The same folder seen through a bind mount is the same settings file. A mount needs root; the
// child makes it in a mount namespace of its own.
TEST(GameClaimTest, FolderThroughABindMountIsTheSameFile)
{
    if (getuid() != 0)
        GTEST_SKIP() << "a bind mount needs root; ./test.sh as root runs this";
    const std::string root = Folder("bind");
    fs::create_directories(root + "/game");
    fs::create_directories(root + "/mounted");
    rt::GameClaim first(root + "/game/picoran.ini");
    ASSERT_EQ(first.Claimed(), State::Ours);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount((root + "/game").c_str(), (root + "/mounted").c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(100);
        _exit(static_cast<int>(rt::GameClaim(root + "/mounted/picoran.ini").Claimed()));
    }
    const int state = ChildState(child);
    ASSERT_NE(state, 100) << "the bind mount could not be made";
    EXPECT_EQ(state, static_cast<int>(State::HeldElsewhere));
    EXPECT_TRUE(first.TakeRequests());
    fs::remove_all(root);
}

// The folders a claim may live in, all unusable: the runtime folder missing, the name in the
// temporary folder taken by something else, the cache folder not a folder at all.
class NoClaimFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct stat info {};
        if (lstat(("/run/user/" + std::to_string(getuid())).c_str(), &info) == 0)
            GTEST_SKIP() << "the system keeps a runtime folder for this user, which a claim may always use";
        fs::remove_all(root_);
        fs::create_directories(root_ + "/tmp");
        WriteText(OwnTemp(root_), "taken");
        WriteText(root_ + "/cache", "not a folder");
    }
    void TearDown() override { fs::remove_all(root_); }

    const std::string root_ = Folder("none");
    const Variable runtime_{"XDG_RUNTIME_DIR", std::nullopt};
    const Variable temporary_{"TMPDIR", root_ + "/tmp"};
    const Variable cache_{"XDG_CACHE_HOME", root_ + "/cache"};
    const std::string key_ = root_ + "/picoran.ini";
};

// Where no claim folder can be used, a claim still holds one game and carries the request to
// come to the front.
TEST_F(NoClaimFolder, StillMakesOneHolder)
{
    rt::GameClaim first(key_);
    ASSERT_EQ(first.Claimed(), State::Ours) << first.Trouble();
    rt::GameClaim second(key_);
    EXPECT_EQ(second.Claimed(), State::HeldElsewhere);
    EXPECT_TRUE(Readable(first.RequestHandle()));
    EXPECT_TRUE(first.TakeRequests());
}

// Where another user holds even that claim's name, no claim can be had, and the start is told
// why. Only root can be another user.
TEST_F(NoClaimFolder, TellsWhyWhenNoneCanBeHad)
{
    if (getuid() != 0)
        GTEST_SKIP() << "another user's process is made with setuid, which needs root; ./test.sh as root runs this";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t squatter = fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        // Takes the name as the game would, acting as the user nobody, whom the socket names
        // as its holder.
        close(ready[0]);
        if (seteuid(Nobody()) != 0)
            _exit(100);
        rt::GameClaim taken(key_);
        if (taken.Claimed() != State::Ours)
            _exit(101);
        (void)!write(ready[1], "r", 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    rt::GameClaim claim(key_);
    kill(squatter, SIGKILL);
    waitpid(squatter, nullptr, 0);
    EXPECT_EQ(claim.Claimed(), State::Unavailable);
    EXPECT_NE(claim.Trouble().find("another user"), std::string::npos) << claim.Trouble();
}

// A start with a single descriptor left still finds the running game.
TEST(GameClaimTest, OneFreeDescriptorIsEnough)
{
    const std::string folder = Folder("descriptors"), key = folder + "/picoran.ini";
    rt::GameClaim holder(key);
    ASSERT_EQ(holder.Claimed(), State::Ours);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit few{64, 64};
        if (setrlimit(RLIMIT_NOFILE, &few) != 0)
            _exit(100);
        int last = -1;
        for (int fd; (fd = dup(0)) >= 0;)
            last = fd;
        if (last < 0)
            _exit(101);
        close(last);
        _exit(static_cast<int>(rt::GameClaim(key).Claimed()));
    }
    const int state = ChildState(child);
    ASSERT_LT(state, 100);
    EXPECT_EQ(state, static_cast<int>(State::HeldElsewhere));
    EXPECT_TRUE(holder.TakeRequests());
    fs::remove_all(folder);
}

// A runtime folder whose path leaves no room for a socket's address: a later start is still
// refused, and is told that the holder could not be asked to come to the front.
TEST(GameClaimTest, RuntimeFolderTooLongForASocket)
{
    const std::string root = Folder("long");
    const std::string runtime = root + "/" + std::string(120, 'r');
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    const Variable variable("XDG_RUNTIME_DIR", runtime);
    rt::GameClaim first(root + "/picoran.ini");
    ASSERT_EQ(first.Claimed(), State::Ours);
    EXPECT_EQ(LockFiles(runtime), 1);
    rt::GameClaim second(root + "/picoran.ini");
    EXPECT_EQ(second.Claimed(), State::HeldElsewhere);
    EXPECT_NE(second.Trouble().find("too long for a socket"), std::string::npos) << second.Trouble();
    fs::remove_all(root);
}

} // namespace
