// The INI profile functions on Windows. Their course is profile_file's and the text
// profile_text's; this file gives their steps: it loads the file with a size cap, follows a link
// to the file it names, replaces that file in one step through a temporary file beside it
// (renamed over the old one, which the C runtime's rename refuses to do), lets writers of one
// folder take turns and clears what killed writers left behind. Paths are UTF-8 and go to the
// system as UTF-16.
#include "platform.h"

#include "core/profile_file.h"
#include "core/profile_text.h"
#include "system.h"
#include "win32/native.h"

#include <algorithm>
#include <cwctype>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using profile_text::TooLargeReason;

constexpr const char* ReadOnlyText = "the file is read-only";

// A new file's name while it is written: the settings file's name, this marker, the writer's
// process id and a random tail, so that a later write can tell a killed writer's leftovers.
constexpr std::wstring_view TempMarker = L".tmp-";

// How long a write waits for another writer of the same folder before it goes ahead alone.
constexpr DWORD LockWaitMilliseconds = 2000;

// What a replaced file keeps of the old one's attributes (a hidden file stays hidden).
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                 FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// ERROR_DISK_QUOTA_EXCEEDED, which these headers do not know yet.
constexpr DWORD DiskQuotaExceeded = 1295;

// What went wrong, in the words a player would use.
std::string Reason(DWORD error)
{
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "the disk is full";
    case DiskQuotaExceeded: return "the disk quota is used up";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_WRITE_PROTECT: return "the disk is read-only";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "the folder does not exist";
    case ERROR_DIRECTORY: return "it is a folder, not a file";
    case ERROR_CANT_RESOLVE_FILENAME: return "its links lead round in a circle";
    case ERROR_FILENAME_EXCED_RANGE: return "the path is too long";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "another program has the file open";
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_CRC: return "the disk could not be read or written";
    }
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = text ? text : L"";
    LocalFree(text);
    while (!message.empty() && (std::iswspace(message.back()) || message.back() == L'.'))
        message.pop_back();
    if (message.empty())
        return "error " + std::to_string(error);
    message[0] = static_cast<wchar_t>(std::towlower(message[0]));
    return rt::Narrow(message);
}

using profile_file::LoadResult;

// Reads the whole file. Anything other than an ordinary readable file of sane size is Unusable,
// with the reason: a folder, a pipe, a device, a file we may not read or one too large.
LoadResult Load(const std::wstring& path, std::string& content, DWORD& attributes, std::string& reason)
{
    content.clear();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return LoadResult::Absent;
        // A folder does not open as a file at all.
        const DWORD kind = GetFileAttributesW(path.c_str());
        const bool folder = kind != INVALID_FILE_ATTRIBUTES && (kind & FILE_ATTRIBUTE_DIRECTORY);
        reason = Reason(folder ? ERROR_DIRECTORY : error);
        return LoadResult::Unusable;
    }
    const auto unusable = [&](std::string why) {
        CloseHandle(file);
        content.clear();
        reason = std::move(why);
        return LoadResult::Unusable;
    };
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK)
        return unusable("it is not an ordinary file");
    if (!GetFileInformationByHandle(file, &info))
        return unusable(Reason(GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return unusable(Reason(ERROR_DIRECTORY));
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    attributes = info.dwFileAttributes;
    DWORD error = 0;
    const profile_file::ReadEnd end = profile_file::ReadCapped(content, size, [&](char* buffer, size_t wanted) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, static_cast<DWORD>(wanted), &got, nullptr)) {
            error = GetLastError();
            return int64_t{-1};
        }
        return static_cast<int64_t>(got);
    });
    if (end != profile_file::ReadEnd::Done)
        return unusable(end == profile_file::ReadEnd::TooLarge ? TooLargeReason : Reason(error));
    CloseHandle(file);
    return LoadResult::Loaded;
}

// Writes everything or fails with the system's error set.
bool WriteAll(HANDLE file, std::string_view data)
{
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
        DWORD put = 0;
        if (!WriteFile(file, data.data(), chunk, &put, nullptr))
            return false;
        if (put == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        data.remove_prefix(put);
    }
    return true;
}

struct PathParts {
    std::wstring folder;                  // "." for a bare file name; a root keeps its "\"
    std::wstring name;
};

