// The command line: the help, the version and the refusal of anything else, each with its exit
// status, and the game left to run when nothing is given.
#include "CommandLine.h"
#include "mod_RGN_Profile.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

#ifdef _WIN32
constexpr const char* Usage = "Usage: picoran [--help | --version]\n";
#else
constexpr const char* Usage = "Usage: picoran [--x11] [--help | --version]\n";
#endif

struct LineCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<int> status;            // nullopt: the game runs
    std::string out;                      // "help" stands for the whole help
    std::string err;
    bool x11 = false;                     // the game runs through X11
};

const std::vector<LineCase> LineCases = {
    {"NothingRunsTheGame", {}, std::nullopt, "", ""},
    {"EndOfOptionsAloneRunsTheGame", {"--"}, std::nullopt, "", ""},
    {"Version", {"--version"}, 0, "picoran 1.0.0\n", ""},
    {"Help", {"--help"}, 0, "help", ""},
    {"ShortHelp", {"-h"}, 0, "help", ""},
    {"HelpBeforeVersion", {"--version", "--help"}, 0, "help", ""},
    {"UnknownOption", {"--fullscreen"}, 2, "", "picoran: unknown option '--fullscreen'\n"},
    {"ToolkitOptionIsRefusedToo", {"-platform", "offscreen"}, 2, "",
     "picoran: unknown option '-platform'\n"},
    {"UnknownOptionAfterHelp", {"--help", "-x"}, 2, "", "picoran: unknown option '-x'\n"},
    {"Argument", {"game.ini"}, 2, "", "picoran: unexpected argument 'game.ini'\n"},
    {"LoneDash", {"-"}, 2, "", "picoran: unexpected argument '-'\n"},
    {"EmptyArgument", {""}, 2, "", "picoran: unexpected argument ''\n"},
    {"OptionAfterEndOfOptions", {"--", "--help"}, 2, "",
     "picoran: unexpected argument '--help'\n"},
#ifdef _WIN32
    // Windows has one window system.
    {"X11IsUnknown", {"--x11"}, 2, "", "picoran: unknown option '--x11'\n"},
#else
    {"X11RunsTheGameThroughX11", {"--x11"}, std::nullopt, "", "", true},
    {"X11TwiceIsOnce", {"--x11", "--x11"}, std::nullopt, "", "", true},
    {"X11AfterEndOfOptionsIsAnArgument", {"--x11", "--", "--x11"}, 2, "",
     "picoran: unexpected argument '--x11'\n"},
    {"X11BeforeEndOfOptions", {"--x11", "--"}, std::nullopt, "", "", true},
    {"HelpWithX11", {"--x11", "--help"}, 0, "help", ""},
    {"VersionWithX11", {"--version", "--x11"}, 0, "picoran 1.0.0\n", ""},
    {"UnknownOptionAfterX11", {"--x11", "--wayland"}, 2, "", "picoran: unknown option '--wayland'\n"},
    {"X11IsNotAbbreviated", {"--x"}, 2, "", "picoran: unknown option '--x'\n"},
#endif
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public ::testing::TestWithParam<LineCase> {};

// Each command line gives its status, and exactly its output on each stream; a refusal is one
// line and the usage.
TEST_P(CommandLineTest, AnswersWithItsStatusAndOutput)
{
    const LineCase& c = GetParam();
    // The program knows its own path, as main's start gives it, and the help names the file.
    NameProgram();
    ASSERT_FALSE(ProfilePath().empty());
    std::ostringstream out, err;
    GameChoices choices;
    EXPECT_EQ(AnswerCommandLine(c.arguments, out, err, &choices), c.status);
    EXPECT_EQ(choices.x11, c.x11);
    if (c.out == "help") {
        const std::string help = out.str();
        EXPECT_EQ(help.rfind(Usage, 0), 0u) << help;
        EXPECT_NE(help.find("\nHow to play:\n  Left-click the launcher to draw the plunger back; "
                            "left-click again to shoot.\n  A slow ball drops into a hole; "),
                  std::string::npos) << help;
        EXPECT_NE(help.find("\n  Right-click the launcher for the best score, the version box "
                            "and the exit.\n"), std::string::npos) << help;
        EXPECT_NE(help.find("\nBest score: " + ProfilePath() + "\n"), std::string::npos) << help;
        EXPECT_NE(help.find("\n  -h, --help     show this help and exit\n"
                            "      --version  show the version and exit\n"),
                  std::string::npos) << help;
        // Only the X11 build needs a display server, and only it says so.
#ifdef _WIN32
        EXPECT_EQ(help.find("display"), std::string::npos) << help;
#else
        EXPECT_NE(help.find("      --version  show the version and exit\n"
                            "      --x11      under Wayland, run through XWayland all the same\n"),
                  std::string::npos) << help;
        EXPECT_NE(help.find("\n  A folder others can write is not used for the best score: a copy in one keeps\n"
                            "  it in the configuration folder, and reads no file or link another user made.\n"),
                  std::string::npos) << help;
#ifdef PICORAN_NATIVE_WAYLAND
        EXPECT_NE(help.find("\n\nThe game needs an X display or a Wayland compositor. Where the "
                            "compositor\noffers layer-shell (sway, labwc, KWin), the game's pieces "
                            "lie on its overlay\nlayer; elsewhere, or with --x11, the game runs "
                            "through XWayland.\n"),
                  std::string::npos) << help;
#else
        EXPECT_NE(help.find("\n\nThe game needs an X display; under Wayland it runs through XWayland.\n"),
                  std::string::npos) << help;
#endif
#endif
        std::istringstream lines(help);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 79u) << line;
    } else {
        EXPECT_EQ(out.str(), c.out);
    }
    EXPECT_EQ(err.str(), c.err.empty() ? "" : c.err + Usage);
}

INSTANTIATE_TEST_SUITE_P(Lines, CommandLineTest, ::testing::ValuesIn(LineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A help or version that cannot be written is a failure, said on the error stream.
TEST(CommandLineOutput, UnwritableOutputFails)
{
    for (const char* option : {"--help", "--version"}) {
        std::ostringstream out, err;
        out.setstate(std::ios::badbit);
        EXPECT_EQ(AnswerCommandLine({option}, out, err), 1) << option;
        EXPECT_EQ(err.str(), "picoran: cannot write to the standard output\n") << option;
    }
}

} // namespace
