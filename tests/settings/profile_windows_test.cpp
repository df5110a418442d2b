// The INI profile functions and the settings folders where only Windows sets the scene: file
// attributes, a file another program holds open, writers known by their process ids, drive and
// network paths, %APPDATA%.
#include "settings_files.h"

#include "win32/native.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace settings_test;

namespace {

class Profile : public ProfileFile {};

std::wstring Wide(const std::string& path) { return rt::Widen(path); }

// A read-only file reads as usual, and a write leaves it as it was.
TEST_F(Profile, ReadOnlyFileIsNotReplaced)
{
    WriteWhole(path, "[INFORMATION]\nHiScore=120\n");
    ASSERT_TRUE(SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ReadValue(path, "INFORMATION", "HiScore"), "120");
    EXPECT_FALSE(WriteValue(path, "INFORMATION", "HiScore", "50"));
    EXPECT_EQ(LastProfileError().Path, path);
    EXPECT_EQ(LastProfileError().Reason, "the file is read-only");
    SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadWhole(path), "[INFORMATION]\nHiScore=120\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

// A hidden settings file stays hidden when it is replaced.
TEST_F(Profile, ReplacedFileKeepsItsAttributes)
{
    WriteWhole(path, "[INFORMATION]\nHiScore=120\n");
    ASSERT_TRUE(SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(WriteValue(path, "INFORMATION", "HiScore", "50"));
    EXPECT_EQ(ReadWhole(path), "[INFORMATION]\nHiScore=50\n");
    EXPECT_TRUE(GetFileAttributesW(Wide(path).c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

// A file another program holds open for itself alone reads as the default, and a write leaves
// it whole rather than replace what could not be read.
TEST_F(Profile, FileHeldOpenByAnotherProgram)
{
    WriteWhole(path, "[INFORMATION]\nHiScore=120\n");
    HANDLE held = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadValue(path, "INFORMATION", "HiScore"), "");
    EXPECT_FALSE(WriteValue(path, "INFORMATION", "HiScore", "50"));
    EXPECT_EQ(LastProfileError().Reason, "another program has the file open");
    CloseHandle(held);
    EXPECT_EQ(ReadWhole(path), "[INFORMATION]\nHiScore=120\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

// A write that fails says where and why in the player's words; one that succeeds clears that.
TEST_F(Profile, FailedWritesSayWhy)
{
    const std::string missing = folder.File("missing\\picoran.ini");
    EXPECT_FALSE(WriteValue(missing, "INFORMATION", "HiScore", "50"));
    EXPECT_EQ(LastProfileError().Path, missing);
    EXPECT_EQ(LastProfileError().Reason, "the folder does not exist");
    const std::string inFolder = folder.File("picoran.ini");
    ASSERT_TRUE(std::filesystem::create_directory(test_support::FromUtf8(inFolder)));
    EXPECT_FALSE(WriteValue(inFolder, "INFORMATION", "HiScore", "50"));
    EXPECT_EQ(LastProfileError().Reason, "it is a folder, not a file");
    const std::string large = folder.File("large.ini");
    WriteWhole(large, "[INFORMATION]\nHiScore=120\n");
    std::filesystem::resize_file(test_support::FromUtf8(large), (16u << 20) + 1);
    EXPECT_FALSE(WriteValue(large, "INFORMATION", "HiScore", "50"));
    EXPECT_EQ(LastProfileError().Reason, "the file is larger than 16 MB");
    EXPECT_TRUE(WriteValue(folder.File("fine.ini"), "INFORMATION", "HiScore", "50"));
    EXPECT_EQ(LastProfileError().Path, "");
    EXPECT_EQ(LastProfileError().Reason, "");
}

// A writer of ConcurrentWritersKeepEachOthersLines: this program started again with
// PICORAN_WRITER=<number>|<file> writes its own key forty times and ends before any test runs.
const bool writerRun = [] {
    const char* writer = std::getenv("PICORAN_WRITER");
    if (!writer)
        return false;
    const std::string given = writer;
    const size_t bar = given.find('|');
    const std::string key = "Writer" + given.substr(0, bar), file = given.substr(bar + 1);
    for (int n = 1; n <= 40; ++n)
        if (bar == std::string::npos || !WriteValue(file, "INFORMATION", key.c_str(), std::to_string(n).c_str()))
            ExitProcess(3);
    ExitProcess(0);
}();

// Writers of different keys in one file, in processes of their own at the same time, never lose
// each other's lines.
TEST_F(Profile, ConcurrentWritersKeepEachOthersLines)
{
    constexpr int Writers = 4;
    WriteWhole(path, "[INFORMATION]\nHiScore=120\n");
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::vector<HANDLE> children;
    for (int w = 0; w < Writers; ++w) {
        // Each starts with the environment as it is set here.
        test_support::SetEnvironment("PICORAN_WRITER", (std::to_string(w) + "|" + path).c_str());
        std::wstring command = L"\"" + std::wstring(self) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
        CloseHandle(info.hThread);
        children.push_back(info.hProcess);
    }
    test_support::SetEnvironment("PICORAN_WRITER", nullptr);
    for (HANDLE child : children) {
        WaitForSingleObject(child, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(child, &code);
        CloseHandle(child);
        EXPECT_EQ(code, 0u);
    }
    for (int w = 0; w < Writers; ++w)
        EXPECT_EQ(ReadValue(path, "INFORMATION", ("Writer" + std::to_string(w)).c_str()), "40") << ReadWhole(path);
    EXPECT_EQ(ReadValue(path, "INFORMATION", "HiScore"), "120");
}

// A process of this very program, held before it runs: its id is live until it is ended.
class Child {
public:
    Child()
    {
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                           &startup, &info_))
            CloseHandle(info_.hThread);
    }
    ~Child() { End(); }
    DWORD Id() const { return info_.dwProcessId; }
    void End()
    {
        if (!info_.hProcess)
            return;
        TerminateProcess(info_.hProcess, 0);
        WaitForSingleObject(info_.hProcess, INFINITE);
        CloseHandle(info_.hProcess);
        info_.hProcess = nullptr;
    }

private:
    PROCESS_INFORMATION info_{};
};

// A write clears the temporary files that killed writers left behind, and nothing else: not
// those of a writer still running, not its own, not those of other files.
TEST_F(Profile, RemovesLeftoversOfKilledWriters)
{
    Child gone, live;
    ASSERT_NE(gone.Id(), 0u);
    ASSERT_NE(live.Id(), 0u);
    gone.End();
    const std::string dead = "picoran.ini.tmp-" + std::to_string(gone.Id()) + "-abcDEF";
    const std::vector<std::string> kept = {
        "picoran.ini.tmp-" + std::to_string(live.Id()) + "-abcDEF",
        "picoran.ini.tmp-" + std::to_string(GetCurrentProcessId()) + "-abcDEF",
        "other.ini.tmp-" + std::to_string(gone.Id()) + "-abcDEF",
        "picoran.ini.tmp-" + std::to_string(gone.Id()) + "-abc",
        "picoran.ini.tmp-x" + std::to_string(gone.Id()) + "-abcDEF",
        "notes.txt"};
    WriteWhole(folder.File(dead), "half a file");
    for (const std::string& name : kept)
        WriteWhole(folder.File(name), "keep");
    ASSERT_TRUE(WriteValue(path, "INFORMATION", "HiScore", "50"));
    EXPECT_FALSE(std::filesystem::exists(folder.File(dead)));
    for (const std::string& name : kept)
        EXPECT_TRUE(std::filesystem::exists(folder.File(name))) << name;
}

// Paths join with "\", a root takes no second one, and folders are made from the top down
// below a drive's root, with either separator.
TEST_F(Profile, FoldersOfWindowsPaths)
{
    EXPECT_EQ(PathInFolder("C:\\Games", "picoran.ini"), "C:\\Games\\picoran.ini");
    EXPECT_EQ(PathInFolder("C:\\", "picoran.ini"), "C:\\picoran.ini");
    EXPECT_EQ(PathInFolder("\\\\server\\share\\", "picoran"), "\\\\server\\share\\picoran");
    EXPECT_EQ(PathInFolder("", "picoran.ini"), "picoran.ini");

    const std::string base = test_support::Utf8(folder.Path());
    const std::string deep = PathInFolder(PathInFolder(PathInFolder(base, "a"), "ピコラン"), "c");
    EXPECT_TRUE(MakeFolders(deep));
    EXPECT_TRUE(std::filesystem::is_directory(test_support::FromUtf8(deep)));
    EXPECT_TRUE(MakeFolders(deep)) << "a folder that is there already";
    EXPECT_TRUE(MakeFolders(base + "/slashes/too"));
    EXPECT_TRUE(std::filesystem::is_directory(folder.Path() / "slashes" / "too"));
    WriteWhole(folder.File("plain"), "x");
    EXPECT_FALSE(MakeFolders(PathInFolder(folder.File("plain"), "below")));

    EXPECT_TRUE(FolderIsWritable(deep));
    EXPECT_FALSE(FolderIsWritable(PathInFolder(base, "missing")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(test_support::FromUtf8(deep)), {}), 0)
        << "the probe of a writable folder leaves nothing behind";
}

// The configuration folder is %APPDATA% when that is a full path, else the system's own
// roaming application data folder.
TEST(ConfigFolder, FollowsAppData)
{
    const char* saved = std::getenv("APPDATA");
    const std::string restore = saved ? saved : "";
    for (const char* value : {"C:\\Users\\Player\\AppData\\Roaming", "\\\\server\\profiles\\player"}) {
        test_support::SetEnvironment("APPDATA", value);
        EXPECT_EQ(UserConfigFolder(), value);
    }
    test_support::SetEnvironment("APPDATA", "relative\\folder");
    const std::string known = UserConfigFolder();
    EXPECT_NE(known, "relative\\folder");
    EXPECT_FALSE(known.empty());
    EXPECT_EQ(known[1], ':') << known;
    test_support::SetEnvironment("APPDATA", saved ? restore.c_str() : nullptr);
}

} // namespace
