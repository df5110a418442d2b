// One game per settings file: the claim the system keeps for it.
#include "scratch.h"
#include "system.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <poll.h>
#include <pwd.h>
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
    const Variable runtime("XDG_RUNTIME_DIR", root + "/runtime");
    const Variable temporary("TMPDIR", root + "/tmp");
    const Variable cache("XDG_CACHE_HOME", root + "/cache");
    std::string used = root + "/" + c.used;
    if (used.back() == '-') {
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

} // namespace
