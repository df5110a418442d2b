// The folders of the settings file and the executable's path, on a POSIX system.
#include "platform.h"
#include "system.h"

#include "core/host.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <pwd.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool TrustedOwner(uid_t owner) { return owner == getuid() || owner == 0; }

// The folders above path as it is written ("/", "/a", "/a/b" for "/a/b/c"): each belongs to
// this user or root and, when others may write it, is sticky. A link on the way counts by its
// own owner; where it leads is checked with the path resolved.
bool FoldersAboveHold(const std::string& path)
{
    const size_t last = path.rfind('/');
    for (size_t slash = 0; slash <= last; slash = path.find('/', slash + 1)) {
        const std::string above = slash == 0 ? "/" : path.substr(0, slash);
        struct stat info {};
        if (lstat(above.c_str(), &info) != 0 || !TrustedOwner(info.st_uid))
            return false;
        if (S_ISDIR(info.st_mode) && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
            return false;
        if (slash == last)
            break;
    }
    return true;
}

} // namespace

bool rt::WayIsSafe(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return false;
    std::string written = path;
    while (written.size() > 1 && written.back() == '/')
        written.pop_back();
    if (!FoldersAboveHold(written))
        return false;
    const size_t slash = written.rfind('/');
    char* real = realpath(slash == 0 ? "/" : written.substr(0, slash).c_str(), nullptr);
    if (!real)
        return false;
    const std::string resolved = real;
    std::free(real);
    return FoldersAboveHold(resolved + "/" + written.substr(slash + 1));
}

bool rt::FolderIsShared(const std::string& folder)
{
    char* real = realpath(folder.empty() ? "." : folder.c_str(), nullptr);
    if (!real)
        return true;
    const std::string resolved = real;
    std::free(real);
    struct stat info {};
    if (stat(resolved.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !TrustedOwner(info.st_uid) ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return true;
    return !rt::WayIsSafe(resolved) || (!folder.empty() && folder.front() == '/' && !rt::WayIsSafe(folder));
}

// A folder others may write is not the player's own: another user could put a link there
// that makes the next save rewrite any file the player can write. Such a copy keeps its best
// score in the configuration folder, as an installed one does.
bool FolderIsWritable(const std::string& folder)
{
    return !folder.empty() && access(folder.c_str(), W_OK | X_OK) == 0 && !rt::FolderIsShared(folder);
}

std::string UserConfigFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const std::string home = rt::UserHome();
    return home.empty() ? "" : home + "/.config";
}

bool MakeFolders(const std::string& folder)
{
    if (folder.empty())
        return false;
    // Each missing folder from the top down; one made meanwhile by someone else is fine.
    for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        // On the last pass slash is npos and substr yields the whole path: "/a/b" gives "/a", then
        // "/a/b".
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    // EEXIST is also what mkdir reports for an ordinary file of that name, so only this check
    // proves a folder.
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string PathInFolder(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

namespace rt {

std::string UserHome()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    // A session started without HOME, or with a relative one, still has a home of its own.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return found && found->pw_dir && found->pw_dir[0] == '/' ? found->pw_dir : "";
}

std::string ExecutablePath()
{
    char path[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "";
    return std::string(path, static_cast<size_t>(length));
}

} // namespace rt

void NameProgram()
{
    rt::SetProgram(App.Title(), rt::ExecutablePath());
}
