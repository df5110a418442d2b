// One game per settings file on a POSIX system: the holder listens on a Unix socket in the
// abstract namespace named after the file's real path and the user, which goes away with the
// process however it ends, so that no stale lock is ever left behind.
#include "system.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace rt {

namespace {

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

sockaddr_un AddressOf(const std::string& key, socklen_t& length)
{
    char name[64];
    std::snprintf(name, sizeof name, "picoran-game-%u-%016llx", static_cast<unsigned>(getuid()),
                  static_cast<unsigned long long>(Hash(RealKey(key))));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A leading NUL puts the name in the abstract namespace: no file, nothing to clean up.
    std::memcpy(address.sun_path + 1, name, std::strlen(name));
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(name));
    return address;
}

// Any process can take a name in the abstract namespace, so the other end is believed only
// when it runs as this user.
bool SameUser(int socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

} // namespace

GameClaim::GameClaim(const std::string& key)
{
    socklen_t length = 0;
    const sockaddr_un address = AddressOf(key, length);
    // A holder that is just starting has the name but does not listen yet: ask again shortly.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int own = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (own < 0)
            return;
        if (bind(own, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            if (listen(own, 8) == 0) {
                claim_ = requests_ = own;
                state_ = State::Ours;
            } else {
                close(own);
            }
            return;
        }
        close(own);
        if (errno != EADDRINUSE)
            return;
        // Never waits: a holder too busy to take the request is not one to trust blindly.
        const int asking = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (asking < 0)
            return;
        const bool reached = connect(asking, reinterpret_cast<const sockaddr*>(&address), length) == 0;
        const bool busy = !reached && errno == EAGAIN;
        const bool trusted = reached && SameUser(asking);
        close(asking);
        if (reached || busy) {
            state_ = trusted ? State::HeldElsewhere : State::Unavailable;
            return;
        }
        usleep(10000);
    }
}

GameClaim::~GameClaim()
{
    if (claim_ >= 0)
        close(static_cast<int>(claim_));
}

intptr_t GameClaim::RequestHandle() const { return requests_; }

bool GameClaim::TakeRequests()
{
    bool asked = false;
    for (;;) {
        const int other = accept4(static_cast<int>(requests_), nullptr, nullptr, SOCK_CLOEXEC);
        if (other < 0)
            return asked;
        asked = asked || SameUser(other);
        close(other);
    }
}

} // namespace rt
