// One game per settings file on a POSIX system: the holder keeps an flock on a lock file named
// after the file's identity, in a folder only its own user may enter. The kernel lets the
// lock go with the process however it ends, nothing queues for it, and no other user can reach,
// take or fill it. A socket beside it carries a later start's request to be shown: a start that
// finds the lock held ends whether or not the holder is able to listen just then. Where no
// such folder can be had, a socket in the abstract namespace is the claim and the way to ask.
#include "system.h"

#include "platform.h"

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

// The key with its folder's links and dots resolved, where its identity cannot be told.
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

// The settings file's identity, the same whatever path reaches it (links to the file or to a
// folder on the way, dots, doubled or trailing slashes, a bind mount): its folder's device and
// inode, and its name. Not the file's own inode, which every save replaces. A folder not made
// yet is made now, as the first save would make it, so that a start before that save and one
// after it agree.
std::string Identity(const std::string& key)
{
    const std::string file = LinkedFile(key);
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return RealKey(key);
    const std::string folder = slash == 0 ? "/" : file.substr(0, slash);
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0)
        MakeFolders(folder);
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return RealKey(key);
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "/" + file.substr(slash + 1);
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

// What a folder is for the claims.
enum class Usable { Yes, No, OutOfDescriptors };

// Whether the folder at path is this user's alone: a folder itself and not a link to one,
// ours, closed to everyone else, and in folders where no one else can move it away and put
// another in its place. With make it is made first when it is missing. One that lacks some
// of our own bits gets them, since only we can be the reason. Once it is found so, its path
// is as good as a descriptor, and the claim needs one descriptor at a time.
Usable OwnFolder(const std::string& path, bool make)
{
    if (path.empty() || path.front() != '/')
        return Usable::No;
    if (make && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return Usable::No;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == EMFILE || errno == ENFILE ? Usable::OutOfDescriptors : Usable::No;
    struct stat info {};
    const bool ours = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
                      (info.st_mode & 077) == 0 && ((info.st_mode & 0700) == 0700 || fchmod(fd, 0700) == 0) &&
                      WayIsSafe(path);
    close(fd);
    return ours ? Usable::Yes : Usable::No;
}

std::string Absolute(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && value[0] == '/' ? value : "";
}

// Where the claims of this user live: the session's runtime folder, the one the system keeps
// for the user when this start was not told it, a folder of ours in the shared temporary
// folder, and, when another user has taken that name, one in our own cache folder. A start
// short of descriptors stops at once, so that it never picks a folder the holder passed by.
Usable ClaimFolder(std::string& path)
{
    const std::string uid = std::to_string(getuid());
    std::string temporary = Absolute("TMPDIR");
    if (temporary.empty())
        temporary = "/tmp";
    std::string cache = Absolute("XDG_CACHE_HOME");
    if (cache.empty() && !UserHome().empty())
        cache = UserHome() + "/.cache";
    const std::pair<std::string, bool> candidates[] = {
        {Absolute("XDG_RUNTIME_DIR"), false},
        {"/run/user/" + uid, false},
        {temporary + "/picoran-" + uid, true},
        {cache.empty() ? "" : cache + "/picoran", true},
    };
    for (const auto& [candidate, make] : candidates) {
        if (make && candidate == cache + "/picoran")
            mkdir(cache.c_str(), 0700);
        const Usable usable = OwnFolder(candidate, make);
        if (usable == Usable::Yes)
            path = candidate;
        if (usable != Usable::No)
            return usable;
    }
    return Usable::No;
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

// Who listens at an address a start asked.
enum class Holder { OurUser, AnotherUser, Busy };

// Asks the holder to come to the front, without waiting: a holder that cannot take the request
// now (stopped, asleep, its queue full) has others waiting, or is starting and shows itself.
Holder AskToShow(const sockaddr_un& address, socklen_t size)
{
    const int asking = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (asking < 0)
        return Holder::Busy;
    const bool reached = connect(asking, reinterpret_cast<const sockaddr*>(&address), size) == 0;
    const Holder holder = !reached ? Holder::Busy : SameUser(asking) ? Holder::OurUser : Holder::AnotherUser;
    close(asking);
    return holder;
}

// Listens for requests at the address, taking the place of a socket a holder before us left.
int Listen(const std::string& path, const sockaddr_un& address)
{
    unlink(path.c_str());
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
    const uint64_t hash = Hash(Identity(key));
    std::string folder;
    switch (ClaimFolder(folder)) {
    case Usable::Yes:
        break;
    case Usable::No:
        ClaimByName(hash, "no folder for the claim can be used");
        return;
    case Usable::OutOfDescriptors:
        trouble_ = std::strerror(EMFILE);
        return;
    }
    char name[40];
    std::snprintf(name, sizeof name, "picoran-%016llx", static_cast<unsigned long long>(hash));
    const std::string lockPath = folder + "/" + name + ".lock", socketPath = folder + "/" + name + ".sock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (lock < 0) {
        const int error = errno;
        trouble_ = "its lock file cannot be made: " + std::string(std::strerror(error));
        if (error != EMFILE && error != ENFILE)
            ClaimByName(hash, trouble_);
        return;
    }
    struct stat info {};
    if (fstat(lock, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid()) {
        close(lock);
        ClaimByName(hash, "its lock file is not one of this user's");
        return;
    }
    int locked;
    do
        locked = flock(lock, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    sockaddr_un address{};
    const bool addressed = AddressOf(socketPath, address);
    if (locked != 0) {
        const int error = errno;
        close(lock);
        if (error != EWOULDBLOCK) {
            ClaimByName(hash, "its lock file cannot be locked: " + std::string(std::strerror(error)));
            return;
        }
        if (addressed)
            AskToShow(address, sizeof address);
        else
            trouble_ = "the path of its claim folder is too long for a socket";
        state_ = State::HeldElsewhere;
        return;
    }
    claim_ = lock;
    state_ = State::Ours;
    // Without the socket the claim still holds; later starts end, only unheard.
    if (addressed)
        requests_ = Listen(socketPath, address);
}

void GameClaim::ClaimByName(uint64_t hash, const std::string& why)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name starts with a NUL: the abstract namespace, no file anywhere.
    const int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "picoran-game-%u-%016llx",
                                     static_cast<unsigned>(getuid()), static_cast<unsigned long long>(hash));
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    const int own = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (own < 0) {
        trouble_ = why + ", nor a socket made: " + std::strerror(errno);
        return;
    }
    if (bind(own, reinterpret_cast<const sockaddr*>(&address), size) == 0 && listen(own, RequestBacklog) == 0) {
        requests_ = own;                  // the claim and the way later starts ask, in one
        state_ = State::Ours;
        return;
    }
    const int error = errno;
    close(own);
    if (error != EADDRINUSE) {
        trouble_ = why + ", nor a socket made: " + std::strerror(error);
        return;
    }
    // Any user may take any such name: only a holder of our own user runs our game.
    switch (AskToShow(address, size)) {
    case Holder::OurUser:
        state_ = State::HeldElsewhere;
        break;
    case Holder::Busy:
        // A queue full of requests is a flood of our own starts far more often than another
        // user's doing; that user could keep the game from starting by holding the name anyway.
        state_ = State::HeldElsewhere;
        break;
    case Holder::AnotherUser:
        trouble_ = why + ", and another user holds the name of its socket";
        break;
    }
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