PathParts SplitPath(const std::wstring& path)
{
    const size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        // "C:picoran.ini" lies in the current folder of drive C.
        if (path.size() > 2 && path[1] == L':')
            return {path.substr(0, 2) + L".", path.substr(2)};
        return {L".", path};
    }
    const bool root = separator == 0 || (separator == 2 && path[1] == L':');
    return {path.substr(0, root ? separator + 1 : separator), path.substr(separator + 1)};
}

std::wstring InFolder(const std::wstring& folder, const std::wstring& name)
{
    const wchar_t last = folder.back();
    return last == L'\\' || last == L'/' ? folder + name : folder + L"\\" + name;
}

// The file a write replaces: the path itself, or for a symbolic link the file it ends at, so
// that a settings file kept elsewhere and linked stays linked and gets the new value. The
// system follows the links; its answer is written the usual way, without the "\\?\" prefix.
std::optional<std::wstring> FinalTarget(const std::wstring& path, DWORD& error)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return path;
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A link to nothing: the link itself is what there is to replace.
        error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return path;
        return std::nullopt;
    }
    std::wstring target(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, target.data(), static_cast<DWORD>(target.size()), 0);
    if (length >= target.size()) {
        target.resize(length + 1);
        length = GetFinalPathNameByHandleW(file, target.data(), static_cast<DWORD>(target.size()), 0);
    }
    error = GetLastError();
    CloseHandle(file);
    if (length == 0 || length >= target.size())
        return std::nullopt;
    target.resize(length);
    if (target.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\" + target.substr(7);
    if (target.rfind(L"\\\\?\\", 0) == 0)
        return target.substr(4);
    return target;
}

