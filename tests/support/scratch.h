// Scratch folders, paths and environment variables for the tests, alike on every system.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// A new, empty folder in the given folder (the system's temporary folder when none is given),
// named after prefix and a random tail; an empty path when none can be made.
std::filesystem::path MakeScratchFolder(const std::string& prefix, const std::filesystem::path& under = {});

// Paths as the runtime takes them: UTF-8, whatever the system's own narrow text is.
std::string Utf8(const std::filesystem::path& path);
std::filesystem::path FromUtf8(const std::string& text);

// Sets an environment variable of this process and of the processes it starts; nullptr
// removes it.
void SetEnvironment(const std::string& name, const char* value);

} // namespace test_support
