// What the runtime takes from the operating system beside the window system, one source
// file per system (posix/, win32/).
#pragma once

#include <cstdint>
#include <string>

namespace rt {

// The running executable's full path; "" when the system does not say.
std::string ExecutablePath();

// POSIX systems: the user's home folder, $HOME when it is an absolute path, else the one the system's user
// database gives; "" when neither says.
std::string UserHome();

// POSIX systems: whether a folder is shared, so that another user could put a file or a link
// of theirs in it or move what lies there: it belongs to a user other than this one and root,
// or others may write it, or one of the folders on the way to it does not hold (WayIsSafe).
bool FolderIsShared(const std::string& folder);
// Whether only this user and root can change the folders on the way to path (path itself
// left out), as written and with its links resolved: each belongs to one of them and, when
// others may write it, is sticky, so that no one else can move what lies in it.
bool WayIsSafe(const std::string& path);

// POSIX systems: the file a path names, at the end of its chain of links (which may not
// exist yet); the path itself when the chain cannot be followed.
std::string LinkedFile(const std::string& path);

// Removes what writers of the settings file at path that were killed halfway left beside it,
// and never what a writer still at work there holds.
void ClearUnfinishedWrites(const std::string& path);

// The claim to run the one game of a key (the real path of its settings file), held for as
// long as the object lives and given up with the process however it ends. A start that finds
// the key held asks the holder to come to the front instead.
class GameClaim {
public:
    enum class State {
        Ours,                             // this process runs the game of the key
        HeldElsewhere,                    // another process of this user runs it; asked to show
        Unavailable,                      // the system could not tell: nothing is guaranteed
    };
    explicit GameClaim(const std::string& key);
    ~GameClaim();
    GameClaim(const GameClaim&) = delete;
    GameClaim& operator=(const GameClaim&) = delete;

    State Claimed() const { return state_; }
    // Unavailable: why no claim could be had; HeldElsewhere: why the holder could not be asked
    // to come to the front. "" otherwise.
    const std::string& Trouble() const { return trouble_; }
    // What the event loop watches for later starts while the claim is ours: readable when one
    // asked to be shown the game (a descriptor here); -1 otherwise.
    intptr_t RequestHandle() const;
    // Takes the requests that are waiting; true when one came from a start of this user.
    bool TakeRequests();

private:
    // POSIX systems: where no claim folder can be used, the claim is a socket of a name that
    // no file holds; why says why the folder would not do.
    void ClaimByName(uint64_t hash, const std::string& why);

    State state_ = State::Unavailable;
    // The system's own handles, -1 for none: the listening socket (both) here; on Windows the
    // mutex held and the event set by a later start.
    intptr_t claim_ = -1, requests_ = -1;
    std::string trouble_;
};

} // namespace rt
