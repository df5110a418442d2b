// Writers killed at random moments never leave a broken settings file.
#include "settings_files.h"
#include "settings_posix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace settings_test;

namespace {

constexpr int Kills = 1000;
constexpr const char* OldValue = "120";
constexpr const char* NewValue = "98765";

// A file of some size, in CRLF, with entries after the one that changes: a write that tore
// or went to the wrong place would show.
std::string Version(const char* value)
{
    return "; Picoran\r\n[Window]\r\nLeft=1500\r\n\r\n[INFORMATION]\r\nHiScore=" + std::string(value) +
           "\r\nPad=" + std::string(20000, 'p') + "\r\nLast=1\r\n";
}

// The child: alternates the two values until it is killed, one byte down the pipe for every
// write that finished.
[[noreturn]] void RunWriter(const std::string& path, int done)
{
    for (unsigned n = 0;; ++n) {
        if (!WriteValue(path, "INFORMATION", "HiScore", n % 2 ? NewValue : OldValue))
            _exit(3);
        (void)!write(done, "w", 1);
    }
}

struct TempFiles {
    int count = 0;
    bool ofWriter = false;                // one of them carries the given writer's process id
};

TempFiles CountTempFiles(const std::filesystem::path& folder, pid_t writer)
{
    TempFiles found;
    // Appended rather than "-" + text, which GCC 12 warns about falsely (-Wrestrict).
    const std::string mark = std::string("-").append(std::to_string(writer)).append("-");
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name == "picoran.ini")
            continue;
        ++found.count;
        if (name.rfind("picoran.ini.tmp-", 0) == 0 && name.find(mark) != std::string::npos)
            found.ofWriter = true;
    }
    return found;
}

// The settings file the game writes, and the file that takes the writes: the same file, or a
// link into another folder and the file it names.
struct KillCase {
    const char* name;
    const char* link;                     // nullptr: the settings file is a plain file
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

class KilledWrites : public ::testing::TestWithParam<KillCase> {};

// After every SIGKILL of a writer the file is exactly the old or the new version, a link stays
// the same link, and a killed writer leaves at most its own temporary file (beside the file
// written), which the next finished write clears.
TEST_P(KilledWrites, FileIsAlwaysOneWholeVersion)
{
    const KillCase& c = GetParam();
    ScratchFolder folder;
    std::filesystem::create_directory(folder.Path() / "game");
    std::filesystem::create_directory(folder.Path() / "dotfiles");
    const std::string path = folder.File("game/picoran.ini");
    const std::filesystem::path written = folder.Path() / (c.link ? "dotfiles" : "game");
    if (c.link)
        Link(folder, "game/picoran.ini", c.link);
    const std::string oldVersion = Version(OldValue);
    const std::string newVersion = Version(NewValue);
    WriteWhole(path, oldVersion);
    const std::optional<std::string> link = LinkTarget(path);
    ASSERT_EQ(link.has_value(), c.link != nullptr);

    // Kill within a few write times, so that kills land before, inside and between writes.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(WriteValue(path, "INFORMATION", "HiScore", i % 2 ? OldValue : NewValue));
    const auto writeTime = (std::chrono::steady_clock::now() - start) / 20;
    const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(4 * writeTime).count() + 300;
    std::mt19937 random(12345);
    std::uniform_int_distribution<long> delay(0, longest);

    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK), 0);
    int midWrite = 0, finishedWrites = 0, previousTemps = 0;
    for (int kill = 0; kill < Kills; ++kill) {
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            close(pipeEnds[0]);
            RunWriter(path, pipeEnds[1]);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer failed, status " << status;

        int finished = 0;
        char bytes[256];
        for (ssize_t got; (got = read(pipeEnds[0], bytes, sizeof bytes)) > 0;)
            finished += static_cast<int>(got);
        finishedWrites += finished;

        const std::string now = ReadWhole(path);
        ASSERT_TRUE(now == oldVersion || now == newVersion)
            << "after kill " << kill << " the file has " << now.size() << " bytes";
        const std::string value = ReadValue(path, "INFORMATION", "HiScore");
        ASSERT_TRUE(value == OldValue || value == NewValue) << value;
        ASSERT_EQ(LinkTarget(path), link) << "after kill " << kill;

        const TempFiles temps = CountTempFiles(written, writer);
        ASSERT_LE(temps.count, finished > 0 ? 1 : previousTemps + 1) << "after kill " << kill;
        midWrite += temps.ofWriter;
        previousTemps = temps.count;
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);

    ASSERT_TRUE(WriteValue(path, "INFORMATION", "HiScore", OldValue));
    EXPECT_EQ(ReadWhole(path), oldVersion);
    EXPECT_EQ(CountTempFiles(written, 0).count, 0);
    EXPECT_EQ(Entries(folder).size(), c.link ? 4u : 3u) << "files beside the settings file";

    // Unless some kills caught a writer halfway, this test proved nothing.
    EXPECT_GT(midWrite, 0);
    RecordProperty("kills", Kills);
    RecordProperty("killsMidWrite", midWrite);
    RecordProperty("finishedWrites", finishedWrites);
    std::printf("%d kills, %d of them halfway through a write, %d writes finished\n", Kills, midWrite,
                finishedWrites);
}

INSTANTIATE_TEST_SUITE_P(Files, KilledWrites,
                         ::testing::Values(KillCase{"PlainFile", nullptr},
                                           KillCase{"LinkIntoAnotherFolder", "../dotfiles/picoran.ini"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
