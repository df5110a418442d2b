// The settings file: its folders, the INI profile functions and why a write failed.
#pragma once

#include <cstdint>
#include <string>

// Folders for the settings file, in the system's own spelling of paths ("/" between the
// names, or "\" on Windows, where paths also start with a drive letter).
bool FolderIsWritable(const std::string& folder);
// The user's configuration folder: on POSIX systems $XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config; on Windows %APPDATA%. "" when none can be found.
std::string UserConfigFolder();
// Creates a folder and the folders above it that are missing; true when it exists afterwards.
bool MakeFolders(const std::string& folder);
// A name inside a folder, joined with the system's separator; a folder that ends in one (a
// root) takes no second one, and "" gives the name alone.
std::string PathInFolder(const std::string& folder, const std::string& name);

// A path as a one-line message shows it: as it is, unless a line break or another control
// character in it would split or garble the line; then in double quotes, with those characters,
// quotes and backslashes written as C escapes ("\n", "\x1b", "\"", "\\").
std::string PathForMessage(const std::string& path);

// The INI profile functions. A read copies at most size - 1 bytes of the value and a NUL, and
// returns the bytes copied; a missing file, section or key gives the default ("" for null), and
// so does a file that cannot be read, is not a regular file or is larger than 16 MB.
// A write replaces the file in one step (a new file renamed over the old), so a failed or
// interrupted write leaves the old file whole; it returns false when nothing was written. A
// file that is a symbolic link is written through it: its final target is replaced and the
// link stays as it is (a link to nothing has its target created). A file that cannot be read,
// is read-only (no write permission for us, or none for anyone, which also binds root) or too
// large is never replaced. Writers of one folder take turns, so none loses another's lines.
uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                  char* buffer, uint32_t size, const char* fileName);
bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName);

// Why the last WritePrivateProfileStringA of this thread returned false: the file concerned (a
// link's final target when the file is a link) and the reason in plain words for the player,
// such as "the disk is full", "permission denied", "the file is read-only" or "the file is
// larger than 16 MB". Both are empty after a write that succeeded.
struct ProfileError {
    std::string Path;
    std::string Reason;
};
ProfileError LastProfileError();
