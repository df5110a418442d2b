// The folders of the settings file and the executable's path, on Windows. Paths are the
// runtime's UTF-8 and become UTF-16 at every call, so a folder with Japanese or any other
// letters works as well as a plain one.
#include "platform.h"
#include "system.h"

#include "core/host.h"

#include "win32/native.h"

#include <string>
#include <vector>

using rt::Narrow;
using rt::Widen;

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Where the names that may be made begin: after "C:\", after "\\server\share\", or after the
// "\\?\" prefix and what follows it.
size_t FirstMakeable(const std::wstring& path)
{
    size_t at = 0;
    if (path.rfind(L"\\\\?\\", 0) == 0)
        at = 4;
    if (path.size() >= at + 2 && path[at + 1] == L':')
        return at + 2 + (path.size() > at + 2 && IsSeparator(path[at + 2]) ? 1 : 0);
    if (at == 0 && path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        // A network path: its server and share are there or not, never made.
        size_t separators = 0;
        for (size_t i = 2; i < path.size(); ++i)
            if (IsSeparator(path[i]) && ++separators == 2)
                return i + 1;
        return path.size();
    }
    return at;
}

} // namespace

bool FolderIsWritable(const std::string& folder)
{
    // The installer's folder is the program's, though a per-user install can write it: the
    // mark the installer puts there keeps the best score out, in %APPDATA%, where uninstalling
    // leaves it.
    if (folder.empty() || GetFileAttributesW(Widen(PathInFolder(folder, "picoran.installed")).c_str()) !=
                              INVALID_FILE_ATTRIBUTES)
        return false;
    // Windows grants writing by access lists, which only an attempt reads right: a file that
    // goes again as it is closed.
    const std::wstring probe = Widen(PathInFolder(folder, "picoran-probe-" + std::to_string(GetCurrentProcessId()) +
                                                          "-" + std::to_string(GetTickCount64()) + ".tmp"));
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

std::string UserConfigFolder()
{
    // %APPDATA%, the roaming application data, as the environment names it (so a test or a
    // portable set-up can point it elsewhere); the system's own answer when it is not set.
    const DWORD length = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (length > 1) {
        std::wstring value(length, L'\0');
        const DWORD got = GetEnvironmentVariableW(L"APPDATA", value.data(), length);
        value.resize(got);
        if (value.size() >= 3 && ((value[1] == L':' && IsSeparator(value[2])) ||
                                  (IsSeparator(value[0]) && IsSeparator(value[1]))))
            return Narrow(value);
    }
    PWSTR known = nullptr;
    std::string folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &known)))
        folder = Narrow(known);
    CoTaskMemFree(known);
    return folder;
}

bool MakeFolders(const std::string& folder)
{
    if (folder.empty())
        return false;
    const std::wstring path = Widen(folder);
    // Each missing folder from the top down; one made meanwhile by someone else is fine.
    for (size_t at = FirstMakeable(path); at <= path.size(); ++at) {
        if (at < path.size() && !IsSeparator(path[at]))
            continue;
        const std::wstring part = path.substr(0, at);
        if (part.empty() || IsSeparator(part.back()))
            continue;
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return IsFolder(path);
}

std::string PathInFolder(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    const char last = folder.back();
    return last == '\\' || last == '/' ? folder + name : folder + "\\" + name;
}

namespace rt {

std::string ExecutablePath()
{
    // Paths may be longer than MAX_PATH; the buffer grows until the whole name fits.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return "";
        if (length < path.size())
            return Narrow(path.data(), static_cast<int>(length));
        path.resize(path.size() * 2);
    }
}

} // namespace rt

void NameProgram()
{
    rt::SetProgram(App.Title(), rt::ExecutablePath());
}
