// The INI profile functions, reading and writing the format themselves.
//
// The file is treated as bytes in lines. A line whose first non-blank character is "[" names
// a section: the text up to the first "]", or the rest of the line when there is no "]" (a
// hand-edited "[INFORMATION" still means what its author meant). A line starting with ";" is a
// comment. Any other line holding "=" is an entry: its key is the text before the first "=",
// its value the text after it, both without blanks (spaces and tabs) around them. Everything
// else is kept but means nothing. Lines before the first section line belong to no section.
//
// A section may appear more than once; its entries are then those of all its appearances, and
// the first entry of a key, in file order, is the one that is read and the one that a write
// replaces. A write changes exactly one line, or inserts one entry (and, for a new section, its
// section line), and leaves every other byte of the file as it was.
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A settings file holds a few lines; anything this large was not written by us. It reads as
// empty and is never replaced, so a stray big file is not lost to a best score. A single line
// of a megabyte still fits comfortably.
constexpr size_t MaxFileBytes = 16u << 20;

// A new file's name while it is written: the settings file's name, this marker, the writer's
// process id and a random tail. The process id lets a later write recognise the leftovers of a
// writer that was killed halfway and clear them away.
constexpr std::string_view TempMarker = ".tmp-";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

enum class LineKind { Other, Blank, Comment, Section, Entry };

// One line of the file as it lies there: [begin, end) is its text, [end, next) its line ending
// ("\n", "\r\n", or for the last line also "" or "\r").
struct TextLine {
    size_t begin = 0, end = 0, next = 0;
    LineKind kind = LineKind::Other;
    std::string_view name;                // the section's or the entry's name, trimmed
    size_t valueBegin = 0;                // entries: where the text after "=" starts
    std::string_view value;               // entries: the value, trimmed
};

std::vector<TextLine> SplitLines(std::string_view text)
{
    std::vector<TextLine> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        TextLine line;
        line.begin = pos;
        const size_t newline = text.find('\n', pos);
        if (newline == std::string_view::npos) {
            // A CR at the very end is taken for a CRLF whose LF went missing, so that adding a
            // line after it completes that ending instead of changing the value before it.
            line.next = text.size();
            line.end = (text.size() > pos && text.back() == '\r') ? text.size() - 1 : text.size();
        } else {
            line.next = newline + 1;
            line.end = (newline > pos && text[newline - 1] == '\r') ? newline - 1 : newline;
        }
        pos = line.next;

        const std::string_view body = text.substr(line.begin, line.end - line.begin);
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
            line.valueBegin = line.begin + equals + 1;
            line.value = Trim(body.substr(equals + 1));
        }
        lines.push_back(line);
    }
    return lines;
}

// Where a key lives in the parsed file.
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

enum class LoadResult { Loaded, Absent, Unusable };

