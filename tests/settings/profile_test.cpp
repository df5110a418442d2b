// The INI profile functions on files the game wrote and on files it did not.
#include "settings_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

using namespace settings_test;

namespace {

// Checks the INI functions by what a read returns and by the exact bytes a write leaves. Two
// tables, one of whole files and one of value lengths, drive parameterized tests whose fixtures
// hold their own folder and path. The remaining tests build their files by hand and cover
// defaults, null arguments, refused writes, unusable files, missing folders and names beyond
// ASCII. Many compare the whole file after a write, since a read of one value would not show
// damage elsewhere. Where buffer size or return value matters, a test calls
// GetPrivateProfileStringA directly instead of ReadValue.
const std::string OneMegabyte(1 << 20, 'x');

// A text literal with its NUL bytes, all but the terminating one.
template <size_t N>
std::string Bytes(const char (&text)[N])
{
    // N counts the literal's terminating NUL, hence N - 1. The length must be given, since
    // building a string from a plain pointer stops at the first NUL and would cut the binary cases
    // short. In the table "\x00" "3" is split into two literals because a hex escape would
    // otherwise take the 3 as a further digit.
    return std::string(text, N - 1);
}

// The UTF-16 bytes of UTF-8 text, with the byte-order mark first, as editors on Windows
// write them; a text literal's \uXXXX stays one unit, so that a surrogate can stand alone.
std::string Utf16(const std::u16string& text, bool bigEndian = false)
{
    std::string bytes;
    for (const char16_t unit : u"\uFEFF" + text) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// The lines of a file the write makes end as the system's own: "\r\n" on Windows.
#ifdef _WIN32
constexpr std::string_view NewFileEnding = "\r\n";
#else
constexpr std::string_view NewFileEnding = "\n";
#endif

// Text written with "\n" endings, in the endings of a new file.
std::string NewLines(std::string_view text)
{
    std::string out;
    for (const char c : text)
        if (c == '\n')
            out.append(NewFileEnding);
        else
            out += c;
    return out;
}

// UTF-16 text written with "\n" endings, in the endings of a new file.
std::u16string NewLines16(std::u16string_view text)
{
    std::u16string out;
    for (const char16_t c : text)
        if (c == u'\n')
            out.append(NewFileEnding.begin(), NewFileEnding.end());
        else
            out += c;
    return out;
}

// One file before a write of INFORMATION/HiScore, what the game reads from it first, and the
// exact bytes after the write.
struct FileCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold nothing
    // but letters, digits or underscores, as GoogleTest demands.
    const char* name;
    // An empty string is a different case: a file that exists with no bytes in it.
    std::optional<std::string> before;    // nullopt: no file at all
    // Empty both for a missing entry and for one with no value. The two differ in after:
    // "HiScore=" is filled in place, a missing key gets a new line.
    std::string read;
    // Also expected from the read after the write, so it must have no blanks around it: a read
    // trims them.
    const char* value;
    std::string after;
};

const std::vector<FileCase> FileCases = {
    {"AbsentFile", std::nullopt, "", "50", NewLines("[INFORMATION]\nHiScore=50\n")},
    {"EmptyFile", "", "", "50", NewLines("[INFORMATION]\nHiScore=50\n")},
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
    {"LoneSectionLineWithoutNewline", "[INFORMATION]", "", "50", NewLines("[INFORMATION]\nHiScore=50\n")},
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
     OneMegabyte + NewLines("\n[INFORMATION]\nHiScore=50\n")},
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
    {"ByteOrderMarkAlone", "\xEF\xBB\xBF", "", "50", "\xEF\xBB\xBF" + NewLines("[INFORMATION]\nHiScore=50\n")},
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
    // Files of Windows editors in UTF-16: read, and written back in UTF-16 of the same order.
    {"Utf16Replaced", Utf16(u"[INFORMATION]\r\nHiScore=120\r\n"), "120", "50",
     Utf16(u"[INFORMATION]\r\nHiScore=50\r\n")},
    {"Utf16KeyAdded", Utf16(u"[INFORMATION]\r\nName=Bob\r\n"), "", "50",
     Utf16(u"[INFORMATION]\r\nName=Bob\r\nHiScore=50\r\n")},
    {"Utf16SectionAdded", Utf16(u"[Other]\r\nx=1"), "", "50",
     Utf16(u"[Other]\r\nx=1\r\n[INFORMATION]\r\nHiScore=50\r\n")},
    {"Utf16MarkAlone", Utf16(u""), "", "50", Utf16(NewLines16(u"[INFORMATION]\nHiScore=50\n"))},
    {"Utf16BigEndianReplaced", Utf16(u"[INFORMATION]\nHiScore=120\n", true), "120", "50",
     Utf16(u"[INFORMATION]\nHiScore=50\n", true)},
    {"Utf16JapaneseTextAndValue", Utf16(u"; ピコラン 𠮷\r\n[INFORMATION]\r\nHiScore=ハイ\r\n"), "ハイ", "スコア",
     Utf16(u"; ピコラン 𠮷\r\n[INFORMATION]\r\nHiScore=スコア\r\n")},
    {"Utf16LoneSurrogatesAndOddByteKept", Utf16(u"; \xD800 \xDC00\n[INFORMATION]\nHiScore=120\n") + "\x01", "120", "50",
     Utf16(u"; \xD800 \xDC00\n[INFORMATION]\nHiScore=50\n") + "\x01"},
};

