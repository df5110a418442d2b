// The installer's own step (a custom action of picoran.msi): before the installer replaces or
// removes the installed game's files, it asks every running copy of that game to close, as the
// Restart Manager asks a program when Windows needs its files: the game closes as at its own
// exit, and the installer finds no file in use that only a restart could free.
#include "win32/native.h"

#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

namespace {

// How long a copy of the game may take to close before the installer goes on without it.
constexpr DWORD CloseWaitMs = 10000;

std::wstring Property(MSIHANDLE install, const wchar_t* name)
{
    wchar_t empty[1] = L"";
    DWORD size = 0;
    if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA)
        return L"";
    std::wstring value(size + 1, L'\0');
    size = static_cast<DWORD>(value.size());
    if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS)
        return L"";
    value.resize(size);
    return value;
}

// Whether the process runs the program at path, named as Windows names it.
bool Runs(HANDLE process, const std::wstring& path)
{
    wchar_t image[MAX_PATH * 4];
    DWORD size = MAX_PATH * 4;
    if (!QueryFullProcessImageNameW(process, 0, image, &size))
        return false;
    return CompareStringOrdinal(image, static_cast<int>(size), path.c_str(), static_cast<int>(path.size()),
                                TRUE) == CSTR_EQUAL;
}

struct Search {
    std::wstring path;
    std::vector<DWORD> processes;         // those that run the installed game
    std::vector<DWORD> checked;           // every process looked at
};

BOOL CALLBACK AskToClose(HWND window, LPARAM data)
{
    Search& search = *reinterpret_cast<Search*>(data);
    DWORD id = 0;
    GetWindowThreadProcessId(window, &id);
    bool ours = false;
    bool known = false;
    for (DWORD p : search.processes)
        if (p == id)
            ours = known = true;
    for (DWORD p : search.checked)
        if (p == id)
            known = true;
    if (!known) {
        search.checked.push_back(id);
        if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id)) {
            ours = Runs(process, search.path);
            CloseHandle(process);
        }
        if (ours)
            search.processes.push_back(id);
    }
    if (ours) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, 2000,
                            &answer);
    }
    return TRUE;
}

} // namespace

// Asks the copies of the game in the install folder to close and waits for them to end. It
// never fails the installation: a copy that stays is left to the installer's own handling.
extern "C" __declspec(dllexport) UINT __stdcall CloseInstalledGame(MSIHANDLE install)
{
    std::wstring folder = Property(install, L"INSTALLDIR");
    if (folder.empty())
        return ERROR_SUCCESS;
    if (folder.back() != L'\\')
        folder += L'\\';
    Search search{folder + L"picoran.exe", {}, {}};
    EnumWindows(AskToClose, reinterpret_cast<LPARAM>(&search));
    const DWORD started = GetTickCount();
    for (DWORD id : search.processes) {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
        if (!process)
            continue;
        const DWORD spent = GetTickCount() - started;
        WaitForSingleObject(process, spent < CloseWaitMs ? CloseWaitMs - spent : 0);
        CloseHandle(process);
    }
    return ERROR_SUCCESS;
}
