// A libFuzzer target for the settings file and for the number reading of the best score.
//
// Input: one selector byte, four bytes of a whole number, then the bytes of a settings file.
// The file is written to disk, some values are read out of it, one value is written, and then
// the file must still hold every line the write did not touch, every other value must read as
// before, and the written value must read back.
#include "platform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <unistd.h>

// numbers.cpp reports overflows through the runtime; nothing here may overflow, so reaching
// this is a finding.
[[noreturn]] void RaiseRuntimeError(int number, const std::string& what)
{
    std::fprintf(stderr, "runtime error %d: %s\n", number, what.c_str());
    std::abort();
}

namespace {

constexpr uint32_t GameBufferSize = 511;

// A broken invariant ends the run, so that libFuzzer keeps the input that broke it.
void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

const std::string& FilePath()
{
    static const std::string path = [] {
        // tmpfs keeps the fsync of every write cheap.
        std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm/picoran-fuzz-XXXXXX" : "/tmp/picoran-fuzz-XXXXXX";
        if (!mkdtemp(folder.data()))
            std::abort();
        static std::string made = folder;
        std::atexit([] { std::filesystem::remove_all(made); });
        return folder + "/fuzz.ini";
    }();
    return path;
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return std::move(content).str();
}

void WriteWhole(const std::string& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string Folded(std::string_view name)
{
    std::string folded(Trim(name));
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// A read as the game makes it, also checking the buffer contract.
std::string Read(const std::string& section, const std::string& key, uint32_t size = GameBufferSize)
{
    std::string buffer(size + 1, '#');
    const uint32_t copied = GetPrivateProfileStringA(section.c_str(), key.c_str(), nullptr, buffer.data(), size,
                                                     FilePath().c_str());
    Check(copied < size, "a read copies fewer bytes than its buffer holds");
    Check(buffer[copied] == '\0', "a read ends its text with a NUL");
    Check(buffer[size] == '#', "a read stays inside its buffer");
    return buffer.substr(0, copied);
}

// The names a naive look at the file suggests: each "[...]" line and the keys under it. The
// profile functions need not agree on what they mean; every one is read before and after.
std::vector<std::pair<std::string, std::string>> NamesIn(std::string_view file)
{
    std::vector<std::pair<std::string, std::string>> names;
    std::string section;
    size_t pos = 0;
    while (pos < file.size() && names.size() < 12) {
        size_t end = file.find('\n', pos);
        if (end == std::string_view::npos)
            end = file.size();
        std::string_view line = file.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string_view trimmed = Trim(line);
        if (!trimmed.empty() && trimmed.front() == '[') {
            section = std::string(trimmed.substr(1, trimmed.find(']') == std::string_view::npos
                                                        ? std::string_view::npos
                                                        : trimmed.find(']') - 1));
        } else if (const size_t equals = line.find('='); equals != std::string_view::npos) {
            names.emplace_back(section, std::string(line.substr(0, equals)));
        }
    }
    // C strings end at a NUL, so the names the functions see do too.
    for (auto& [s, k] : names) {
        s = s.c_str();
        k = k.c_str();
    }
    return names;
}

bool Writable(const std::string& section, const std::string& key, const std::string& value)
{
    const auto hasBreak = [](const std::string& t) { return t.find_first_of("\r\n") != std::string::npos; };
    const std::string_view name = Trim(key);
    return !hasBreak(section) && !hasBreak(key) && !hasBreak(value) && section.find(']') == std::string::npos &&
           !name.empty() && name.find('=') == std::string_view::npos && name.front() != '[' && name.front() != ';';
}

std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        end = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

// The new file is the old one with one line replaced, or with up to two lines inserted (the
// last line may gain the line ending it lacked).
void CheckOnlyOneSpotChanged(std::string_view before, std::string_view after)
{
    const std::vector<std::string_view> old = Lines(before);
    const std::vector<std::string_view> now = Lines(after);
    size_t prefix = 0;
    while (prefix < old.size() && prefix < now.size() && old[prefix] == now[prefix])
        ++prefix;
    size_t suffix = 0;
    while (suffix < old.size() - prefix && suffix < now.size() - prefix &&
           old[old.size() - 1 - suffix] == now[now.size() - 1 - suffix])
        ++suffix;
    const size_t removed = old.size() - prefix - suffix;
    const size_t inserted = now.size() - prefix - suffix;
    Check(removed <= 1, "a write changed more than one line");
    if (removed == 1) {
        const std::string_view gone = old[prefix];
        const bool lastWithoutEnding = prefix == old.size() - 1 && gone.back() != '\n';
        if (lastWithoutEnding) {
            // Either the unterminated last line was the entry replaced, or it gained a line
            // ending in front of what was added.
            Check(inserted >= 1 && inserted <= 3, "a write added more than one entry and its section");
            if (inserted > 1 || now[prefix].back() == '\n')
                Check(now[prefix].substr(0, gone.size()) == gone, "the last line changed when it only needed a line ending");
        } else {
            Check(inserted == 1, "a replaced line became several");
        }
    } else {
        Check(inserted >= 1 && inserted <= 2, "a write added more than one entry and its section");
    }
}

void CheckNumberReading(const std::string& text)
{
    const double value = Val(text);
    Check(!std::isnan(value), "a number text read as NaN");
    // Leading blanks are skipped, and what follows a number cannot change it.
    const double shifted = Val("   " + text);
    const double extended = Val(text + "x");
    Check(shifted == value, "leading blanks changed a number");
    Check(extended == value, "text after a number changed it");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t head[5] = {};
    std::memcpy(head, data, std::min<size_t>(size, 5));
    const uint8_t selector = head[0];
    int32_t number = 0;
    std::memcpy(&number, head + 1, 4);
    const std::string_view file(reinterpret_cast<const char*>(data) + std::min<size_t>(size, 5),
                                size - std::min<size_t>(size, 5));

    CheckNumberReading(std::string(file));

    const std::string& path = FilePath();
    WriteWhole(path, file);
    const std::vector<std::pair<std::string, std::string>> names = NamesIn(file);

    // The pair to write: the game's own, the same in other letter case and blanks, one taken
    // from the file, or a new one.
    std::string section = "INFORMATION", key = "HiScore";
    switch (selector & 3) {
    case 1: section = " information"; key = "HISCORE\t"; break;
    case 2:
        if (!names.empty())
            std::tie(section, key) = names[static_cast<uint32_t>(number) % names.size()];
        break;
    case 3: section = "Fuzz"; key = "Key"; break;
    }
    // The value: a number as the game writes it, a slice of the file, a long one, or nothing.
    std::string value;
    switch ((selector >> 2) & 3) {
    case 0: value = CStr(Long(number)); break;
    case 1: value = std::string(file.substr(0, (selector >> 4) * 4)).c_str(); break;
    case 2: value = std::string(600 + (selector >> 4), '7'); break;
    case 3: break;
    }

    std::vector<std::string> valuesBefore;
    for (const auto& [s, k] : names) {
        const std::string full = Read(s, k);
        // A smaller buffer gets the same value, cut.
        const uint32_t small = 1 + static_cast<uint32_t>(selector) % 16;
        Check(Read(s, k, small) == full.substr(0, small - 1), "a smaller buffer got something other than the value cut");
        CheckNumberReading(full);
        valuesBefore.push_back(full);
    }

    const bool written = WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str());
    const std::string after = ReadWhole(path);
    Check(written == Writable(section, key, value), "a write was refused or accepted against the rules");
    if (!written) {
        Check(after == file, "a refused write leaves the file as it was");
        return 0;
    }
    if (after != file)
        CheckOnlyOneSpotChanged(file, after);

    const std::string expected(Trim(value).substr(0, GameBufferSize - 1));
    const std::string readBack = Read(section, key);
    Check(readBack == expected, "the written value did not read back");
    // The game's names and the variant in other letter case and blanks are the same names.
    if ((selector & 3) <= 1) {
        Check(Read("INFORMATION", "HiScore") == expected, "a name matched with regard to letter case");
        Check(Read(" information", "HISCORE\t") == expected, "a name matched with regard to letter case");
    }
    if (((selector >> 2) & 3) == 0)
        Check(Val(readBack) == number, "the written number did not read back as itself");
    const std::string writtenSection = Folded(section), writtenKey = Folded(key);
    for (size_t i = 0; i < names.size(); ++i) {
        const auto& [s, k] = names[i];
        if (Folded(s) == writtenSection && Folded(k) == writtenKey)
            continue;
        Check(Read(s, k) == valuesBefore[i], "a value the write did not touch changed");
    }
    return 0;
}