// Test names show the case's name, not its bytes.
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

// GoogleTest builds a new fixture object for every case, so no case sees the file that another one
// wrote.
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
    // Without a starting file the write below has to create it.
    if (c.before)
        WriteWhole(path, *c.before);
    // Has to come before the write, which overwrites the value being checked.
    EXPECT_EQ(ReadValue(path, "INFORMATION", "HiScore"), c.read);
    EXPECT_TRUE(WriteValue(path, "INFORMATION", "HiScore", c.value));
    // Compares the whole file, so a changed line ending, a lost byte-order mark or a moved line
    // fails here even if the value itself reads back well.
    EXPECT_EQ(ReadWhole(path), c.after);
    // Shows that reader and writer pick the same entry. With HiScore=120 followed by HiScore=70,
    // the write changes the first and the read must give 50, not 70.
    EXPECT_EQ(ReadValue(path, "INFORMATION", "HiScore"), c.value);
}

// The lambda replaces GoogleTest's running numbers with case names, giving for example
// Cases/SettingsFile.ReadsThenWritesInPlace/EmptyFile, which can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsFile, ::testing::ValuesIn(FileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One value of a given length and what a read with the game's buffer of 511 returns.
struct LengthCase {
    const char* name;
    // Placed directly after "=" in the file, so leading blanks here are blanks in front of the
    // value.
    std::string stored;
    std::string read;
};

// Trimming comes first, then the cut. Three blanks and 600 sevens give 510 sevens, not 507. In
// CutInsideBlanks the 9 at the end protects the four blanks from trimming; the cut at 510 then
// leaves 508 sevens and two blanks, which are not trimmed again.
const std::vector<LengthCase> LengthCases = {
    {"Exactly510", std::string(510, '7'), std::string(510, '7')},
    {"Of511CutTo510", std::string(511, '7'), std::string(510, '7')},
    {"Of600CutTo510", std::string(510, '7') + std::string(90, '8'), std::string(510, '7')},
    {"OneMegabyteCutTo510", OneMegabyte, std::string(510, 'x')},
    {"BlanksTrimmedBeforeTheCut", "   " + std::string(600, '7'), std::string(510, '7')},
    {"CutInsideBlanks", std::string(508, '7') + "    9", std::string(508, '7') + "  "},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LengthCase. Without it a failure would print the raw bytes of the struct.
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
    // One byte longer than the size passed below. Indexes 0 to 510 belong to the call, and the
    // blank at 511 is a guard that shows any write past the end.
    std::string buffer(512, ' ');
    const uint32_t copied = GetPrivateProfileStringA("INFORMATION", "HiScore", nullptr, buffer.data(), 511,
                                                     path.c_str());
    // The count leaves out the NUL: a value cut to fit 511 bytes returns 510.
    EXPECT_EQ(copied, c.read.size());
    EXPECT_EQ(buffer.substr(0, c.read.size()), c.read);
    EXPECT_EQ(buffer[c.read.size()], '\0');
    // The guard byte must still be the blank it was filled with.
    EXPECT_EQ(buffer[511], ' ');
}

