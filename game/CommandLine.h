// The command line. The game takes no option that changes play; it answers --help and
// --version, takes --x11 (the way to the display, not the game) outside Windows, and refuses
// anything else, before the toolkit starts and without a display.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// The version --version prints, the project's own.
extern const char* const PicoranVersion;

// What the command line chose for a game that runs.
struct GameChoices {
    bool x11 = false;                     // through X11 even where a native Wayland host runs
};

// Answers the arguments that follow the program's name: nullopt when the game is to run, with
// what was chosen for it in `choices`; otherwise the exit status, once the help, the version
// or an error line with the usage has been written.
std::optional<int> AnswerCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                                     std::ostream& err, GameChoices* choices = nullptr);
// The same for main's arguments, on stdout and stderr.
std::optional<int> AnswerCommandLine(int argc, char** argv, GameChoices* choices = nullptr);
