// Helpers of the settings-file tests that set their scene with POSIX calls: conditions beyond
// an ordinary run (an unprivileged user, a small disk), links, permission bits, and what lies
// in a case's folders before and after.
#pragma once

#include "settings_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings_test {

// What a test needs beyond an ordinary run. Permission bits do not bind root, so tests of them
// need an unprivileged user; a full disk needs a small file system of the test's own, named by
// PICORAN_SMALL_DISK. ctest's settings.* entries of run_with.sh provide both when the suite
// runs as root, and set PICORAN_SETTINGS_STRICT so that such a test fails instead of skipping.
// Files and links of another user are made with chown, which needs root.
enum class Needs { Nothing, Unprivileged, SmallDisk, AnotherUser };

inline std::string SmallDisk()
{
    const char* disk = std::getenv("PICORAN_SMALL_DISK");
    return disk ? disk : "";
}

// Why the test cannot run here; "" when it can.
inline std::string Missing(Needs needs)
{
    if (needs == Needs::Unprivileged && geteuid() == 0)
        return "permission bits do not bind root; ctest's settings.unprivileged entries run this "
               "as the user nobody";
    if (needs == Needs::AnotherUser && geteuid() != 0)
        return "a file of another user is made with chown, which needs root; ./test.sh as root runs this";
    if (needs == Needs::SmallDisk && SmallDisk().empty())
        return "needs a small file system to fill, named by PICORAN_SMALL_DISK; ctest's "
               "settings.small-disk entries mount one";
    return "";
}

inline bool Strict() { return std::getenv("PICORAN_SETTINGS_STRICT") != nullptr; }

// Skips the test, or fails it where the conditions were promised, when it cannot run here.
#define PICORAN_REQUIRE(needs)                                                                 \
    do {                                                                                       \
        if (const std::string missing = ::settings_test::Missing(needs); !missing.empty()) {   \
            if (::settings_test::Strict())                                                     \
                FAIL() << missing;                                                             \
            GTEST_SKIP() << missing;                                                           \
        }                                                                                      \
    } while (false)

// Building blocks of a case's folders, relative to its scratch folder.
inline void Put(const ScratchFolder& root, const std::string& file, const std::string& content)
{
    WriteWhole(root.File(file), content);
}
inline void Link(const ScratchFolder& root, const std::string& link, const std::string& target)
{
    std::filesystem::create_symlink(target, root.File(link));
}
inline void Mode(const ScratchFolder& root, const std::string& path, mode_t mode)
{
    chmod(root.File(path).c_str(), mode);
}

// Gives the file, or the link itself, to the user nobody, as another user would have made it.
inline void GiveAway(const ScratchFolder& root, const std::string& path)
{
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(lchown(root.File(path).c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;
}

// Where a symbolic link points; nullopt when the path is no link.
inline std::optional<std::string> LinkTarget(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)))
        return std::nullopt;
    return std::filesystem::read_symlink(path, error).string();
}

// Fills the file system that holds the folder until not one more byte fits.
inline void FillDisk(const std::filesystem::path& folder)
{
    const int fd = open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    for (size_t size = block.size(); size > 0; size /= 2)
        while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
        }
    const int error = write(fd, "f", 1) < 0 ? errno : 0;
    close(fd);
    ASSERT_EQ(error, ENOSPC) << "the disk under " << folder << " is not full";
}

// Every entry under the folder with its mode and, for a link, its target; links are not
// followed.
using EntryMap = std::map<std::string, std::pair<mode_t, std::optional<std::string>>>;

inline void AddEntries(const std::filesystem::path& root, const std::filesystem::path& folder, EntryMap& entries)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        struct stat info {};
        lstat(entry.path().c_str(), &info);
        const std::string name = entry.path().lexically_relative(root).string();
        entries[name] = {info.st_mode, LinkTarget(entry.path().string())};
        if (S_ISDIR(info.st_mode))
            AddEntries(root, entry.path(), entries);
    }
}

inline EntryMap Entries(const ScratchFolder& root)
{
    EntryMap entries;
    AddEntries(root.Path(), root.Path(), entries);
    return entries;
}

// Nothing that was there went or changed its kind or mode (a link stays the same link), and
// no temporary file is left.
inline void ExpectEntriesKept(const EntryMap& before, const EntryMap& now)
{
    for (const auto& [name, entry] : before) {
        SCOPED_TRACE(name);
        const auto found = now.find(name);
        ASSERT_NE(found, now.end());
        EXPECT_EQ(found->second, entry);
    }
    for (const auto& [name, entry] : now)
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

// The folders of one case: a scratch folder (on the small disk when the case needs one) with
// game/, config/ and dotfiles/ in it, made as the case says, then for a full disk filled; and
// what lay there before the test did anything.
class CaseFolder : public ScratchFolder {
public:
    CaseFolder(Needs needs, void (*make)(const ScratchFolder& root))
        : ScratchFolder(needs == Needs::SmallDisk ? SmallDisk() : ::testing::TempDir())
    {
        for (const char* folder : {"game", "config", "dotfiles"})
            std::filesystem::create_directory(Path() / folder);
        make(*this);
        if (needs == Needs::SmallDisk)
            FillDisk(Path());
        Before = Entries(*this);
    }
    EntryMap Before;
};

using test_support::Variable;

// Test names show the case's name.
constexpr auto CaseName = [](const auto& info) { return std::string(info.param.name); };

// The cases of a table that need the given conditions.
template <class Case>
std::vector<Case> Needing(const std::vector<Case>& cases, Needs needs)
{
    std::vector<Case> found;
    for (const Case& c : cases)
        if (c.condition == needs)
            found.push_back(c);
    return found;
}

// Files under the folder and the bytes they must hold; nullopt: nothing there at all.
using FileContents = std::vector<std::pair<const char*, std::optional<std::string>>>;

inline void ExpectFiles(const ScratchFolder& root, const FileContents& files)
{
    for (const auto& [file, content] : files) {
        SCOPED_TRACE(file);
        const std::string path = root.File(file);
        std::error_code error;
        if (!content) {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path, error)));
            continue;
        }
        // Read as its owner, whatever the test took away.
        chmod(path.c_str(), 0600);
        EXPECT_EQ(ReadWhole(path), *content);
    }
}

} // namespace settings_test