INSTANTIATE_TEST_SUITE_P(Cases, ValueLength, ::testing::ValuesIn(LengthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The empty subclass gives these tests their suite name; folder and path come from ProfileFile.
class Profile : public ProfileFile {};

// A missing value reads as the given default, a null default as empty text.
TEST_F(Profile, DefaultsForMissingValues)
{
    // Filled beforehand, so that an empty result can be told from a buffer that was never written.
    char buffer[16] = "untouched";
    // No file has been written yet, so the default stands in for a missing file here, not just for
    // a missing key.
    EXPECT_EQ(GetPrivateProfileStringA("INFORMATION", "HiScore", "0", buffer, sizeof buffer, path.c_str()), 1u);
    EXPECT_STREQ(buffer, "0");
    EXPECT_EQ(GetPrivateProfileStringA("INFORMATION", "HiScore", nullptr, buffer, sizeof buffer, path.c_str()), 0u);
    EXPECT_STREQ(buffer, "");
    // The default is cut like a stored value: size 5 leaves room for the four characters "a lo"
    // and the NUL.
    EXPECT_EQ(GetPrivateProfileStringA("INFORMATION", "HiScore", "a long default", buffer, 5, path.c_str()), 4u);
    EXPECT_STREQ(buffer, "a lo");
    WriteWhole(path, "[INFORMATION]\nHiScore=7\n");
    EXPECT_EQ(GetPrivateProfileStringA("INFORMATION", "HiScore", "0", buffer, sizeof buffer, path.c_str()), 1u);
    EXPECT_STREQ(buffer, "7");
}

// A buffer of size 0 is left alone, and null arguments give the default instead of a crash.
TEST_F(Profile, NullAndEmptyArguments)
{
    // The file holds a real value, so a default returned below comes from the null argument and
    // not from a missing entry.
    WriteWhole(path, "[INFORMATION]\nHiScore=7\n");
    char buffer[4] = "abc";
    // With size 0 there is no room even for the NUL, so "abc" must survive.
    EXPECT_EQ(GetPrivateProfileStringA("INFORMATION", "HiScore", nullptr, buffer, 0, path.c_str()), 0u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(GetPrivateProfileStringA("INFORMATION", "HiScore", nullptr, nullptr, 10, path.c_str()), 0u);
    EXPECT_EQ(GetPrivateProfileStringA(nullptr, "HiScore", "d", buffer, 4, path.c_str()), 1u);
    EXPECT_STREQ(buffer, "d");
    // Windows itself answers a null key with a list of the section's keys; here it gives the
    // default.
    EXPECT_EQ(GetPrivateProfileStringA("INFORMATION", nullptr, "d", buffer, 4, path.c_str()), 1u);
    EXPECT_EQ(GetPrivateProfileStringA("INFORMATION", "HiScore", "d", buffer, 4, nullptr), 1u);
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "HiScore", "1", path.c_str()));
    // On Windows a null key deletes the section and a null value deletes the key. Here both are
    // refused, so neither can be used to remove entries.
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
    // Each row would read back as something else. A line break in the value would start new lines,
    // here a whole section. A "]" would end the section name early. The key "Hi=Score" would give
    // the line "Hi=Score=1", read as key "Hi" with value "Score=1". A blank key is trimmed to
    // nothing, and a leading "[" or ";" turns the entry into a section line or a comment.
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
        // Checked inside the loop, so a damaged file is noticed at the row that caused it.
        EXPECT_EQ(ReadWhole(path), before);
    }
}

// A UTF-16 file takes only text it can carry: bytes that are no UTF-8 are refused, and the
// file stays as it was.
TEST_F(Profile, Utf16FileRefusesBytesThatAreNoText)
{
    const std::string before = Utf16(u"[INFORMATION]\r\nHiScore=120\r\n");
    WriteWhole(path, before);
    for (const char* value : {"\xFF", "ab\xC3", "\xC0\x80", "\xF4\x90\x80\x80"}) {
        EXPECT_FALSE(WriteValue(path, "INFORMATION", "HiScore", value)) << value;
        EXPECT_EQ(ReadWhole(path), before);
    }
}

