// The settings file's INI text: lines, lookups and the one-spot edit of a write.
#include "profile_text.h"

#include "platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace profile_text {
namespace {

constexpr std::string_view Utf8Mark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

char Folded(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Folded(a[i]) != Folded(b[i]))
            return false;
    return true;
}

// Where the lines start: after the byte-order mark, which no line may swallow.
size_t BodyStart(std::string_view text)
{
    return text.substr(0, Utf8Mark.size()) == Utf8Mark ? Utf8Mark.size() : 0;
}

enum class LineKind { Other, Blank, Comment, Section, Entry };

// One line of the text as it lies there: [begin, end) is its text, [end, next) its ending
// ("\r\n", "\n", "\r", or "" for a last line without one).
struct TextLine {
    size_t begin = 0, end = 0, next = 0;
    LineKind kind = LineKind::Other;
    std::string_view name;                // the section's or the entry's name, trimmed
    size_t valueBegin = 0;                // entries: where the text after "=" starts
    std::string_view value;               // entries: the value, trimmed
};

TextLine ParseLine(std::string_view text, size_t begin, size_t end, size_t next)
{
    TextLine line;
    line.begin = begin;
    line.end = end;
    line.next = next;
    const std::string_view body = text.substr(begin, end - begin);
    const std::string_view trimmed = Trim(body);
    if (trimmed.empty()) {
        line.kind = LineKind::Blank;
    } else if (trimmed.front() == '[') {
        line.kind = LineKind::Section;
        std::string_view name = trimmed.substr(1);
        const size_t close = name.find(']');
        if (close != std::string_view::npos)
            name = name.substr(0, close);
        line.name = Trim(name);
    } else if (trimmed.front() == ';') {
        line.kind = LineKind::Comment;
    } else if (const size_t equals = body.find('='); equals != std::string_view::npos) {
        line.kind = LineKind::Entry;
        line.name = Trim(body.substr(0, equals));
        line.valueBegin = begin + equals + 1;
        line.value = Trim(body.substr(equals + 1));
    }
    return line;
}

std::vector<TextLine> SplitLines(std::string_view text)
{
    std::vector<TextLine> lines;
    size_t pos = BodyStart(text);
    while (pos < text.size()) {
        const size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
        size_t next = end;
        if (end < text.size())
            next = text.substr(end, 2) == "\r\n" ? end + 2 : end + 1;
        lines.push_back(ParseLine(text, pos, end, next));
        pos = next;
    }
    return lines;
}

// Where a key lives in the parsed text.
struct Lookup {
    std::optional<size_t> entry;          // index of the key's first line
    std::optional<size_t> section;        // index of the section's first section line
    size_t insertAfter = 0;               // the last line of the section's first appearance
                                          // that is not blank or a comment
};

Lookup Find(const std::vector<TextLine>& lines, std::string_view section, std::string_view key)
{
    Lookup found;
    bool inside = false;
    bool firstAppearance = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const TextLine& line = lines[i];
        if (line.kind == LineKind::Section) {
            inside = SameName(line.name, section);
            firstAppearance = inside && !found.section;
            if (firstAppearance) {
                found.section = i;
                found.insertAfter = i;
            }
            continue;
        }
        if (!inside)
            continue;
        if (line.kind == LineKind::Entry && !found.entry && SameName(line.name, key))
            found.entry = i;
        if (firstAppearance && line.kind != LineKind::Blank && line.kind != LineKind::Comment)
            found.insertAfter = i;
    }
    return found;
}

// The ending the text's lines use: that of its first line, the system's when it has none.
std::string_view LineEnding(std::string_view text, const std::vector<TextLine>& lines,
                            std::string_view systemEnding)
{
    if (lines.empty() || lines.front().next == lines.front().end)
        return systemEnding;
    return text.substr(lines.front().end, lines.front().next - lines.front().end);
}

// Before a line is added after the text so far, the line it follows needs a whole ending. A
// "\r" alone there, in a text whose lines end otherwise, gets its "\n" (taken for lost, or for
// readers that know only "\n"), so that the added line is a line of its own to every reader.
void CompleteEnding(std::string& content, size_t bodyStart, std::string_view newline)
{
    if (content.size() <= bodyStart || content.back() == '\n')
        return;
    if (content.back() == '\r') {
        if (newline != "\r")
            content.push_back('\n');
        return;
    }
    content.append(newline);
}

} // namespace

std::optional<std::string> ReadValue(std::string_view text, std::string_view section,
                                     std::string_view key)
{
    const std::vector<TextLine> lines = SplitLines(text);
    const Lookup found = Find(lines, Trim(section), Trim(key));
    if (!found.entry)
        return std::nullopt;
    return std::string(lines[*found.entry].value);
}

bool CanWrite(std::string_view section, std::string_view key, std::string_view value)
{
    const auto hasBreak = [](std::string_view text) {
        return text.find_first_of("\r\n") != std::string_view::npos;
    };
    if (hasBreak(section) || hasBreak(key) || hasBreak(value))
        return false;
    if (section.find(']') != std::string_view::npos)
        return false;
    const std::string_view name = Trim(key);
    if (name.empty() || name.find('=') != std::string_view::npos)
        return false;
    return name.front() != '[' && name.front() != ';';
}

