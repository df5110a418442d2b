// The command line. The game takes no option that changes play; it answers --help and
// --version, and refuses anything else, before the toolkit starts and without a display.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// The version --version prints, the project's own.
extern const char* const PicoranVersion;

// Answers the arguments that follow the program's name: nullopt when there are none, and the
// game is to run; otherwise the exit status, once the help, the version or an error line with
// the usage has been written.
std::optional<int> AnswerCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                                     std::ostream& err);
// The same for main's arguments, on stdout and stderr.
std::optional<int> AnswerCommandLine(int argc, char** argv);
