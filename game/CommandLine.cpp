// The command line: help, version and the refusal of anything else, without the toolkit.
#include "CommandLine.h"

#include "mod_RGN_Profile.h"
#include "platform.h"

#include <iostream>
#include <ostream>

// Turns the program's arguments into an exit status, or into an empty optional when they ask for
// no answer. The argc/argv overload drops the program name and hands the rest, with the standard
// streams, to the overload that parses. Answers go to the output stream and complaints to the
// error stream: 0 means answered, 1 that the output failed, 2 that an argument was refused.
const char* const PicoranVersion = PICORAN_VERSION;

namespace {

#ifdef _WIN32
constexpr const char* Usage = "Usage: picoran [--help | --version]\n";
#else
constexpr const char* Usage = "Usage: picoran [--x11] [--help | --version]\n";
#endif

// Where the system does not say where this copy lies, its best score has no place.
const std::string NoPlace = "none: the system does not say where this copy lies";

void WriteHelp(std::ostream& out)
{
    out << Usage
        << "\n"
           "Picoran is a small ball game that lives on the bottom edge of the desktop, just\n"
           "above the panel: a launcher, a row of ten holes and the spare balls, no window.\n"
           "\n"
           "How to play:\n"
           "  Left-click the launcher to draw the plunger back; left-click again to shoot.\n"
           "  A slow ball drops into a hole; a row of three or more lit holes scores.\n"
           "  Right-click the launcher for the best score, the version box and the exit.\n"
           "\n"
        // The path the game itself reads and writes, for this copy and this user.
        << "Best score: " << (ProfilePath().empty() ? NoPlace : PathForMessage(ProfilePath())) << "\n"
#ifndef _WIN32
        // Another user could plant a link there that makes a save rewrite the player's files.
        << "  A folder others can write is not used for the best score: a copy in one keeps\n"
           "  it in the configuration folder, and reads no file or link another user made.\n"
#endif
        << "\n"
           "Options:\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n"
#ifndef _WIN32
           "      --x11      under Wayland, run through XWayland all the same\n"
           "\n"
#ifdef PICORAN_NATIVE_WAYLAND
           "The game needs an X display or a Wayland compositor. Where the compositor\n"
           "offers layer-shell (sway, labwc, KWin), the game's pieces lie on its overlay\n"
           "layer; elsewhere, or with --x11, the game runs through XWayland.\n"
#else
           "The game needs an X display; under Wayland it runs through XWayland.\n"
#endif
#endif
        ;
}

int Refuse(std::ostream& err, const std::string& complaint)
{
    err << "picoran: " << complaint << "\n" << Usage;
    return 2;
}

} // namespace

std::optional<int> AnswerCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                                     std::ostream& err, GameChoices* choices)
{
    bool help = false, version = false, optionsEnded = false, x11 = false;
    for (const std::string& argument : arguments) {
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-")
            return Refuse(err, "unexpected argument '" + argument + "'");
        if (argument == "--")
            optionsEnded = true;
        else if (argument == "-h" || argument == "--help")
            help = true;
        else if (argument == "--version")
            version = true;
#ifndef _WIN32
        else if (argument == "--x11")
            x11 = true;
#endif
        else
            return Refuse(err, "unknown option '" + argument + "'");
    }
    if (!help && !version) {
        if (choices)
            choices->x11 = x11;
        return std::nullopt;
    }
    if (help)
        WriteHelp(out);
    else
        out << "picoran " << PicoranVersion << "\n";
    // A help that never reached its reader is no success: `picoran --help > /dev/full`.
    if (!out.flush()) {
        err << "picoran: cannot write to the standard output\n";
        return 1;
    }
    return 0;
}

std::optional<int> AnswerCommandLine(int argc, char** argv, GameChoices* choices)
{
    NameProgram();
    return AnswerCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
                             std::cout, std::cerr, choices);
}
