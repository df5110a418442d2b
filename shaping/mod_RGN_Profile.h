// The settings file the library's profile operations forward to: beside the executable, or in
// the user's configuration folder for a copy whose folder cannot be written.
#pragma once

#include <string>

// The settings file's path, as WriteProfile finds it at this moment; "" when the system does not
// say where the executable lies.
std::string ProfilePath();
// A value of the settings file beside the executable (for a copy whose folder cannot be
// written, the one in the user's configuration folder once it exists), trimmed of spaces;
// empty when absent.
std::string ReadProfile(const std::string& section, const std::string& key);
// Stores a value in the settings file; a failure leaves its reason in LastProfileError.
void WriteProfile(const std::string& section, const std::string& key, const std::string& value);