// Reads the whole file. Anything other than a readable regular file of sane size is Unusable:
// a directory, a pipe (opened without blocking, so it cannot hang the game), a device, a file
// we may not read, or one too large.
LoadResult Load(const char* path, std::string& content, struct stat& info)
{
    content.clear();
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? LoadResult::Absent : LoadResult::Unusable;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) > MaxFileBytes) {
        close(fd);
        return LoadResult::Unusable;
    }
    // The size from fstat is only a hint: the file may change while we read, so the cap is
    // enforced on what actually arrives. The one spare byte shows the end without a regrow.
    content.resize(std::min<uint64_t>(static_cast<uint64_t>(info.st_size), MaxFileBytes) + 1);
    size_t used = 0;
    for (;;) {
        if (used == content.size()) {
            if (used > MaxFileBytes) {
                close(fd);
                content.clear();
                return LoadResult::Unusable;
            }
            content.resize(std::min(used * 2, MaxFileBytes + 1));
        }
        const ssize_t got = read(fd, content.data() + used, content.size() - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            close(fd);
            content.clear();
            return LoadResult::Unusable;
        }
        if (got == 0)
            break;
        used += static_cast<size_t>(got);
    }
    close(fd);
    content.resize(used);
    return LoadResult::Loaded;
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t put = write(fd, data.data(), data.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

struct PathParts {
    std::string folder;                   // "." for a bare file name
    std::string name;
};

PathParts SplitPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string TempPrefix(const std::string& name)
{
    return name + std::string(TempMarker);
}

// Removes the half-written files of writers that were killed before their rename: those named
// after this settings file whose process is gone. A live writer's file is never touched.
void RemoveStaleTempFiles(const PathParts& parts)
{
    DIR* dir = opendir(parts.folder.c_str());
    if (!dir)
        return;
    const std::string prefix = TempPrefix(parts.name);
    const pid_t self = getpid();
    std::vector<std::string> stale;
    while (const dirent* item = readdir(dir)) {
        const std::string_view entry = item->d_name;
        if (entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix)
            continue;
        // The tail is "<pid>-<six characters>".
        const std::string_view tail = entry.substr(prefix.size());
        const size_t dash = tail.find('-');
        if (dash == 0 || dash == std::string_view::npos || dash > 9 || tail.size() - dash - 1 != 6)
            continue;
        pid_t pid = 0;
        bool digits = true;
        for (const char c : tail.substr(0, dash)) {
            if (c < '0' || c > '9')
                digits = false;
            else
                pid = pid * 10 + (c - '0');
        }
        if (!digits || pid <= 0 || pid == self)
            continue;
        if (kill(pid, 0) != 0 && errno == ESRCH)
            stale.emplace_back(entry);
    }
    const int dirFd = dirfd(dir);
    for (const std::string& entry : stale)
        unlinkat(dirFd, entry.c_str(), 0);
    closedir(dir);
}

// Makes the new file beside the old one, exclusively, with the permissions a newly created
// file gets (mkstemp would give 0600 and leave us to guess the umask).
int CreateTempFile(const PathParts& parts, std::string& tempPath)
{
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof Letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tail;
        for (int i = 0; i < 6; ++i)
            tail += Letters[pick(random)];
        tempPath = parts.folder + "/" + TempPrefix(parts.name) + std::to_string(getpid()) + "-" + tail;
        const int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Replaces the file at path with content in one step. The old file stays whole until the
// rename, and the rename is made durable before we say the write happened.
bool ReplaceFile(const std::string& path, std::string_view content, const struct stat* old)
{
    const PathParts parts = SplitPath(path);
    if (parts.name.empty())
        return false;
    std::string tempPath;
    const int fd = CreateTempFile(parts, tempPath);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, content);
    if (ok && old)
        ok = fchmod(fd, old->st_mode & 07777) == 0;
    ok = ok && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(tempPath.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(tempPath.c_str());
        return false;
    }
    // The new file is in place from here on; a folder that cannot be synced (some file systems
    // refuse) does not make the write a failure.
    const int dirFd = open(parts.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    RemoveStaleTempFiles(parts);
    return true;
}

// Names and values that could not be read back as written are refused rather than written:
// a line break would smuggle in lines of its own, a "]" would end the section name early, an
// "=" would end the key early, and a key that looks like a section or a comment line is none.
bool Writable(std::string_view section, std::string_view key, std::string_view value)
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

// Before a line is added after the text so far, its last line needs a whole line ending.
void CompleteLastEnding(std::string& content, std::string_view newline)
{
    if (content.empty() || content.back() == '\n')
        return;
    if (content.back() == '\r')
        content.push_back('\n');
    else
        content.append(newline);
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

} // namespace

uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                  char* buffer, uint32_t size, const char* fileName)
{
    const std::string_view fallback = defaultValue ? defaultValue : "";
    if (!section || !key || !fileName)
        return CopyOut(fallback, buffer, size);
    std::string content;
    struct stat info {};
    if (Load(fileName, content, info) != LoadResult::Loaded)
        return CopyOut(fallback, buffer, size);
    const std::vector<TextLine> lines = SplitLines(content);
    const Lookup found = Find(lines, Trim(section), Trim(key));
    if (!found.entry)
        return CopyOut(fallback, buffer, size);
    return CopyOut(lines[*found.entry].value, buffer, size);
}

bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName)
{
    if (!section || !key || !value || !fileName || !*fileName)
        return false;
    if (!Writable(section, key, value))
        return false;

    std::string old;
    struct stat oldInfo {};
    bool existed = false;
    switch (Load(fileName, old, oldInfo)) {
    case LoadResult::Unusable:
        // What we cannot read we cannot keep, so we do not replace it.
        return false;
    case LoadResult::Absent:
        break;
    case LoadResult::Loaded:
        existed = true;
        break;
    }

    const std::vector<TextLine> lines = SplitLines(old);
    const Lookup found = Find(lines, Trim(section), Trim(key));

    // New lines follow the file's own line endings: those of its first line, or "\n".
    const std::string_view newline =
        !lines.empty() && lines.front().next - lines.front().end == 2 ? "\r\n" : "\n";
    const std::string entry = std::string(key) + "=" + value;

    std::string content;
    content.reserve(old.size() + entry.size() + std::strlen(section) + 8);
    if (found.entry) {
        const TextLine& line = lines[*found.entry];
        // The key and the blanks around "=" stay as they were written; only the value changes.
        size_t valueStart = line.valueBegin;
        while (valueStart < line.end && IsBlank(old[valueStart]))
            ++valueStart;
        content.append(old, 0, valueStart);
        content.append(value);
        content.append(old, line.end, std::string::npos);
    } else if (found.section) {
        const TextLine& after = lines[found.insertAfter];
        content.append(old, 0, after.next);
        CompleteLastEnding(content, newline);
        content.append(entry).append(newline);
        content.append(old, after.next, std::string::npos);
    } else {
        content = old;
        CompleteLastEnding(content, newline);
        content.append("[").append(section).append("]").append(newline);
        content.append(entry).append(newline);
    }
    return ReplaceFile(fileName, content, existed ? &oldInfo : nullptr);
}
