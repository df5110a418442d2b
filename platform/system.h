// What the runtime takes from the operating system beside the window system, one source
// file per system (posix/, win32/).
#pragma once

#include <string>

namespace rt {

// The running executable's full path; "" when the system does not say.
std::string ExecutablePath();

} // namespace rt