// A path goes into a one-line message as it is, unless it holds a character that would break
// or garble the line: then quoted, with such characters written as escapes.
TEST(MessagePath, StaysOnOneLine)
{
    const struct {
        std::string path, shown;
    } cases[] = {
        {"/home/me/picoran/picoran.ini", "/home/me/picoran/picoran.ini"},
        {"/home/me/ピコラン 遊び/picoran.ini", "/home/me/ピコラン 遊び/picoran.ini"},
        {"C:\\Games\\picoran.ini", "C:\\Games\\picoran.ini"},
        {"/tmp/a\nb/picoran.ini", "\"/tmp/a\\nb/picoran.ini\""},
        {"/tmp/a\r\tb\x1b[31m/picoran.ini", "\"/tmp/a\\r\\tb\\x1b[31m/picoran.ini\""},
        {"/tmp/\"q\"\\\n/x.ini", "\"/tmp/\\\"q\\\"\\\\\\n/x.ini\""},
        {"/tmp/del\x7f/x.ini", "\"/tmp/del\\x7f/x.ini\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathForMessage(c.path), c.shown);
        EXPECT_EQ(PathForMessage(c.path).find_first_of("\r\n"), std::string::npos);
    }
}

// Files that cannot be read as a settings file (a folder, one over 16 MB) read as empty, and a
// write refuses to replace them, since what they hold could not be kept.
TEST_F(Profile, UnusableFilesReadEmptyAndAreNotReplaced)
{
    namespace fs = std::filesystem;
    // The lambdas capture nothing, which is what lets them convert to these plain function
    // pointers.
    const struct {
        const char* name;
        void (*make)(const fs::path& path);
        bool (*unchanged)(const fs::path& path);
    } cases[] = {
        {"folder", [](const fs::path& p) { fs::create_directory(p); },
         [](const fs::path& p) { return fs::is_directory(p); }},
        {"over 16 MB", [](const fs::path& p) {
             // Starts with a valid entry, so the empty read below is due to the file's size and
             // not to a missing key.
             WriteWhole(test_support::Utf8(p), "[INFORMATION]\nHiScore=120\n");
             // Grows the file with zero bytes to 16777217, one more than the limit, without
             // building a string of that size.
             fs::resize_file(p, (16 << 20) + 1); },
         [](const fs::path& p) { return fs::is_regular_file(p) && fs::file_size(p) == (16u << 20) + 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder.File(std::string("unusable-") + c.name);
        c.make(test_support::FromUtf8(file));
        EXPECT_EQ(ReadValue(file, "INFORMATION", "HiScore"), "");
        EXPECT_FALSE(WriteValue(file, "INFORMATION", "HiScore", "50"));
        EXPECT_TRUE(c.unchanged(test_support::FromUtf8(file)));
    }
}

// A file of exactly 16 MB is still read and written.
TEST_F(Profile, LargestReadableFile)
{
    std::string content = "[INFORMATION]\nHiScore=120\nPad=";
    // The text so far is 30 bytes, so 16777216 - 30 - 1 = 16777185 letters and the newline fill
    // the file to the limit exactly.
    content += std::string((16u << 20) - content.size() - 1, 'p') + "\n";
    ASSERT_EQ(content.size(), 16u << 20);
    WriteWhole(path, content);
    EXPECT_EQ(ReadValue(path, "INFORMATION", "HiScore"), "120");
    EXPECT_TRUE(WriteValue(path, "INFORMATION", "HiScore", "50"));
    // The first "120" is the value, as only the section and key names come before it. The expected
    // file is one byte shorter than the original.
    content.replace(content.find("120"), 3, "50");
    EXPECT_EQ(ReadWhole(path), content);
}

// A write into a folder that does not exist, or whose folder is a file, fails and creates nothing.
TEST_F(Profile, FolderThatIsNotThere)
{
    // A plain file where the second path below expects a folder.
    WriteWhole(folder.File("plain"), "x");
    for (const std::string& file : {folder.File("missing/picoran.ini"), folder.File("plain/picoran.ini")}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(ReadValue(file, "INFORMATION", "HiScore"), "");
        EXPECT_FALSE(WriteValue(file, "INFORMATION", "HiScore", "50"));
    }
    // The write must not make the missing folder on its own.
    EXPECT_FALSE(std::filesystem::exists(folder.File("missing")));
    EXPECT_EQ(ReadWhole(folder.File("plain")), "x");
}

// A file in folders named in Japanese and other letters beyond ASCII is written and read back
// under exactly those names.
TEST_F(Profile, FoldersNamedBeyondAscii)
{
    for (const std::string name : {"ピコラン", "Jeux d'été", "Игры 遊戯"}) {
        SCOPED_TRACE(name);
        const std::string inner = folder.File(name);
        ASSERT_TRUE(std::filesystem::create_directory(test_support::FromUtf8(inner)));
        const std::string file = test_support::Utf8(test_support::FromUtf8(inner) / "picoran.ini");
        EXPECT_TRUE(WriteValue(file, "INFORMATION", "HiScore", "70"));
        EXPECT_EQ(ReadValue(file, "INFORMATION", "HiScore"), "70");
        EXPECT_EQ(ReadWhole(file), NewLines("[INFORMATION]\nHiScore=70\n"));
        // The one file there, with its own name: no temporary file left, no name garbled.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(test_support::FromUtf8(inner)))
            names.push_back(test_support::Utf8(entry.path().filename()));
        EXPECT_EQ(names, std::vector<std::string>{"picoran.ini"});
    }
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
    EXPECT_EQ(ReadWhole(path), NewLines("[INFORMATION]\nHiScore=20\nName= spaced out \n[Window]\nLeft=1500\nTop=\n"));
    EXPECT_EQ(ReadValue(path, "information", "HISCORE"), "20");
    EXPECT_EQ(ReadValue(path, "WINDOW", "left"), "1500");
    EXPECT_EQ(ReadValue(path, "Information", "name"), "spaced out");
    EXPECT_EQ(ReadValue(path, "window", "top"), "");
}

} // namespace
