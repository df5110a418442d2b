// The INI profile functions' course, the same on every system: what a read and a write check,
// in which order, and which failure they record. What differs between systems (the files,
// links, locks and permissions) lies behind FileSystem, one implementation per system, as the
// text itself lies in profile_text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace profile_file {

enum class LoadResult { Loaded, Absent, Unusable };

// What a system gives one read or one write; made for that call alone, so that it may keep
// what it learnt of the file (its mode, its attributes) from one step to the next, and hold
// the folder's lock until it goes. Paths are UTF-8. Every failure comes with its reason in the
// player's words.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The file a write replaces: the path itself, or for a link the file its chain of links
    // ends at (which may not exist yet). False, with the reason, when that cannot be told.
    virtual bool FinalTarget(const std::string& path, std::string& target, std::string& reason) = 0;
    // The target as a message names it to the player.
    virtual std::string Shown(const std::string& path, const std::string& target) = 0;
    // Whether the target names a file at all, and not only a folder; the reason when it does not.
    virtual bool NamesAFile(const std::string& target, std::string& reason) = 0;
    // Makes the other writers of the target's folder wait until this object goes, for a while.
    virtual void HoldFolder(const std::string& target) = 0;
    // Reads the whole file: Unusable, with the reason, for anything but a readable ordinary
    // file of at most profile_text::MaxFileBytes.
    virtual LoadResult Load(const std::string& path, std::string& content, std::string& reason) = 0;
    // Why the file just loaded must not be replaced although its folder would allow it; ""
    // when it may be.
    virtual std::string ReadOnlyReason(const std::string& target) = 0;
    // Replaces the target with content in one step, keeping what the file just loaded had of
    // its own (its mode, its attributes) when existed; "" or the reason it failed.
    virtual std::string Replace(const std::string& target, std::string_view content, bool existed) = 0;
    // How this system's own editors end a line: the lines of a new file end so.
    virtual std::string_view LineEnding() = 0;
};

// How a capped read of a whole file ended.
enum class ReadEnd { Done, TooLarge, Failed };

// Reads a whole file into content through read, which takes at most size bytes into buffer and
// gives how many it took, 0 at the end, or less than 0 when the system failed (keeping its
// error for the caller). sizeHint is the size the system gave when the file was opened: a
// larger one than profile_text::MaxFileBytes is TooLarge at once, and otherwise only a hint,
// since the file may change while it is read, so the cap holds on what actually arrives.
ReadEnd ReadCapped(std::string& content, uint64_t sizeHint, const std::function<int64_t(char* buffer, size_t size)>& read);

// GetPrivateProfileStringA and WritePrivateProfileStringA on the system's files.
uint32_t ReadString(FileSystem& files, const char* section, const char* key, const char* defaultValue,
                    char* buffer, uint32_t size, const char* fileName);
bool WriteString(FileSystem& files, const char* section, const char* key, const char* value,
                 const char* fileName);

} // namespace profile_file
