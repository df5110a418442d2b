// One game per settings file on a POSIX system: the holder keeps an flock on a lock file named
// after the file's real path, in a folder only its own user may enter. The kernel lets the
// lock go with the process however it ends, nothing queues for it, and no other user can reach,
// take or fill it. A socket beside it carries a later start's request to be shown: a start that
// finds the lock held ends whether or not the holder is able to listen just then.
#include "system.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace rt {

namespace {

// Requests taken in one turn of the event loop: a flood of them must leave the game its turns.
constexpr int RequestsPerTurn = 4;
// Requests that may wait for the holder; a later start that finds them full ends all the same.
constexpr int RequestBacklog = 16;

// The key with its folder's links and dots resolved, so that two ways to the same file are
// one key; a folder not made yet is taken as it is written.
std::string RealKey(const std::string& key)
{
    const size_t slash = key.rfind('/');
    if (slash == std::string::npos)
        return key;
    const std::string folder = slash == 0 ? "/" : key.substr(0, slash);
    char resolved[PATH_MAX];
    if (!realpath(folder.c_str(), resolved))
        return key;
    const std::string base = key.substr(slash + 1);
    return std::string(resolved) + (std::strcmp(resolved, "/") == 0 ? "" : "/") + base;
}

// FNV-1a: a name that stays the same for every build of the game.
uint64_t Hash(const std::string& text)
{
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

void CloseQuietly(int fd)
{
    if (fd >= 0)
        close(fd);
}

// The folder at path, opened, when it is this user's alone: a folder itself and not a link to
// one, ours, and closed to everyone else; -1 otherwise. With make it is made first when it is
// missing. One that lacks some of our own bits gets them, since only we can be the reason.
int OwnFolder(const std::string& path, bool make)
{
    if (path.empty() || path.front() != '/')
        return -1;
    if (make && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0 || ((info.st_mode & 0700) != 0700 && fchmod(fd, 0700) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string Absolute(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && value[0] == '/' ? value : "";
}

// Where the claims of this user live, opened: the session's runtime folder, the one the
// system keeps for the user when this start was not told it, a folder of ours in the shared
// temporary folder, and, when another user has taken that name, one in our own cache folder.
int ClaimFolder(std::string& path)
{
    const auto take = [&](const std::string& candidate, bool make) {
        const int fd = OwnFolder(candidate, make);
        if (fd >= 0)
            path = candidate;
        return fd;
    };
    const std::string uid = std::to_string(getuid());
    std::string temporary = Absolute("TMPDIR");
    if (temporary.empty())
        temporary = "/tmp";
    int fd = take(Absolute("XDG_RUNTIME_DIR"), false);
    if (fd < 0)
        fd = take("/run/user/" + uid, false);
    if (fd < 0)
        fd = take(temporary + "/picoran-" + uid, true);
    if (fd < 0) {
        std::string cache = Absolute("XDG_CACHE_HOME");
        if (cache.empty() && !UserHome().empty())
            cache = UserHome() + "/.cache";
        if (!cache.empty()) {
            mkdir(cache.c_str(), 0700);
            fd = take(cache + "/picoran", true);
        }
    }
    return fd;
}

// The socket's address, or false when the path is too long for one.
bool AddressOf(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Another start may have come through the same folder on its way, so only our user is heard.
bool SameUser(int socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

// Asks the holder to come to the front, without waiting: a holder that cannot take the request
// now (stopped, asleep, its queue full) has others waiting, or is starting and shows itself.
void AskToShow(const sockaddr_un& address)
{
    const int asking = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (asking < 0)
        return;
    [[maybe_unused]] const int reached =
        connect(asking, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    close(asking);
}

// Listens for requests at the address, taking the place of a socket a holder before us left.
int Listen(int folder, const std::string& name, const sockaddr_un& address)
{
    unlinkat(folder, name.c_str(), 0);
    const int own = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (own < 0)
        return -1;
    if (bind(own, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(own, RequestBacklog) != 0) {
        close(own);
        return -1;
    }
    return own;
}

} // namespace

GameClaim::GameClaim(const std::string& key)
{
    std::string folderPath;
    const int folder = ClaimFolder(folderPath);
    if (folder < 0)
        return;
    char name[40];
    std::snprintf(name, sizeof name, "picoran-%016llx", static_cast<unsigned long long>(Hash(RealKey(key))));
    const std::string lockName = std::string(name) + ".lock", socketName = std::string(name) + ".sock";
    const int lock = openat(folder, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    struct stat info {};
    if (lock < 0 || fstat(lock, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid()) {
        CloseQuietly(lock);
        close(folder);
        return;
    }
    int locked;
    do
        locked = flock(lock, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    sockaddr_un address{};
    const bool addressed = AddressOf(folderPath + "/" + socketName, address);
    if (locked != 0) {
        const bool held = errno == EWOULDBLOCK;
        close(lock);
        if (held) {
            if (addressed)
                AskToShow(address);
            state_ = State::HeldElsewhere;
        }
        close(folder);
        return;
    }
    claim_ = lock;
    state_ = State::Ours;
    // Without the socket the claim still holds; later starts end, only unheard.
    if (addressed)
        requests_ = Listen(folder, socketName, address);
    close(folder);
}

GameClaim::~GameClaim()
{
    CloseQuietly(static_cast<int>(requests_));
    CloseQuietly(static_cast<int>(claim_));               // and with it the lock
}

intptr_t GameClaim::RequestHandle() const { return requests_; }

bool GameClaim::TakeRequests()
{
    bool asked = false;
    if (requests_ < 0)
        return false;
    for (int taken = 0; taken < RequestsPerTurn; ++taken) {
        const int other = accept4(static_cast<int>(requests_), nullptr, nullptr, SOCK_CLOEXEC);
        if (other < 0)
            break;
        asked = asked || SameUser(other);
        close(other);
    }
    return asked;
}

} // namespace rt
