// The INI profile functions on files the game wrote and on files it did not.
#include "settings_files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace settings_test;

namespace {

const std::string OneMegabyte(1 << 20, 'x');

// A text literal with its NUL bytes, all but the terminating one.
template <size_t N>
std::string Bytes(const char (&text)[N])
{
    return std::string(text, N - 1);
}

// One file before a write of INFORMATION/HiScore, what the game reads from it first, and the
// exact bytes after the write.
struct FileCase {
    const char* name;
    std::optional<std::string> before;    // nullopt: no file at all
    std::string read;
    const char* value;
    std::string after;
};

const std::vector<FileCase> FileCases = {
    {"AbsentFile", std::nullopt, "", "50", "[INFORMATION]\nHiScore=50\n"},
    {"EmptyFile", "", "", "50", "[INFORMATION]\nHiScore=50\n"},
    {"AbsentSectionIsAddedAtTheEnd", "[Other]\nx=1\n", "", "50",
     "[Other]\nx=1\n[INFORMATION]\nHiScore=50\n"},
    {"AbsentKeyIsAddedToItsSection", "[INFORMATION]\nName=Bob\n[Other]\nx=1\n", "", "50",
     "[INFORMATION]\nName=Bob\nHiScore=50\n[Other]\nx=1\n"},
    {"AbsentKeyGoesBeforeTrailingBlankLines", "[INFORMATION]\nName=Bob\n\n\n[Other]\n", "", "50",
     "[INFORMATION]\nName=Bob\nHiScore=50\n\n\n[Other]\n"},
    {"AbsentKeyInEmptySection", "[INFORMATION]\n[Other]\n", "", "50",
     "[INFORMATION]\nHiScore=50\n[Other]\n"},
    {"PresentKeyIsReplacedInPlace", "[INFORMATION]\nHiScore=120\n", "120", "50",
     "[INFORMATION]\nHiScore=50\n"},
    {"SpacesAroundValue", "[INFORMATION]\nHiScore =  120  \n", "120", "50",
     "[INFORMATION]\nHiScore =  50\n"},
    {"TabsAroundKeyAndValue", "[INFORMATION]\n\tHiScore\t=\t120\t\n", "120", "50",
     "[INFORMATION]\n\tHiScore\t=\t50\n"},
    {"EmptyValue", "[INFORMATION]\nHiScore=\n", "", "50", "[INFORMATION]\nHiScore=50\n"},
    {"ValueHoldingEquals", "[INFORMATION]\nHiScore=1=2\n", "1=2", "50",
     "[INFORMATION]\nHiScore=50\n"},
    {"NamesIgnoreLetterCase", "[information]\nhiSCORE=120\n", "120", "50",
     "[information]\nhiSCORE=50\n"},
    {"NamesAreTrimmed", "  [ INFORMATION ]  \n  HiScore=120\n", "120", "50",
     "  [ INFORMATION ]  \n  HiScore=50\n"},
    {"OtherSectionsKeysAndCommentsUntouched",
     "; Picoran\n\n[A]\nHiScore=7\n\n[INFORMATION]\n; best so far\nName = Bob \nHiScore=120\nLast=1\n\n[Z]\nz=26\n",
     "120", "50",
     "; Picoran\n\n[A]\nHiScore=7\n\n[INFORMATION]\n; best so far\nName = Bob \nHiScore=50\nLast=1\n\n[Z]\nz=26\n"},
    {"CrLfReplacedStaysCrLf", "[Other]\r\nx=1\r\n[INFORMATION]\r\nHiScore=120\r\n", "120", "50",
     "[Other]\r\nx=1\r\n[INFORMATION]\r\nHiScore=50\r\n"},
    {"CrLfAddedKeyIsCrLf", "[INFORMATION]\r\nName=Bob\r\n", "", "50",
     "[INFORMATION]\r\nName=Bob\r\nHiScore=50\r\n"},
    {"CrLfAddedSectionIsCrLf", "[Other]\r\nx=1\r\n", "", "50",
     "[Other]\r\nx=1\r\n[INFORMATION]\r\nHiScore=50\r\n"},
    {"MixedLineEndingsKept", "[A]\r\na=1\n[INFORMATION]\nHiScore=120\r\nb=2\n", "120", "50",
     "[A]\r\na=1\n[INFORMATION]\nHiScore=50\r\nb=2\n"},
    {"NoFinalNewlineReplaced", "[INFORMATION]\nHiScore=120", "120", "50",
     "[INFORMATION]\nHiScore=50"},
    {"NoFinalNewlineKeyAdded", "[INFORMATION]\nName=Bob", "", "50",
     "[INFORMATION]\nName=Bob\nHiScore=50\n"},
    {"NoFinalNewlineSectionAdded", "[Other]\nx=1", "", "50",
     "[Other]\nx=1\n[INFORMATION]\nHiScore=50\n"},
    {"CrAtTheVeryEndReplaced", "[INFORMATION]\r\nHiScore=120\r", "120", "50",
     "[INFORMATION]\r\nHiScore=50\r"},
    {"CrAtTheVeryEndKeyAdded", "[INFORMATION]\r\nName=Bob\r", "", "50",
     "[INFORMATION]\r\nName=Bob\r\nHiScore=50\r\n"},
    {"CrAtTheVeryEndSectionAdded", "[Other]\r\nx=1\r", "", "50",
     "[Other]\r\nx=1\r\n[INFORMATION]\r\nHiScore=50\r\n"},
    {"LoneSectionLineWithoutNewline", "[INFORMATION]", "", "50", "[INFORMATION]\nHiScore=50\n"},
    {"KeyBeforeAnySectionIsNotInIt", "HiScore=999\n[INFORMATION]\n", "", "50",
     "HiScore=999\n[INFORMATION]\nHiScore=50\n"},
    {"KeyOfAnotherSectionIsNotInIt", "[Other]\nHiScore=999\n", "", "50",
     "[Other]\nHiScore=999\n[INFORMATION]\nHiScore=50\n"},
    {"CommentedKeyIsNotAKey", "[INFORMATION]\n;HiScore=999\n", "", "50",
     "[INFORMATION]\nHiScore=50\n;HiScore=999\n"},
    {"DuplicateKeysFirstWins", "[INFORMATION]\nHiScore=120\nHiScore=70\n", "120", "50",
     "[INFORMATION]\nHiScore=50\nHiScore=70\n"},
    {"DuplicateSectionsShareTheirEntries", "[INFORMATION]\nA=1\n[X]\n[information]\nHiScore=120\n", "120",
     "50", "[INFORMATION]\nA=1\n[X]\n[information]\nHiScore=50\n"},
    {"DuplicateSectionsNewKeyGoesToTheFirst", "[INFORMATION]\nA=1\n[X]\n[INFORMATION]\nB=2\n", "", "50",
     "[INFORMATION]\nA=1\nHiScore=50\n[X]\n[INFORMATION]\nB=2\n"},
    // A section line without its "]" still names the section: the rest of the line.
    {"SectionLineWithoutBracket", "[INFORMATION\nHiScore=120\n", "120", "50",
     "[INFORMATION\nHiScore=50\n"},
    {"SectionLineWithoutBracketOtherName", "[INFORMATION extra\nHiScore=120\n", "", "50",
     "[INFORMATION extra\nHiScore=120\n[INFORMATION]\nHiScore=50\n"},
    {"TextAfterBracketIgnored", "[INFORMATION] ; scores\nHiScore=120\n", "120", "50",
     "[INFORMATION] ; scores\nHiScore=50\n"},
    {"BinaryGarbage", Bytes("\x00\xff\x01[\x00]=\n\xfe\xfd\r\r\x80"), "", "50",
     Bytes("\x00\xff\x01[\x00]=\n\xfe\xfd\r\r\x80") + "\n[INFORMATION]\nHiScore=50\n"},
    {"GarbageAroundTheEntry", Bytes("\x01\x02\n[INFORMATION]\n\xff\xfe junk\nHiScore=120\n\x00\x00\n"),
     "120", "50", Bytes("\x01\x02\n[INFORMATION]\n\xff\xfe junk\nHiScore=50\n\x00\x00\n")},
    {"NulInsideTheValueEndsIt", Bytes("[INFORMATION]\nHiScore=12\x00" "3\n"), "12", "50",
     "[INFORMATION]\nHiScore=50\n"},
    {"OneMegabyteLineBeforeTheKey", "[INFORMATION]\nJunk=" + OneMegabyte + "\nHiScore=120\n", "120", "50",
     "[INFORMATION]\nJunk=" + OneMegabyte + "\nHiScore=50\n"},
    {"OneMegabyteLineWithoutNewline", OneMegabyte, "", "50",
     OneMegabyte + "\n[INFORMATION]\nHiScore=50\n"},
    {"UnicodeTextIsBytes", "[INFORMATION]\nNom=ピコラン\nHiScore=120\n", "120", "ハイ",
     "[INFORMATION]\nNom=ピコラン\nHiScore=ハイ\n"},
    {"HugeNumberTextIsKeptAsText", "[INFORMATION]\nHiScore=1099511627776\n", "1099511627776", "-1099511627776",
     "[INFORMATION]\nHiScore=-1099511627776\n"},
    // Files of other editors: a UTF-8 byte-order mark first, or old Mac line endings.
    {"ByteOrderMarkReplaced", "\xEF\xBB\xBF[INFORMATION]\r\nHiScore=120\r\n", "120", "50",
     "\xEF\xBB\xBF[INFORMATION]\r\nHiScore=50\r\n"},
    {"ByteOrderMarkKeyAddedToItsSection", "\xEF\xBB\xBF[INFORMATION]\nName=Bob\n", "", "50",
     "\xEF\xBB\xBF[INFORMATION]\nName=Bob\nHiScore=50\n"},
    {"ByteOrderMarkSectionAdded", "\xEF\xBB\xBF[Other]\nx=1", "", "50",
     "\xEF\xBB\xBF[Other]\nx=1\n[INFORMATION]\nHiScore=50\n"},
    {"ByteOrderMarkAlone", "\xEF\xBB\xBF", "", "50", "\xEF\xBB\xBF[INFORMATION]\nHiScore=50\n"},
    {"ByteOrderMarkCountsOnlyAtTheStart", "[INFORMATION]\n\xEF\xBB\xBFHiScore=120\n", "", "50",
     "[INFORMATION]\n\xEF\xBB\xBFHiScore=120\nHiScore=50\n"},
    {"CrOnlyReplaced", "[Other]\rx=1\r[INFORMATION]\rHiScore=120\rLast=1\r", "120", "50",
     "[Other]\rx=1\r[INFORMATION]\rHiScore=50\rLast=1\r"},
    {"CrOnlyKeyAdded", "[INFORMATION]\rName=Bob\r\r[Other]\rx=1\r", "", "50",
     "[INFORMATION]\rName=Bob\rHiScore=50\r\r[Other]\rx=1\r"},
    {"CrOnlySectionAdded", "[Other]\rx=1", "", "50", "[Other]\rx=1\r[INFORMATION]\rHiScore=50\r"},
    {"CrOnlyWithByteOrderMark", "\xEF\xBB\xBF[INFORMATION]\rHiScore=120", "120", "50",
     "\xEF\xBB\xBF[INFORMATION]\rHiScore=50"},
    {"LoneCrEndsALineAmongLf", "[INFORMATION]\rHiScore=120\nName=Bob\n", "120", "50",
     "[INFORMATION]\rHiScore=50\nName=Bob\n"},
    {"LoneCrBeforeAnAddedLineGetsItsLf", "[INFORMATION]\nName=Bob\r[Other]\n", "", "50",
     "[INFORMATION]\nName=Bob\r\nHiScore=50\n[Other]\n"},
    {"AddedCrLineBeforeAnLfBecomesCrLf", "[INFORMATION]\rName=Bob\n\n[Other]\r", "", "50",
     "[INFORMATION]\rName=Bob\nHiScore=50\r\n\n[Other]\r"},
};

// Test names show the case's name, not its bytes.
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class SettingsFile : public ::testing::TestWithParam<FileCase> {
protected:
    ScratchFolder folder;
    std::string path = folder.File("picoran.ini");
};

// Reading gives the value after "=" (or empty when it is missing), and writing changes that
// value alone, keeping every other byte of the file.
TEST_P(SettingsFile, ReadsThenWritesInPlace)
{
    const FileCase& c = GetParam();
    if (c.before)
        WriteWhole(path, *c.before);
    EXPECT_EQ(ReadValue(path, "INFORMATION", "HiScore"), c.read);
    EXPECT_TRUE(WriteValue(path, "INFORMATION", "HiScore", c.value));
    EXPECT_EQ(ReadWhole(path), c.after);
    EXPECT_EQ(ReadValue(path, "INFORMATION", "HiScore"), c.value);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFile, ::testing::ValuesIn(FileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One value of a given length and what a read with the game's buffer of 511 returns.
struct LengthCase {
    const char* name;
    std::string stored;
    std::string read;
};

const std::vector<LengthCase> LengthCases = {
    {"Exactly510", std::string(510, '7'), std::string(510, '7')},
    {"Of511CutTo510", std::string(511, '7'), std::string(510, '7')},
    {"Of600CutTo510", std::string(510, '7') + std::string(90, '8'), std::string(510, '7')},
    {"OneMegabyteCutTo510", OneMegabyte, std::string(510, 'x')},
    {"BlanksTrimmedBeforeTheCut", "   " + std::string(600, '7'), std::string(510, '7')},
    {"CutInsideBlanks", std::string(508, '7') + "    9", std::string(508, '7') + "  "},
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.name; }

class ValueLength : public ::testing::TestWithParam<LengthCase> {
protected:
    ScratchFolder folder;
    std::string path = folder.File("picoran.ini");
};

// A read copies at most size - 1 bytes of the value, then a NUL, and returns how many it copied.
TEST_P(ValueLength, CutsToTheBuffer)
{
    const LengthCase& c = GetParam();
    WriteWhole(path, "[INFORMATION]\nHiScore=" + c.stored + "\n[Other]\nx=1\n");
    std::string buffer(512, ' ');
    const uint32_t copied = GetPrivateProfileStringA("INFORMATION", "HiScore", nullptr, buffer.data(), 511,
                                                     path.c_str());
    EXPECT_EQ(copied, c.read.size());
    EXPECT_EQ(buffer.substr(0, c.read.size()), c.read);
    EXPECT_EQ(buffer[c.read.size()], '\0');
    EXPECT_EQ(buffer[511], ' ');
}

INSTANTIATE_TEST_SUITE_P(Cases, ValueLength, ::testing::ValuesIn(LengthCases),
                         [](const auto& info) { return std::string(info.param.name); });

class Profile : public ::testing::Test {
protected:
    ScratchFolder folder;
    std::string path = folder.File("picoran.ini");
};

// A missing value reads as the given default, a null default as empty text.
TEST_F(Profile, DefaultsForMissingValues)
{
    char buffer[16] = "untouched";
    EXPECT_EQ(GetPrivateProfileStringA("INFORMATION", "HiScore", "0", buffer, sizeof buffer, path.c_str()), 1u);
    EXPECT_STREQ(buffer, "0");
    EXPECT_EQ(GetPrivateProfileStringA("INFORMATION", "HiScore", nullptr, buffer, sizeof buffer, path.c_str()), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(GetPrivateProfileStringA("INFORMATION", "HiScore", "a long default", buffer, 5, path.c_str()), 4u);
    EXPECT_STREQ(buffer, "a lo");
    WriteWhole(path, "[INFORMATION]\nHiScore=7\n");
    EXPECT_EQ(GetPrivateProfileStringA("INFORMATION", "HiScore", "0", buffer, sizeof buffer, path.c_str()), 1u);
    EXPECT_STREQ(buffer, "7");
}

// A buffer of size 0 is left alone, and null arguments give the default instead of a crash.
TEST_F(Profile, NullAndEmptyArguments)
{
    WriteWhole(path, "[INFORMATION]\nHiScore=7\n");
    char buffer[4] = "abc";
    EXPECT_EQ(GetPrivateProfileStringA("INFORMATION", "HiScore", nullptr, buffer, 0, path.c_str()), 0u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(GetPrivateProfileStringA("INFORMATION", "HiScore", nullptr, nullptr, 10, path.c_str()), 0u);
    EXPECT_EQ(GetPrivateProfileStringA(nullptr, "HiScore", "d", buffer, 4, path.c_str()), 1u);
    EXPECT_STREQ(buffer, "d");
    EXPECT_EQ(GetPrivateProfileStringA("INFORMATION", nullptr, "d", buffer, 4, path.c_str()), 1u);
    EXPECT_EQ(GetPrivateProfileStringA("INFORMATION", "HiScore", "d", buffer, 4, nullptr), 1u);
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "HiScore", "1", path.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("INFORMATION", nullptr, "1", path.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("INFORMATION", "HiScore", nullptr, path.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("INFORMATION", "HiScore", "1", nullptr));
    EXPECT_FALSE(WritePrivateProfileStringA("INFORMATION", "HiScore", "1", ""));
    EXPECT_EQ(ReadWhole(path), "[INFORMATION]\nHiScore=7\n");
}

// A write whose names or value could not be read back as written is refused and changes nothing.
TEST_F(Profile, RefusesWritesThatWouldBreakTheFile)
{
    const std::string before = "[INFORMATION]\nHiScore=7\n";
    WriteWhole(path, before);
    const struct {
        const char *section, *key, *value;
    } refused[] = {
        {"INFORMATION", "HiScore", "1\n[Evil]\nx=2"},
        {"INFORMATION", "HiScore", "1\r2"},
        {"INFO\nRMATION", "HiScore", "1"},
        {"INFO]RMATION", "HiScore", "1"},
        {"INFORMATION", "Hi\nScore", "1"},
        {"INFORMATION", "Hi=Score", "1"},
        {"INFORMATION", "", "1"},
        {"INFORMATION", "  ", "1"},
        {"INFORMATION", "[HiScore", "1"},
        {"INFORMATION", ";HiScore", "1"},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(WriteValue(path, r.section, r.key, r.value)) << r.section << "/" << r.key << "=" << r.value;
        EXPECT_EQ(ReadWhole(path), before);
    }
}

// Files that cannot be read as a settings file read as empty, and a write refuses to replace
// them, since what they hold could not be kept.
TEST_F(Profile, UnusableFilesReadEmptyAndAreNotReplaced)
{
    const struct {
        const char* name;
        void (*make)(const std::string& path);
        bool (*unchanged)(const std::string& path);
    } cases[] = {
        {"directory", [](const std::string& p) { mkdir(p.c_str(), 0755); },
         [](const std::string& p) { struct stat s {}; return stat(p.c_str(), &s) == 0 && S_ISDIR(s.st_mode); }},
        {"fifo", [](const std::string& p) { mkfifo(p.c_str(), 0644); },
         [](const std::string& p) { struct stat s {}; return stat(p.c_str(), &s) == 0 && S_ISFIFO(s.st_mode); }},
        {"over 16 MB", [](const std::string& p) {
             WriteWhole(p, "[INFORMATION]\nHiScore=120\n");
             truncate(p.c_str(), (16 << 20) + 1); },
         [](const std::string& p) { struct stat s {}; return stat(p.c_str(), &s) == 0 && s.st_size == (16 << 20) + 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder.File(std::string("unusable-") + c.name);
        c.make(file);
        EXPECT_EQ(ReadValue(file, "INFORMATION", "HiScore"), "");
        EXPECT_FALSE(WriteValue(file, "INFORMATION", "HiScore", "50"));
        EXPECT_TRUE(c.unchanged(file));
    }
}

// A file of exactly 16 MB is still read and written.
TEST_F(Profile, LargestReadableFile)
{
    std::string content = "[INFORMATION]\nHiScore=120\nPad=";
    content += std::string((16u << 20) - content.size() - 1, 'p') + "\n";
    ASSERT_EQ(content.size(), 16u << 20);
    WriteWhole(path, content);
    EXPECT_EQ(ReadValue(path, "INFORMATION", "HiScore"), "120");
    EXPECT_TRUE(WriteValue(path, "INFORMATION", "HiScore", "50"));
    content.replace(content.find("120"), 3, "50");
    EXPECT_EQ(ReadWhole(path), content);
}

// A file we may not read reads as empty and is not replaced.
TEST_F(Profile, FileWithoutReadPermission)
{
    PICORAN_REQUIRE(Needs::Unprivileged);
    WriteWhole(path, "[INFORMATION]\nHiScore=120\n");
    chmod(path.c_str(), 0200);
    EXPECT_EQ(ReadValue(path, "INFORMATION", "HiScore"), "");
    EXPECT_FALSE(WriteValue(path, "INFORMATION", "HiScore", "50"));
    chmod(path.c_str(), 0600);
    EXPECT_EQ(ReadWhole(path), "[INFORMATION]\nHiScore=120\n");
}

// A write into a folder without write access fails and leaves the old file as it was.
TEST_F(Profile, FolderWithoutWriteAccess)
{
    PICORAN_REQUIRE(Needs::Unprivileged);
    WriteWhole(path, "[INFORMATION]\nHiScore=120\n");
    chmod(folder.Path().c_str(), 0500);
    EXPECT_FALSE(WriteValue(path, "INFORMATION", "HiScore", "50"));
    chmod(folder.Path().c_str(), 0700);
    EXPECT_EQ(ReadWhole(path), "[INFORMATION]\nHiScore=120\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

// A write into a folder that does not exist, or whose folder is a file, fails and creates nothing.
TEST_F(Profile, FolderThatIsNotThere)
{
    WriteWhole(folder.File("plain"), "x");
    for (const std::string& file : {folder.File("missing/picoran.ini"), folder.File("plain/picoran.ini")}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(ReadValue(file, "INFORMATION", "HiScore"), "");
        EXPECT_FALSE(WriteValue(file, "INFORMATION", "HiScore", "50"));
    }
    EXPECT_FALSE(std::filesystem::exists(folder.File("missing")));
    EXPECT_EQ(ReadWhole(folder.File("plain")), "x");
}

// A write that runs out of room (here a file-size limit, which also holds for root) fails,
// leaves the old file whole and leaves no temporary file behind.
TEST_F(Profile, FullDiskKeepsTheOldFile)
{
    const std::string before = "[INFORMATION]\nHiScore=120\nPad=" + std::string(3000, 'p') + "\n";
    WriteWhole(path, before);
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = WriteValue(path, "INFORMATION", "HiScore", "50");
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadWhole(path), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

// A write keeps the old file's permission bits; a new file gets those of any new file.
TEST_F(Profile, KeepsPermissionBits)
{
    WriteWhole(path, "[INFORMATION]\nHiScore=120\n");
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(WriteValue(path, "INFORMATION", "HiScore", "50"));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    const mode_t mask = umask(022);
    const std::string fresh = folder.File("fresh.ini");
    ASSERT_TRUE(WriteValue(fresh, "INFORMATION", "HiScore", "50"));
    umask(mask);
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// A write clears the temporary files that killed writers left behind, and nothing else.
TEST_F(Profile, RemovesLeftoversOfKilledWriters)
{
    // A process id that is surely not running: a child that has already been reaped.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    int status = 0;
    waitpid(gone, &status, 0);

    const std::string dead = "picoran.ini.tmp-" + std::to_string(gone) + "-abcDEF";
    const std::string live = "picoran.ini.tmp-" + std::to_string(getppid()) + "-abcDEF";
    const std::string own = "picoran.ini.tmp-" + std::to_string(getpid()) + "-abcDEF";
    const std::vector<std::string> kept = {live, own, "other.ini.tmp-" + std::to_string(gone) + "-abcDEF",
                                           "picoran.ini.tmp-" + std::to_string(gone) + "-abc",
                                           "picoran.ini.tmp-x" + std::to_string(gone) + "-abcDEF", "notes.txt"};
    WriteWhole(folder.File(dead), "half a file");
    for (const std::string& name : kept)
        WriteWhole(folder.File(name), "keep");
    ASSERT_TRUE(WriteValue(path, "INFORMATION", "HiScore", "50"));
    EXPECT_FALSE(std::filesystem::exists(folder.File(dead)));
    for (const std::string& name : kept)
        EXPECT_TRUE(std::filesystem::exists(folder.File(name))) << name;
}

// A value written under one name is read back under the same name in any letter case, and
// several keys and sections coexist.
TEST_F(Profile, ManyWritesRoundTrip)
{
    const struct {
        const char *section, *key, *value, *readSection, *readKey;
    } writes[] = {
        {"INFORMATION", "HiScore", "10", "information", "HISCORE"},
        {"Window", "Left", "1500", "WINDOW", "left"},
        {"INFORMATION", "Name", " spaced out ", "Information", "name"},
        {"INFORMATION", "HiScore", "20", "INFORMATION", "HiScore"},
        {"Window", "Top", "", "window", "top"},
    };
    for (const auto& w : writes)
        ASSERT_TRUE(WriteValue(path, w.section, w.key, w.value));
    EXPECT_EQ(ReadWhole(path), "[INFORMATION]\nHiScore=20\nName= spaced out \n[Window]\nLeft=1500\nTop=\n");
    EXPECT_EQ(ReadValue(path, "information", "HISCORE"), "20");
    EXPECT_EQ(ReadValue(path, "WINDOW", "left"), "1500");
    EXPECT_EQ(ReadValue(path, "Information", "name"), "spaced out");
    EXPECT_EQ(ReadValue(path, "window", "top"), "");
}

// ---------------------------------------------------------------------------------------------
// Where the file lies: links, permissions, a full disk
// ---------------------------------------------------------------------------------------------

const std::string Best120 = "[INFORMATION]\nHiScore=120\n";
const std::string Best50 = "[INFORMATION]\nHiScore=50\n";

// The settings file "game/picoran.ini" of a case's folders, made by make; a write of
// INFORMATION/HiScore=50 to it, what the write reports, what lies where afterwards, and what a
// read gives then.
struct PlaceCase {
    const char* name;
    Needs condition;
    void (*make)(const ScratchFolder& root);
    bool written;
    const char* failedPath;               // the file the failure names, relative
    const char* reason;
    FileContents after;
    const char* read;
};

void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.name; }

class SettingsPlace : public ::testing::TestWithParam<PlaceCase> {};

// A write through a link replaces the link's final target and leaves the link as it was; a
// write that must not or cannot replace the file (read-only, unreadable, too large, a folder
// we may not write, a full disk) leaves every byte, link and mode as it was, leaves no
// temporary file, and names the file and the reason.
TEST_P(SettingsPlace, WritesThroughLinksOrSaysWhyNot)
{
    const PlaceCase& c = GetParam();
    PICORAN_REQUIRE(c.condition);
    const CaseFolder root(c.condition, c.make);
    ASSERT_FALSE(root.Path().empty());
    const std::string settings = root.File("game/picoran.ini");

    EXPECT_EQ(WriteValue(settings, "INFORMATION", "HiScore", "50"), c.written);
    const ProfileError error = LastProfileError();
    EXPECT_EQ(error.Path, c.written ? "" : root.File(c.failedPath));
    EXPECT_EQ(error.Reason, c.written ? "" : c.reason);
    EXPECT_EQ(ReadValue(settings, "INFORMATION", "HiScore"), c.read);

    ExpectEntriesKept(root.Before, Entries(root));
    ExpectFiles(root, c.after);
}

const std::string Large = Best120 + std::string(20 << 20, 'p');

const std::vector<PlaceCase> PlaceCases = {
    {"LinkBeside", Needs::Nothing,
     [](const ScratchFolder& r) { Put(r, "game/settings.ini", Best120); Link(r, "game/picoran.ini", "settings.ini"); },
     true, "", "", {{"game/settings.ini", Best50}}, "50"},
    {"LinkIntoAnotherFolder", Needs::Nothing,
     [](const ScratchFolder& r) {
         Put(r, "dotfiles/picoran.ini", "; mine\r\n[INFORMATION]\r\nHiScore=120\r\n");
         Link(r, "game/picoran.ini", "../dotfiles/picoran.ini");
     },
     true, "", "", {{"dotfiles/picoran.ini", "; mine\r\n[INFORMATION]\r\nHiScore=50\r\n"}}, "50"},
    {"AbsoluteLink", Needs::Nothing,
     [](const ScratchFolder& r) { Put(r, "dotfiles/picoran.ini", Best120); Link(r, "game/picoran.ini", r.File("dotfiles/picoran.ini")); },
     true, "", "", {{"dotfiles/picoran.ini", Best50}}, "50"},
    {"ChainOfLinks", Needs::Nothing,
     [](const ScratchFolder& r) {
         Put(r, "dotfiles/real.ini", Best120);
         Link(r, "dotfiles/link.ini", "real.ini");
         Link(r, "game/picoran.ini", "../dotfiles/link.ini");
     },
     true, "", "", {{"dotfiles/real.ini", Best50}}, "50"},
    {"DanglingLinkHasItsTargetMade", Needs::Nothing,
     [](const ScratchFolder& r) { Link(r, "game/picoran.ini", "../dotfiles/picoran.ini"); },
     true, "", "", {{"dotfiles/picoran.ini", Best50}}, "50"},
    {"DanglingLinkIntoAMissingFolder", Needs::Nothing,
     [](const ScratchFolder& r) { Link(r, "game/picoran.ini", "../nowhere/picoran.ini"); },
     false, "game/../nowhere/picoran.ini", "the folder does not exist", {{"nowhere", std::nullopt}}, ""},
    {"LinksInALoop", Needs::Nothing,
     [](const ScratchFolder& r) { Link(r, "game/picoran.ini", "loop.ini"); Link(r, "game/loop.ini", "picoran.ini"); },
     false, "game/picoran.ini", "its links lead round in a circle", {}, ""},
    {"ReadOnlyFile", Needs::Nothing,
     [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Best120); Mode(r, "game/picoran.ini", 0444); },
     false, "game/picoran.ini", "the file is read-only", {{"game/picoran.ini", Best120}}, "120"},
    {"ReadOnlyTargetOfALink", Needs::Nothing,
     [](const ScratchFolder& r) {
         Put(r, "dotfiles/picoran.ini", Best120);
         Mode(r, "dotfiles/picoran.ini", 0400);
         Link(r, "game/picoran.ini", "../dotfiles/picoran.ini");
     },
     false, "dotfiles/picoran.ini", "the file is read-only", {{"dotfiles/picoran.ini", Best120}}, "120"},
    {"LargerThan16MB", Needs::Nothing, [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Large); },
     false, "game/picoran.ini", "the file is larger than 16 MB", {{"game/picoran.ini", Large}}, ""},
    {"FolderInPlaceOfTheFile", Needs::Nothing,
     [](const ScratchFolder& r) { std::filesystem::create_directory(r.File("game/picoran.ini")); },
     false, "game/picoran.ini", "it is a folder, not a file", {}, ""},
    {"UnreadableFile", Needs::Unprivileged,
     [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Best120); Mode(r, "game/picoran.ini", 0); },
     false, "game/picoran.ini", "permission denied", {{"game/picoran.ini", Best120}}, ""},
    {"FolderWithoutWriteAccess", Needs::Unprivileged,
     [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Best120); Mode(r, "game", 0555); },
     false, "game/picoran.ini", "permission denied", {{"game/picoran.ini", Best120}}, "120"},
    {"LinkIntoAFolderWithoutWriteAccess", Needs::Unprivileged,
     [](const ScratchFolder& r) {
         Put(r, "dotfiles/picoran.ini", Best120);
         Mode(r, "dotfiles", 0555);
         Link(r, "game/picoran.ini", "../dotfiles/picoran.ini");
     },
     false, "dotfiles/picoran.ini", "permission denied", {{"dotfiles/picoran.ini", Best120}}, "120"},
    {"FullDisk", Needs::SmallDisk, [](const ScratchFolder& r) { Put(r, "game/picoran.ini", Best120); },
     false, "game/picoran.ini", "the disk is full", {{"game/picoran.ini", Best120}}, "120"},
    {"FullDiskBehindALink", Needs::SmallDisk,
     [](const ScratchFolder& r) {
         Put(r, "dotfiles/picoran.ini", Best120);
         Link(r, "game/picoran.ini", "../dotfiles/picoran.ini");
     },
     false, "dotfiles/picoran.ini", "the disk is full", {{"dotfiles/picoran.ini", Best120}}, "120"},
};

INSTANTIATE_TEST_SUITE_P(Anyone, SettingsPlace, ::testing::ValuesIn(Needing(PlaceCases, Needs::Nothing)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Unprivileged, SettingsPlace,
                         ::testing::ValuesIn(Needing(PlaceCases, Needs::Unprivileged)), CaseName);
INSTANTIATE_TEST_SUITE_P(SmallDisk, SettingsPlace, ::testing::ValuesIn(Needing(PlaceCases, Needs::SmallDisk)),
                         CaseName);

// Writers of different keys in one file, at the same time, never lose each other's lines.
TEST_F(Profile, ConcurrentWritersKeepEachOthersLines)
{
    constexpr int Writers = 4;
    constexpr int WritesEach = 40;
    WriteWhole(path, Best120);
    std::vector<pid_t> children;
    for (int w = 0; w < Writers; ++w) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::string key = "Writer" + std::to_string(w);
            for (int n = 1; n <= WritesEach; ++n)
                if (!WriteValue(path, "INFORMATION", key.c_str(), std::to_string(n).c_str()))
                    _exit(3);
            _exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (int w = 0; w < Writers; ++w)
        EXPECT_EQ(ReadValue(path, "INFORMATION", ("Writer" + std::to_string(w)).c_str()),
                  std::to_string(WritesEach))
            << ReadWhole(path);
    EXPECT_EQ(ReadValue(path, "INFORMATION", "HiScore"), "120");
}

} // namespace