// Holds the file's folder while a write loads, edits and replaces the file, so that two writers
// (two copies of the game, or another program's key) never both start from the same old text
// and the later rename drops the earlier one's line. A named mutex stands for the folder, named
// after its path as the system compares paths (letter case aside). Only a courtesy: a writer
// that holds it past the wait is passed by, since a game that hangs at the end of a game is
// worse than a line lost to a writer that is stuck.
class FolderLock {
public:
    explicit FolderLock(const std::wstring& folder)
    {
        wchar_t full[MAX_PATH * 4] = {};
        const DWORD length = GetFullPathNameW(folder.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
        std::wstring key = length > 0 && length < std::size(full) ? std::wstring(full, length) : folder;
        CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
        uint64_t hash = 1469598103934665603ull;
        for (const wchar_t c : key)
            hash = (hash ^ static_cast<uint64_t>(c)) * 1099511628211ull;
        wchar_t name[64];
        swprintf(name, std::size(name), L"Global\\picoran-settings-%016llx", static_cast<unsigned long long>(hash));
        mutex_ = CreateMutexW(nullptr, FALSE, name);
        if (!mutex_) {
            // Where the system's namespace is closed to us, the session's own still serves.
            swprintf(name, std::size(name), L"Local\\picoran-settings-%016llx", static_cast<unsigned long long>(hash));
            mutex_ = CreateMutexW(nullptr, FALSE, name);
        }
        if (!mutex_)
            return;
        const DWORD waited = WaitForSingleObject(mutex_, LockWaitMilliseconds);
        held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
    ~FolderLock()
    {
        if (held_)
            ReleaseMutex(mutex_);
        if (mutex_)
            CloseHandle(mutex_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    HANDLE mutex_ = nullptr;
    bool held_ = false;
};

std::wstring TempPrefix(const std::wstring& name) { return name + std::wstring(TempMarker); }

bool SameLetters(std::wstring_view a, std::wstring_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// Whether a process of this id is gone. A process we may not look at is taken as running.
bool ProcessGone(DWORD id)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!process)
        return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}

// Removes the half-written files of writers that were killed before their rename: those named
// after this settings file whose process is gone. A live writer's file is never touched.
void RemoveStaleTempFiles(const PathParts& parts)
{
    const std::wstring prefix = TempPrefix(parts.name);
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(InFolder(parts.folder, prefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    const DWORD self = GetCurrentProcessId();
    std::vector<std::wstring> stale;
    do {
        const std::wstring_view entry = found.cFileName;
        if (entry.size() <= prefix.size() || !SameLetters(entry.substr(0, prefix.size()), prefix))
            continue;
        // The tail is "<pid>-<six characters>".
        const std::wstring_view tail = entry.substr(prefix.size());
        const size_t dash = tail.find(L'-');
        if (dash == 0 || dash == std::wstring_view::npos || dash > 10 || tail.size() - dash - 1 != 6)
            continue;
        uint64_t id = 0;
        bool digits = true;
        for (const wchar_t c : tail.substr(0, dash)) {
            if (c < L'0' || c > L'9')
                digits = false;
            else
                id = id * 10 + static_cast<uint64_t>(c - L'0');
        }
        if (!digits || id == 0 || id > 0xFFFFFFFFu || id == self)
            continue;
        if (ProcessGone(static_cast<DWORD>(id)))
            stale.emplace_back(entry);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::wstring& entry : stale)
        DeleteFileW(InFolder(parts.folder, entry).c_str());
}

// Makes the new file beside the old one, exclusively; nobody else may open it while we write.
HANDLE CreateTempFile(const PathParts& parts, DWORD attributes, std::wstring& tempPath)
{
    static constexpr wchar_t Letters[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, std::size(Letters) - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring tail;
        for (int i = 0; i < 6; ++i)
            tail += Letters[pick(random)];
        tempPath = InFolder(parts.folder, TempPrefix(parts.name) + std::to_wstring(GetCurrentProcessId()) + L"-" + tail);
        HANDLE file = CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

// Replaces the file at path with content in one step: 0, or the error of the step that failed.
// The old file stays whole until the new one, written and flushed, is renamed over it, and the
// rename is written through before we say the write happened.
DWORD ReplaceWith(const std::wstring& path, const PathParts& parts, std::string_view content,
                  std::optional<DWORD> oldAttributes)
{
    const DWORD kept = oldAttributes ? *oldAttributes & KeptAttributes : 0;
    std::wstring tempPath;
    HANDLE file = CreateTempFile(parts, kept ? kept : FILE_ATTRIBUTE_NORMAL, tempPath);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD error = WriteAll(file, content) ? 0 : GetLastError();
    if (!error && !FlushFileBuffers(file))
        error = GetLastError();
    if (!CloseHandle(file) && !error)
        error = GetLastError();
    if (!error && !MoveFileExW(tempPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error) {
        DeleteFileW(tempPath.c_str());
        return error;
    }
    RemoveStaleTempFiles(parts);
    return 0;
}

// The profile functions' steps on this system, for one call.
class WindowsFiles : public profile_file::FileSystem {
public:
    bool FinalTarget(const std::string& path, std::string& target, std::string& reason) override
    {
        DWORD error = 0;
        const std::optional<std::wstring> found = ::FinalTarget(rt::Widen(path), error);
        if (!found) {
            reason = Reason(error);
            return false;
        }
        target = rt::Narrow(*found);
        return true;
    }
    std::string Shown(const std::string&, const std::string& target) override { return target; }
    bool NamesAFile(const std::string& target, std::string& reason) override
    {
        if (!SplitPath(rt::Widen(target)).name.empty())
            return true;
        reason = Reason(ERROR_DIRECTORY);
        return false;
    }
    void HoldFolder(const std::string& target) override { lock_.emplace(SplitPath(rt::Widen(target)).folder); }
    profile_file::LoadResult Load(const std::string& path, std::string& content, std::string& reason) override
    {
        return ::Load(rt::Widen(path), content, attributes_, reason);
    }
    std::string ReadOnlyReason(const std::string&) override
    {
        // A file its owner marked read-only stays as it is. Windows itself refuses to rename
        // over one; a file system shared with another system may not.
        return attributes_ & FILE_ATTRIBUTE_READONLY ? ReadOnlyText : "";
    }
    std::string Replace(const std::string& target, std::string_view content, bool existed) override
    {
        const std::wstring path = rt::Widen(target);
        const DWORD error = ReplaceWith(path, SplitPath(path), content,
                                        existed ? std::optional<DWORD>(attributes_) : std::nullopt);
        return error ? Reason(error) : "";
    }
    // As the system's own profile functions and Notepad write them.
    std::string_view LineEnding() override { return "\r\n"; }

private:
    DWORD attributes_ = 0;                // of the file loaded last
    std::optional<FolderLock> lock_;
};

} // namespace

void rt::ClearUnfinishedWrites(const std::string& path)
{
    DWORD error = 0;
    if (const std::optional<std::wstring> target = FinalTarget(rt::Widen(path), error))
        RemoveStaleTempFiles(SplitPath(*target));
}

uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                  char* buffer, uint32_t size, const char* fileName)
{
    WindowsFiles files;
    return profile_file::ReadString(files, section, key, defaultValue, buffer, size, fileName);
}

bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName)
{
    WindowsFiles files;
    return profile_file::WriteString(files, section, key, value, fileName);
}
