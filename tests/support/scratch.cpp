// Scratch folders, paths and environment variables for the tests.
#include "scratch.h"

#include <cstdlib>
#include <random>

namespace test_support {

// Tries random names until one creates a new folder, so a folder that already exists is never
// handed out; failure comes back as an empty path, not an exception.
std::filesystem::path MakeScratchFolder(const std::string& prefix, const std::filesystem::path& under)
{
    static std::mt19937 random{std::random_device{}()};
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Both bounds are inclusive and sizeof counts the closing NUL: 37 - 2 = 35, the index of '9'.
    std::uniform_int_distribution<size_t> pick(0, sizeof Letters - 2);
    std::error_code error;
    const std::filesystem::path base = under.empty() ? std::filesystem::temp_directory_path(error) : under;
    if (error)
        return {};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix + "-";
        for (int i = 0; i < 8; ++i)
            name += Letters[pick(random)];
        const std::filesystem::path folder = base / FromUtf8(name);
        // False means either a taken name or an error; both just use up one attempt.
        if (std::filesystem::create_directory(folder, error))
            return folder;
    }
    return {};
}

std::string Utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path FromUtf8(const std::string& text)
{
    // The char8_t text makes path read the bytes as UTF-8; a plain std::string would be read in
    // the system's narrow encoding.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

void SetEnvironment(const std::string& name, const char* value)
{
#ifdef _WIN32
    // An empty value makes _putenv_s remove the variable, which is how nullptr is served here.
    _putenv_s(name.c_str(), value ? value : "");
#else
    if (value)
        setenv(name.c_str(), value, 1);
    else
        unsetenv(name.c_str());
#endif
}

} // namespace test_support
