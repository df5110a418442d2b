// One game per settings file on Windows: the holder makes a named mutex of the session, named
// after the user and the file's full path, which the system takes away with the process
// however it ends; a later start finds it made by a process of its user and sets the
// holder's named event, its request to be shown.
#include "system.h"

#include "win32/native.h"

#include <aclapi.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// This process's user, as a SID.
std::vector<BYTE> OwnUser()
{
    std::vector<BYTE> user;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return user;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        if (IsValidSid(sid))
            user.assign(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
    }
    CloseHandle(token);
    return user;
}

// The security of the objects the claim makes: owned by the user, and open to the user alone,
// so that no other user of the session can set the request or hold the claim's name.
class OwnObjects {
public:
    explicit OwnObjects(std::vector<BYTE> user) : user_(std::move(user))
    {
        const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + static_cast<DWORD>(user_.size());
        acl_.resize(aclSize);
        const PSID sid = user_.data();
        ready_ = !user_.empty() && InitializeAcl(reinterpret_cast<ACL*>(acl_.data()), aclSize, ACL_REVISION) &&
                 AddAccessAllowedAce(reinterpret_cast<ACL*>(acl_.data()), ACL_REVISION,
                                     STANDARD_RIGHTS_ALL | SPECIFIC_RIGHTS_ALL, sid) &&
                 InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
                 SetSecurityDescriptorOwner(&descriptor_, sid, FALSE) &&
                 SetSecurityDescriptorDacl(&descriptor_, TRUE, reinterpret_cast<ACL*>(acl_.data()), FALSE);
        attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    }
    OwnObjects(const OwnObjects&) = delete;
    OwnObjects& operator=(const OwnObjects&) = delete;

    SECURITY_ATTRIBUTES* Attributes() { return ready_ ? &attributes_ : nullptr; }
    const std::vector<BYTE>& User() const { return user_; }

    // Whether the object was made by a process of the user. Any process of the session may
    // make an object of any name there first, and such a one is not the game of this user.
    bool Made(HANDLE object) const
    {
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (user_.empty() || GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                             nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
            return false;
        const bool same = owner && EqualSid(owner, const_cast<BYTE*>(user_.data()));
        LocalFree(descriptor);
        return same;
    }

private:
    std::vector<BYTE> user_, acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ready_ = false;
};

// Names another user of the session may have taken first are passed over for the next one;
// every start of ours passes over the same ones and meets at the same name.
constexpr int NameAttempts = 8;

// FNV-1a of the user and the key: a name that stays the same for every build of the game and
// is this user's own.
std::wstring NameFor(const wchar_t* what, const std::string& key, const std::vector<BYTE>& user, int attempt)
{
    uint64_t hash = 14695981039346656037ull;
    const std::string text = Narrow(RealKey(key));
    for (const unsigned char c : std::string(user.begin(), user.end()) + text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    wchar_t name[96];
    swprintf(name, 96, L"Local\\picoran-%ls-%016llx-%d", what, static_cast<unsigned long long>(hash), attempt);
    return name;
}

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

} // namespace

GameClaim::GameClaim(const std::string& key)
{
    OwnObjects own(OwnUser());
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        // The object's existence is the claim: the system takes it away with the last handle,
        // whichever way the holder ends.
        const std::wstring name = NameFor(L"game", key, own.User(), attempt);
        const std::wstring show = NameFor(L"show", key, own.User(), attempt);
        HANDLE mutex = CreateMutexW(own.Attributes(), FALSE, name.c_str());
        if (!mutex)
            continue;                     // another user's, closed to us
        const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
        if (!existed) {
            claim_ = reinterpret_cast<intptr_t>(mutex);
            HANDLE request = CreateEventW(own.Attributes(), FALSE, FALSE, show.c_str());
            if (request && GetLastError() == ERROR_ALREADY_EXISTS && !own.Made(request)) {
                CloseHandle(request);
                request = nullptr;
            }
            if (request)
                requests_ = reinterpret_cast<intptr_t>(request);
            state_ = State::Ours;
            return;
        }
        const bool ours = own.Made(mutex);
        CloseHandle(mutex);
        if (!ours)
            continue;
        state_ = State::HeldElsewhere;
        if (HANDLE request = OpenEventW(EVENT_MODIFY_STATE | READ_CONTROL, FALSE, show.c_str())) {
            if (own.Made(request))
                SetEvent(request);
            CloseHandle(request);
        }
        return;
    }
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