std::optional<std::string> WithValue(std::string_view text, std::string_view section,
                                     std::string_view key, std::string_view value,
                                     std::string_view systemEnding)
{
    if (!CanWrite(section, key, value))
        return std::nullopt;
    const std::vector<TextLine> lines = SplitLines(text);
    const Lookup found = Find(lines, Trim(section), Trim(key));
    const std::string_view newline = LineEnding(text, lines, systemEnding);
    const size_t bodyStart = BodyStart(text);

    std::string content;
    content.reserve(text.size() + section.size() + key.size() + value.size() + 8);
    if (found.entry) {
        const TextLine& line = lines[*found.entry];
        size_t valueStart = line.valueBegin;
        while (valueStart < line.end && IsBlank(text[valueStart]))
            ++valueStart;
        content.append(text.substr(0, valueStart));
        content.append(value);
        content.append(text.substr(line.end));
    } else if (found.section) {
        const TextLine& after = lines[found.insertAfter];
        const std::string_view rest = text.substr(after.next);
        // A "\r" alone right before a "\n" would read as one "\r\n" and swallow the line after.
        const std::string_view ending = newline == "\r" && rest.substr(0, 1) == "\n" ? "\r\n" : newline;
        content.append(text.substr(0, after.next));
        CompleteEnding(content, bodyStart, newline);
        content.append(key).append("=").append(value).append(ending);
        content.append(rest);
    } else {
        content.append(text);
        CompleteEnding(content, bodyStart, newline);
        content.append("[").append(section).append("]").append(newline);
        content.append(key).append("=").append(value).append(newline);
    }
    return content;
}

namespace {

void AppendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void AppendUnit(std::string& out, uint32_t unit, bool bigEndian)
{
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
}

// The next code of UTF-8 text at pos, moving pos past it; a half of a surrogate pair written
// alone, as Decode does, counts as a code of its own. nullopt for bytes that are no UTF-8.
std::optional<uint32_t> NextCode(std::string_view text, size_t& pos)
{
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char first = byte(pos);
    const int length = first < 0x80 ? 1 : (first >> 5) == 6 ? 2 : (first >> 4) == 14 ? 3 : (first >> 3) == 30 ? 4 : 0;
    if (length == 0 || pos + length > text.size())
        return std::nullopt;
    uint32_t code = length == 1 ? first : first & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return std::nullopt;
        code = (code << 6) | (byte(pos + i) & 0x3F);
    }
    constexpr uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < Least[length] || code > 0x10FFFF)
        return std::nullopt;
    pos += static_cast<size_t>(length);
    return code;
}

} // namespace

Encoding Decode(std::string& content)
{
    Encoding encoding;
    if (content.size() >= 2 && content[0] == '\xFF' && content[1] == '\xFE')
        encoding.kind = Encoding::Utf16LittleEndian;
    else if (content.size() >= 2 && content[0] == '\xFE' && content[1] == '\xFF')
        encoding.kind = Encoding::Utf16BigEndian;
    else
        return encoding;
    const bool bigEndian = encoding.kind == Encoding::Utf16BigEndian;
    const size_t units = content.size() / 2;
    if (content.size() % 2)
        encoding.tail = content.substr(content.size() - 1);
    const auto unit = [&](size_t i) {
        const auto a = static_cast<unsigned char>(content[2 * i]), b = static_cast<unsigned char>(content[2 * i + 1]);
        return bigEndian ? static_cast<uint32_t>(a << 8 | b) : static_cast<uint32_t>(b << 8 | a);
    };
    std::string text;
    text.reserve(content.size() * 3 / 2);
    for (size_t i = 1; i < units; ++i) {
        const uint32_t first = unit(i);
        if (first >= 0xD800 && first < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
            AppendUtf8(text, 0x10000 + ((first - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else {
            AppendUtf8(text, first);
        }
    }
    content = std::move(text);
    return encoding;
}

bool Encode(std::string& content, const Encoding& encoding)
{
    if (encoding.kind == Encoding::Bytes)
        return true;
    const bool bigEndian = encoding.kind == Encoding::Utf16BigEndian;
    std::string bytes;
    bytes.reserve(content.size() * 2 + 2 + encoding.tail.size());
    AppendUnit(bytes, 0xFEFF, bigEndian);
    for (size_t pos = 0; pos < content.size();) {
        const std::optional<uint32_t> next = NextCode(content, pos);
        if (!next)
            return false;
        const uint32_t code = *next;
        if (code >= 0x10000) {
            AppendUnit(bytes, 0xD800 + ((code - 0x10000) >> 10), bigEndian);
            AppendUnit(bytes, 0xDC00 + ((code - 0x10000) & 0x3FF), bigEndian);
        } else {
            AppendUnit(bytes, code, bigEndian);
        }
    }
    content = std::move(bytes) + encoding.tail;
    return true;
}

uint32_t CopyOut(std::string_view text, char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return 0;
    const size_t count = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return static_cast<uint32_t>(count);
}

namespace {
thread_local ProfileError lastFailure;
} // namespace

void ClearFailure()
{
    lastFailure = {};
}

bool RecordFailure(std::string path, std::string reason)
{
    lastFailure = {std::move(path), std::move(reason)};
    return false;
}

} // namespace profile_text

std::string PathForMessage(const std::string& path)
{
    const auto control = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
    if (std::none_of(path.begin(), path.end(), control))
        return path;
    std::string quoted = "\"";
    for (const unsigned char c : path) {
        switch (c) {
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        default:
            if (control(c)) {
                char escape[5];
                std::snprintf(escape, sizeof escape, "\\x%02x", c);
                quoted += escape;
            } else {
                quoted += static_cast<char>(c);
            }
        }
    }
    return quoted + "\"";
}

ProfileError LastProfileError()
{
    return profile_text::lastFailure;
}
