// The settings file beside the executable, through the two public operations.
#include "mod_RGN_UserFunction.h"
#include "scratch.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class ProfileTest : public ::testing::Test {
protected:
    static std::string MakeFolder() { return test_support::Utf8(test_support::MakeScratchFolder("picoran-shaping")); }
    static SessionOptions Options(const std::string& folder)
    {
        SessionOptions options;
        options.ExePath = folder + "/picoran";
        return options;
    }
    ~ProfileTest() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string Ini() const { return folder + "/picoran.ini"; }
    void WriteIni(const std::string& text) const { std::ofstream(Ini(), std::ios::binary) << text; }
    std::string ReadIni() const
    {
        std::ostringstream text;
        text << std::ifstream(Ini(), std::ios::binary).rdbuf();
        return text.str();
    }

    std::string folder = MakeFolder();
    TestSession session{Options(folder)};
};

// The file is the executable's name with ".ini" in its folder; no file reads as empty.
TEST_F(ProfileTest, LivesBesideTheExecutable)
{
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(RGN_GetIni("INFORMATION", "HiScore"), "");
    RGN_PutIni("INFORMATION", "HiScore", "50");
    EXPECT_TRUE(std::filesystem::exists(Ini()));
    EXPECT_EQ(RGN_GetIni("INFORMATION", "HiScore"), "50");
    EXPECT_NE(ReadIni().find("HiScore=50"), std::string::npos);
}

// A stored value comes back without the spaces around it, and cut to its first 510 bytes.
TEST_F(ProfileTest, ReadsTrimmedAndBounded)
{
    const std::string longValue = std::string(505, '7') + "abcdefgh";
    const struct {
        std::string stored, read;
    } cases[] = {
        {"  120  ", "120"},
        {"12 5", "12 5"},
        {longValue, longValue.substr(0, 510)},
        {std::string(509, '1') + "  9", std::string(509, '1')},
        {"", ""},
    };
    for (const auto& c : cases) {
        WriteIni("[INFORMATION]\nHiScore=" + c.stored + "\n");
        EXPECT_EQ(RGN_GetIni("INFORMATION", "HiScore"), c.read) << "\"" << c.stored << "\"";
    }
}

// A write replaces the value in place and keeps every other line.
TEST_F(ProfileTest, WriteReplacesOnlyItsValue)
{
    WriteIni("[Other]\nKey=1\n[INFORMATION]\nHiScore=30\nName=x\n");
    RGN_PutIni("INFORMATION", "HiScore", "120");
    EXPECT_EQ(RGN_GetIni("INFORMATION", "HiScore"), "120");
    EXPECT_EQ(RGN_GetIni("Other", "Key"), "1");
    EXPECT_EQ(RGN_GetIni("INFORMATION", "Name"), "x");
    EXPECT_EQ(RGN_GetIni("information", "hiscore"), "120") << "names match in any case";
}

} // namespace

// The user's configuration folder as the system names it to the program.
#ifdef _WIN32
constexpr const char* ConfigVariable = "APPDATA";
#else
constexpr const char* ConfigVariable = "XDG_CONFIG_HOME";
#endif

// An executable whose folder cannot be written (an installed copy) keeps its settings in the
// user's configuration folder instead, in a folder of its own name; that folder is made when
// missing. On Windows that is %APPDATA%\picoran\picoran.ini.
TEST(ProfileFolderTest, InstalledCopyUsesTheUserConfigurationFolder)
{
    const std::filesystem::path folder = test_support::MakeScratchFolder("picoran-config");
    ASSERT_FALSE(folder.empty());
    const std::filesystem::path config = folder / "config";
    const char* saved = std::getenv(ConfigVariable);
    const std::string restore = saved ? saved : "";
    test_support::SetEnvironment(ConfigVariable, test_support::Utf8(config).c_str());
    {
        // A folder that does not exist cannot be written, whoever runs the test.
        SessionOptions options;
        options.ExePath = PathInFolder(PathInFolder(test_support::Utf8(folder), "bin"), "picoran");
        TestSession installed{options};
        EXPECT_EQ(RGN_GetIni("INFORMATION", "HiScore"), "");
        RGN_PutIni("INFORMATION", "HiScore", "40");
        EXPECT_EQ(RGN_GetIni("INFORMATION", "HiScore"), "40");
    }
    test_support::SetEnvironment(ConfigVariable, saved ? restore.c_str() : nullptr);
    std::ifstream file(config / "picoran" / "picoran.ini");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[INFORMATION]"), std::string::npos);
    EXPECT_NE(text.find("HiScore=40"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder / "bin"));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
