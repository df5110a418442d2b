// Scratch folders, paths and environment variables for the tests, alike on every system.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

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

// An environment variable set, or removed with nullopt, for as long as the object lives.
class Variable {
public:
    Variable(std::string name, const std::optional<std::string>& value) : name_(std::move(name))
    {
        if (const char* old = std::getenv(name_.c_str()))
            saved_ = old;
        SetEnvironment(name_, value ? value->c_str() : nullptr);
    }
    ~Variable() { SetEnvironment(name_, saved_ ? saved_->c_str() : nullptr); }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

} // namespace test_support
