// A libFuzzer target for the settings file's text and for the number reading of the best score.
//
// Input: one selector byte, four bytes of a whole number, then the bytes of a settings file.
// Some values are read out of the text, one value is written into it, and then the text must
// still hold every line the write did not touch (with its byte-order mark, and new lines in the
// text's own line ending), every other value must read as before, and the written value must
// read back.
#include "platform.h"

#include "core/profile_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

// numbers.cpp reports overflows through the runtime; nothing here may overflow, so reaching
// this is a finding.
[[noreturn]] void RaiseRuntimeError(int number, const std::string& what)
{
    std::fprintf(stderr, "runtime error %d: %s\n", number, what.c_str());
    std::abort();
}

namespace {

// A broken invariant ends the run, so that libFuzzer keeps the input that broke it.
void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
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

constexpr std::string_view Utf8Mark = "\xEF\xBB\xBF";

std::string_view WithoutMark(std::string_view text)
{
    return text.substr(0, Utf8Mark.size()) == Utf8Mark ? text.substr(Utf8Mark.size()) : text;
}

// The text's lines, each with its ending: "\r\n", "\n", a "\r" alone, or none for the last.
std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        else if (text.substr(end, 2) == "\r\n")
            end += 2;
        else
            end += 1;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

std::string_view Ending(std::string_view line)
{
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n")
        return line.substr(line.size() - 2);
    if (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        return line.substr(line.size() - 1);
    return "";
}

std::string_view Body(std::string_view line)
{
    return line.substr(0, line.size() - Ending(line).size());
}

std::string Read(std::string_view text, const std::string& section, const std::string& key)
{
    return profile_text::ReadValue(text, section, key).value_or("");
}

// The names a naive look at the file suggests: each "[...]" line and the keys under it. The
// profile functions need not agree on what they mean; every one is read before and after.
std::vector<std::pair<std::string, std::string>> NamesIn(std::string_view file)
{
    std::vector<std::pair<std::string, std::string>> names;
    std::string section;
    for (const std::string_view whole : Lines(WithoutMark(file))) {
        if (names.size() >= 12)
            break;
        const std::string_view line = Body(whole);
        const std::string_view trimmed = Trim(line);
        if (!trimmed.empty() && trimmed.front() == '[') {
            section = std::string(trimmed.substr(1, trimmed.find(']') == std::string_view::npos
                                                        ? std::string_view::npos
                                                        : trimmed.find(']') - 1));
        } else if (const size_t equals = line.find('='); equals != std::string_view::npos) {
            names.emplace_back(section, std::string(line.substr(0, equals)));
        }
    }
    // The game passes C strings, which end at a NUL; so do the names here.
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

// The new text is the old one with one line replaced, or with up to two lines inserted that end
// as the text's first line does (as the system's lines do where it has no ending); the line
// before them may have gained a whole ending. The byte-order mark, if any, is the same and is
// left out of the lines.
void CheckOnlyOneSpotChanged(std::string_view before, std::string_view after, std::string_view systemEnding)
{
    Check((before.substr(0, Utf8Mark.size()) == Utf8Mark) == (after.substr(0, Utf8Mark.size()) == Utf8Mark),
          "a write added or dropped the byte-order mark");
    const std::vector<std::string_view> old = Lines(WithoutMark(before));
    const std::vector<std::string_view> now = Lines(WithoutMark(after));
    const std::string_view ending = old.empty() || Ending(old.front()).empty() ? systemEnding : Ending(old.front());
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
    size_t added = prefix;                // the first line that is new
    if (removed == 1) {
        const std::string_view gone = old[prefix];
        if (inserted == 1) {
            Check(Ending(now[prefix]) == Ending(gone), "a replaced line changed its ending");
            return;
        }
        // The line before the added ones kept its text and gained a whole ending.
        Check(inserted <= 3, "a replaced line became several");
        Check(Body(now[prefix]) == Body(gone), "a line changed when it only needed a line ending");
        if (Ending(gone).empty()) {
            Check(prefix == old.size() - 1, "a line without an ending before the last");
            Check(Ending(now[prefix]) == ending, "a completed line ending is not the text's own");
        } else {
            Check(Ending(gone) == "\r" && ending != "\r", "a whole line ending was changed");
            Check(Ending(now[prefix]) == "\r\n", "a lone CR was not completed to CRLF");
        }
        added = prefix + 1;
    } else {
        Check(inserted >= 1 && inserted <= 2, "a write added more than one entry and its section");
    }
    // A lone "\r" before a line that starts with "\n" would merge with it; "\r\n" is taken there.
    const bool beforeLf = prefix + inserted < now.size() && now[prefix + inserted].front() == '\n';
    for (size_t i = added; i < prefix + inserted; ++i)
        Check(Ending(now[i]) == ending ||
                  (ending == "\r" && Ending(now[i]) == "\r\n" && i + 1 == prefix + inserted && beforeLf),
              "an added line does not end as the text's lines do");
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

    // A file read as text and written back unchanged is the same bytes, UTF-16 or not.
    std::string again(file);
    const profile_text::Encoding encoding = profile_text::Decode(again);
    Check(profile_text::Encode(again, encoding) && again == file, "the file's encoding round trip");

    const std::vector<std::pair<std::string, std::string>> names = NamesIn(file);

    // The pair to write: the game's own, the same in other letter case and blanks, one taken
    // from the text, or a new one.
    std::string section = "INFORMATION", key = "HiScore";
    switch (selector & 3) {
    case 1: section = " information"; key = "HISCORE\t"; break;
    case 2:
        if (!names.empty())
            std::tie(section, key) = names[static_cast<uint32_t>(number) % names.size()];
        break;
    case 3: section = "Fuzz"; key = "Key"; break;
    }
    // The value: a number as the game writes it, a slice of the text, a long one, or nothing.
    std::string value;
    switch ((selector >> 2) & 3) {
    case 0: value = CStr(Long(number)); break;
    case 1: value = std::string(file.substr(0, (selector >> 4) * 4)).c_str(); break;
    case 2: value = std::string(600 + (selector >> 4), '7'); break;
    case 3: break;
    }

    std::vector<std::string> valuesBefore;
    for (const auto& [s, k] : names) {
        const std::string found = Read(file, s, k);
        CheckNumberReading(found);
        valuesBefore.push_back(found);
    }

    // A new file's lines end as the system's do: Windows' or every other system's.
    const std::string_view systemEnding = selector & 0x80 ? "\r\n" : "\n";
    const std::optional<std::string> written = profile_text::WithValue(file, section, key, value, systemEnding);
    Check(written.has_value() == Writable(section, key, value), "a write was refused or accepted against the rules");
    Check(profile_text::CanWrite(section, key, value) == written.has_value(), "CanWrite and WithValue disagree");
    if (!written)
        return 0;
    const std::string& after = *written;
    if (after != file)
        CheckOnlyOneSpotChanged(file, after, systemEnding);

    const std::string expected(Trim(value));
    const std::string readBack = Read(after, section, key);
    Check(readBack == expected, "the written value did not read back");
    // The game's names and the variant in other letter case and blanks are the same names.
    if ((selector & 3) <= 1) {
        Check(Read(after, "INFORMATION", "HiScore") == expected, "a name matched with regard to letter case");
        Check(Read(after, " information", "HISCORE\t") == expected, "a name matched with regard to letter case");
    }
    if (((selector >> 2) & 3) == 0)
        Check(Val(readBack) == number, "the written number did not read back as itself");
    const std::string writtenSection = Folded(section), writtenKey = Folded(key);
    for (size_t i = 0; i < names.size(); ++i) {
        const auto& [s, k] = names[i];
        if (Folded(s) == writtenSection && Folded(k) == writtenKey)
            continue;
        Check(Read(after, s, k) == valuesBefore[i], "a value the write did not touch changed");
    }
    return 0;
}
