// The INI profile functions on a POSIX file system. Their course is profile_file's and the text
// profile_text's; this file gives their steps: it loads the file with a size cap, follows links
// to the file they name, replaces that file in one step through a temporary file beside it,
// lets writers of one folder take turns and clears what killed writers left behind.
#include "platform.h"

#include "core/profile_file.h"
#include "core/profile_text.h"
#include "system.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using profile_text::TooLargeReason;

// A new file's name while it is written: the settings file's name, this marker, the writer's
// process id and a random tail. The process id lets a later write recognise the leftovers of a
// writer that was killed halfway and clear them away.
constexpr std::string_view TempMarker = ".tmp-";

// Links to links are followed as far as the kernel itself would, so that a loop ends.
constexpr int MaxLinkHops = 40;

// How old a temporary file without a writer holding it must be before it is taken for a killed
// writer's although a process of its id runs, which has taken that id over since.
constexpr long UnfinishedWriteMarginSeconds = 60;

// How long a write waits for another writer of the same folder before it goes ahead alone.
constexpr int LockWaitMilliseconds = 2000;
constexpr int LockPollMilliseconds = 5;

// What went wrong, in the words a player would use.
std::string Reason(int error)
{
    switch (error) {
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "the disk quota is used up";
    case EACCES:
    case EPERM: return "permission denied";
    case EROFS: return "the disk is read-only";
    case EFBIG: return "the file would be larger than the system allows";
    case ENOENT: return "the folder does not exist";
    case ENOTDIR: return "a part of the path is not a folder";
    case EISDIR: return "it is a folder, not a file";
    case ELOOP: return "its links lead round in a circle";
    case ENAMETOOLONG: return "the path is too long";
    case EIO: return "the disk could not be read or written";
    }
    std::string text = std::strerror(error);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

using profile_file::LoadResult;

struct PathParts {
    std::string folder;                   // "." for a bare file name
    std::string name;
};

PathParts SplitPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// A link another user made may lead to any file the player can write, and the next save would
// rewrite that file; it is not followed.
constexpr const char* ForeignLinkReason = "it is a link another user made";
// A file another user put in a folder open to others is theirs to change under the game.
constexpr const char* ForeignFileReason = "it belongs to another user";

bool TrustedOwner(uid_t owner) { return owner == getuid() || owner == 0; }

// The file a write replaces: the path itself, or for a symbolic link the end of its chain of
// links, so that a settings file kept elsewhere and linked stays linked and gets the new value.
// The end may not exist yet (a link to nothing). nullopt, with the reason, when a link cannot
// be read, is another user's, or the chain goes round in a loop. Each link is read through the
// descriptor its owner was checked on, so that it cannot be changed in between.
std::optional<std::string> FinalTarget(const std::string& path, std::string& reason)
{
    std::string current = path;
    for (int hop = 0; hop <= MaxLinkHops; ++hop) {
        const int fd = open(current.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || fstat(fd, &info) != 0 || !S_ISLNK(info.st_mode)) {
            if (fd >= 0)
                close(fd);
            return current;
        }
        if (!TrustedOwner(info.st_uid)) {
            close(fd);
            reason = ForeignLinkReason;
            return std::nullopt;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = readlinkat(fd, "", target.data(), target.size());
        const int error = errno;
        close(fd);
        if (length <= 0 || static_cast<size_t>(length) == target.size()) {
            reason = Reason(length < 0 ? error : length == 0 ? ENOENT : ENAMETOOLONG);
            return std::nullopt;
        }
        target.resize(static_cast<size_t>(length));
        // A relative link is relative to the folder it lies in, as the kernel reads it.
        current = target.front() == '/' ? target : SplitPath(current).folder + "/" + target;
    }
    reason = Reason(ELOOP);
    return std::nullopt;
}

// Reads the whole file. Anything other than a readable regular file of sane size is Unusable,
// with the reason: a directory, a pipe (opened without blocking, so it cannot hang the game),
// a device, a file we may not read, one too large, a link of another user, or a file of
// another user in a folder open to others.
LoadResult Load(const std::string& path, std::string& content, struct stat& info, std::string& reason)
{
    content.clear();
    const std::optional<std::string> target = FinalTarget(path, reason);
    if (!target)
        return LoadResult::Unusable;
    // The links were followed above; one put in the file's place since is not.
    const int fd = open(target->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return LoadResult::Absent;
        reason = Reason(errno);
        return LoadResult::Unusable;
    }
    const auto unusable = [&](std::string why) {
        close(fd);
        content.clear();
        reason = std::move(why);
        return LoadResult::Unusable;
    };
    if (fstat(fd, &info) != 0)
        return unusable(Reason(errno));
    if (S_ISDIR(info.st_mode))
        return unusable(Reason(EISDIR));
    if (!S_ISREG(info.st_mode))
        return unusable("it is not an ordinary file");
    if (!TrustedOwner(info.st_uid) && rt::FolderIsShared(SplitPath(*target).folder))
        return unusable(ForeignFileReason);
    int error = 0;
    const profile_file::ReadEnd end =
        profile_file::ReadCapped(content, static_cast<uint64_t>(info.st_size), [&](char* buffer, size_t size) {
            ssize_t got;
            do
                got = read(fd, buffer, size);
            while (got < 0 && errno == EINTR);
            error = errno;
            return static_cast<int64_t>(got);
        });
    if (end != profile_file::ReadEnd::Done)
        return unusable(end == profile_file::ReadEnd::TooLarge ? TooLargeReason : Reason(error));
    close(fd);
    return LoadResult::Loaded;
}

// Writes everything or fails with errno set; a write that takes nothing means no room.
bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t put = write(fd, data.data(), data.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put == 0)
            errno = ENOSPC;
        if (put <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

// A link's target as the player would look for it: its folder without the detours ("..",
// further links) that relative links leave in the path.
std::string ShownPath(const std::string& requested, const std::string& target)
{
    if (target == requested)
        return target;
    const PathParts parts = SplitPath(target);
    char* real = realpath(parts.folder.c_str(), nullptr);
    if (!real)
        return target;
    const std::string folder = real;
    std::free(real);
    return (folder == "/" ? "" : folder) + "/" + parts.name;
}

// Holds the file's folder while a write loads, edits and replaces the file, so that two writers
// (two copies of the game, or another program's key) never both start from the same old text
// and the later rename drops the earlier one's line. The folder carries the lock because every
// write puts a new file in place of the old one. The lock is advisory and only a courtesy: a
// writer that holds it past the wait is passed by, since a game that hangs at the end of a
// game is worse than a line lost to a writer that is stuck.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder)
        : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ < 0)
            return;
        for (int waited = 0; flock(fd_, LOCK_EX | LOCK_NB) != 0; waited += LockPollMilliseconds) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= LockWaitMilliseconds)
                return;
            const timespec pause{0, LockPollMilliseconds * 1'000'000L};
            nanosleep(&pause, nullptr);
        }
    }
    ~FolderLock()
    {
        if (fd_ >= 0)
            close(fd_);                   // and with it the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

std::string TempPrefix(const std::string& name)
{
    return name + std::string(TempMarker);
}

// Whether the writer whose temporary file this is can be at work still. A writer holds a lock
// on its file from just after it made it until its rename, so a locked file is never taken.
// One without the lock is a killed writer's when the process of its id is gone, or when it is
// older than any write takes although a process has that id (ids are used again); otherwise
// it may be a writer's in the moment before it took the lock.
bool WriterMayBeAtWork(int folder, int fd, const std::string& entry, pid_t writer)
{
    struct stat held {}, named {};
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0)
        return true;
    const bool processGone = kill(writer, 0) != 0 && errno == ESRCH;
    const bool old = std::time(nullptr) - held.st_mtime > UnfinishedWriteMarginSeconds;
    // The name must still be the file we looked at.
    return (!processGone && !old) || fstatat(folder, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
           named.st_dev != held.st_dev || named.st_ino != held.st_ino;
}

// Removes the half-written files of writers that were killed before their rename: those named
// after this settings file whose writer is no longer at work. A live writer's file is never
// touched.
void RemoveStaleTempFiles(const PathParts& parts)
{
    DIR* dir = opendir(parts.folder.c_str());
    if (!dir)
        return;
    const std::string prefix = TempPrefix(parts.name);
    const pid_t self = getpid();
    std::vector<std::pair<std::string, pid_t>> candidates;
    while (const dirent* item = readdir(dir)) {
        const std::string_view entry = item->d_name;
        if (entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix)
            continue;
        // The tail is "<pid>-<six characters>".
        const std::string_view tail = entry.substr(prefix.size());
        const size_t dash = tail.find('-');
        if (dash == 0 || dash == std::string_view::npos || dash > 9 || tail.size() - dash - 1 != 6)
            continue;
        pid_t pid = 0;
        bool digits = true;
        for (const char c : tail.substr(0, dash)) {
            if (c < '0' || c > '9')
                digits = false;
            else
                pid = pid * 10 + (c - '0');
        }
        if (digits && pid > 0 && pid != self)
            candidates.emplace_back(entry, pid);
    }
    const int dirFd = dirfd(dir);
    for (const auto& [entry, pid] : candidates) {
        const int fd = openat(dirFd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (!WriterMayBeAtWork(dirFd, fd, entry, pid))
            unlinkat(dirFd, entry.c_str(), 0);
        close(fd);                        // and with it our lock on the file, once it is gone
    }
    closedir(dir);
}

// Makes the new file beside the old one, exclusively, with the permissions a newly created
// file gets (mkstemp would give 0600 and leave us to guess the umask).
int CreateTempFile(const PathParts& parts, std::string& tempPath)
{
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof Letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tail;
        for (int i = 0; i < 6; ++i)
            tail += Letters[pick(random)];
        tempPath = parts.folder + "/" + TempPrefix(parts.name) + std::to_string(getpid()) + "-" + tail;
        const int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// Replaces the file at path with content in one step: 0, or the errno of the step that failed.
// The old file stays whole until the rename, and the rename is made durable before we say the
// write happened.
int ReplaceFile(const std::string& path, const PathParts& parts, std::string_view content,
                const struct stat* old)
{
    std::string tempPath;
    const int fd = CreateTempFile(parts, tempPath);
    if (fd < 0)
        return errno;
    // Held until the rename, through a second descriptor that outlives the close below, so
    // that a copy of the game clearing killed writers' files never takes ours.
    flock(fd, LOCK_EX);
    const int holder = dup(fd);
    int error = WriteAll(fd, content) ? 0 : errno;
    if (!error && old && fchmod(fd, old->st_mode & 07777) != 0)
        error = errno;
    if (!error && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && !error)
        error = errno;
    if (!error && rename(tempPath.c_str(), path.c_str()) != 0)
        error = errno;
    if (holder >= 0)
        close(holder);
    if (error) {
        unlink(tempPath.c_str());
        return error;
    }
    // The new file is in place from here on; a folder that cannot be synced (some file systems
    // refuse) does not make the write a failure.
    const int dirFd = open(parts.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    RemoveStaleTempFiles(parts);
    return 0;
}

// Why an existing file must not be replaced although its folder would allow it: the player
// took its write permission away (from everyone, which root would otherwise ignore), or it is
// not ours to write. A rename would overrule both. "" when it may be replaced.
std::string ReadOnlyReason(const std::string& path, const struct stat& info)
{
    if ((info.st_mode & 0222) == 0)
        return "the file is read-only";
    if (access(path.c_str(), W_OK) != 0)
        return errno == EROFS ? Reason(EROFS) : "the file is read-only";
    return "";
}

// The profile functions' steps on this system, for one call.
class PosixFiles : public profile_file::FileSystem {
public:
    bool FinalTarget(const std::string& path, std::string& target, std::string& reason) override
    {
        const std::optional<std::string> found = ::FinalTarget(path, reason);
        if (!found)
            return false;
        target = *found;
        return true;
    }
    std::string Shown(const std::string& path, const std::string& target) override { return ShownPath(path, target); }
    bool NamesAFile(const std::string& target, std::string& reason) override
    {
        if (!SplitPath(target).name.empty())
            return true;
        reason = Reason(EISDIR);
        return false;
    }
    void HoldFolder(const std::string& target) override { lock_.emplace(SplitPath(target).folder); }
    profile_file::LoadResult Load(const std::string& path, std::string& content, std::string& reason) override
    {
        return ::Load(path, content, info_, reason);
    }
    std::string ReadOnlyReason(const std::string& target) override { return ::ReadOnlyReason(target, info_); }
    std::string Replace(const std::string& target, std::string_view content, bool existed) override
    {
        const int error = ReplaceFile(target, SplitPath(target), content, existed ? &info_ : nullptr);
        return error ? Reason(error) : "";
    }
    std::string_view LineEnding() override { return "\n"; }

private:
    struct stat info_ {};                 // of the file loaded last
    std::optional<FolderLock> lock_;
};

} // namespace

std::string rt::LinkedFile(const std::string& path)
{
    std::string ignored;
    return FinalTarget(path, ignored).value_or(path);
}

void rt::ClearUnfinishedWrites(const std::string& path)
{
    std::string ignored;
    if (const std::optional<std::string> target = FinalTarget(path, ignored))
        RemoveStaleTempFiles(SplitPath(*target));
}

uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                  char* buffer, uint32_t size, const char* fileName)
{
    PosixFiles files;
    return profile_file::ReadString(files, section, key, defaultValue, buffer, size, fileName);
}

bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName)
{
    PosixFiles files;
    return profile_file::WriteString(files, section, key, value, fileName);
}
