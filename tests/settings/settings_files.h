// Helpers shared by the settings-file tests on every system: a private folder per test,
// whole-file reads and writes, and the two profile calls in the shape the game makes them.
// Paths are UTF-8, as the runtime takes them.
#pragma once

#include "platform.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace settings_test {

// A fresh folder under the test temp directory (or the given one), removed again with
// everything in it.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& under = ::testing::TempDir())
        : path_(test_support::MakeScratchFolder("picoran-ini", test_support::FromUtf8(under)))
    {
    }
    ~ScratchFolder()
    {
        if (path_.empty())
            return;
        std::error_code ignored;
        // A test may have taken permissions away; give them back so everything can go.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const
    {
        return test_support::Utf8(path_ / test_support::FromUtf8(name));
    }

private:
    std::filesystem::path path_;
};

inline std::string ReadWhole(const std::string& path)
{
    std::ifstream in(test_support::FromUtf8(path), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return std::move(content).str();
}

inline void WriteWhole(const std::string& path, const std::string& content)
{
    std::ofstream out(test_support::FromUtf8(path), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The game's read: a buffer of 512 spaces, size 511, the text before the first NUL.
inline std::string ReadValue(const std::string& path, const char* section, const char* key)
{
    std::string buffer(512, ' ');
    GetPrivateProfileStringA(section, key, nullptr, buffer.data(), 511, path.c_str());
    const size_t nul = buffer.find('\0');
    return nul == std::string::npos ? std::string() : buffer.substr(0, nul);
}

inline bool WriteValue(const std::string& path, const char* section, const char* key, const char* value)
{
    return WritePrivateProfileStringA(section, key, value, path.c_str());
}

// A private folder and the settings file's path in it, for each test.
class ProfileFile : public ::testing::Test {
protected:
    ScratchFolder folder;
    std::string path = folder.File("picoran.ini");
};

} // namespace settings_test
