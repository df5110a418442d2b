// One game per settings file on Windows: the holder owns a named mutex of the session named
// after the file's full path, which the system lets go with the process however it ends; a
// later start finds it taken and sets the holder's named event, its request to be shown.
#include "system.h"

#include "win32/native.h"

#include <cstdint>
#include <string>

namespace rt {

namespace {

// Paths on Windows name one file whatever their letters' case and their separators.
std::wstring RealKey(const std::string& key)
{
    const std::wstring wide = Widen(key);
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.resize(length);
        length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    full.resize(length == 0 ? 0 : length);
    if (full.empty())
        full = wide;
    for (wchar_t& c : full)
        if (c == L'/')
            c = L'\\';
    CharLowerBuffW(full.data(), static_cast<DWORD>(full.size()));
    return full;
}

// FNV-1a: a name that stays the same for every build of the game.
std::wstring NameFor(const wchar_t* what, const std::string& key)
{
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : Narrow(RealKey(key))) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    wchar_t name[80];
    swprintf(name, 80, L"Local\\picoran-%ls-%016llx", what, static_cast<unsigned long long>(hash));
    return name;
}

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

} // namespace

GameClaim::GameClaim(const std::string& key)
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, NameFor(L"game", key).c_str());
    if (!mutex)
        return;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        state_ = State::HeldElsewhere;
        if (HANDLE request = OpenEventW(EVENT_MODIFY_STATE, FALSE, NameFor(L"show", key).c_str())) {
            SetEvent(request);
            CloseHandle(request);
        }
        return;
    }
    claim_ = reinterpret_cast<intptr_t>(mutex);
    if (HANDLE request = CreateEventW(nullptr, FALSE, FALSE, NameFor(L"show", key).c_str()))
        requests_ = reinterpret_cast<intptr_t>(request);
    state_ = State::Ours;
}

GameClaim::~GameClaim()
{
    if (requests_ != -1)
        CloseHandle(AsHandle(requests_));
    if (claim_ != -1)
        CloseHandle(AsHandle(claim_));
}

intptr_t GameClaim::RequestHandle() const { return requests_; }

bool GameClaim::TakeRequests()
{
    return requests_ != -1 && WaitForSingleObject(AsHandle(requests_), 0) == WAIT_OBJECT_0;
}

} // namespace rt
