// The settings file: where it lives for this copy of the program, and its values read and
// stored through the system's profile functions.
#include "mod_RGN_Profile.h"

#include "platform.h"

#include <filesystem>

namespace {

// The folder of the settings file: the executable's own, as for a copy in a folder of its own.
// An installed executable's folder cannot be written, and every best score would be lost
// there, so such a copy keeps its settings in the user's configuration folder instead.
std::string ProfileFolder()
{
    const std::string own = App.Path();
    if (FolderIsWritable(own))
        return own;
    const std::string config = UserConfigFolder();
    return config.empty() ? own : PathInFolder(config, App.EXEName());
}

std::string ProfileIn(const std::string& folder)
{
    return PathInFolder(folder, App.EXEName() + ".ini");
}

} // namespace

// The executable's name with ".ini", in the settings folder; built afresh every call. Where
// the system does not say where the executable lies (a folder deeper than it can name), there
// is no settings file at all, never one in whatever folder the game was started from.
std::string ProfilePath()
{
    return App.EXEName().empty() ? "" : ProfileIn(ProfileFolder());
}

namespace {

// The file a read takes. A copy that cannot write its own folder may still have a best score
// beside it (unpacked read-only, or installed with a file of its own); until its first save
// has made the file in the configuration folder, that one is the best score it has.
std::string ProfileReadPath()
{
    const std::string path = ProfilePath();
    const std::string own = ProfileIn(App.Path());
    // The runtime's paths are UTF-8 on every system, whatever its own narrow text is.
    const std::filesystem::path file(std::u8string(path.begin(), path.end()));
    std::error_code ignored;
    return path == own || std::filesystem::exists(file, ignored) ? path : own;
}

std::string TrimSpaces(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

} // namespace

std::string ReadProfile(const std::string& section, const std::string& key)
{
    if (ProfilePath().empty())
        return "";
    const std::string path = ProfileReadPath();
    std::string buffer(512, ' ');
    // The call is told 511 of the buffer's 512 bytes: it copies at most 510 bytes of the value
    // and a NUL, so a longer value is read cut to 510 bytes, as the game has always read it;
    // the buffer's last byte is never written.
    GetPrivateProfileStringA(section.c_str(), key.c_str(), nullptr, buffer.data(), 511,
                             path.c_str());
    const size_t end = buffer.find('\0');
    const std::string value = end == std::string::npos ? std::string() : buffer.substr(0, end);
    return TrimSpaces(value);
}

void WriteProfile(const std::string& section, const std::string& key, const std::string& value)
{
    const std::string path = ProfilePath();
    MakeFolders(ProfileFolder());
    WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str());
}
