// The INI profile functions' course: checks, the text's edit, and the failure recorded.
#include "profile_file.h"

#include "profile_text.h"

#include <algorithm>
#include <optional>

namespace profile_file {

using profile_text::RecordFailure;
using profile_text::UnstorableReason;

// Reads a file's bytes into a string under a size limit, and looks up or changes one value in an
// INI text. ReadString answers with the default whenever the file or the value cannot be had.
// WriteString checks its arguments, finds the final target, loads and edits the old text, and
// calls Replace as its last step, so a refusal before then does not replace the file.
ReadEnd ReadCapped(std::string& content, uint64_t sizeHint, const std::function<int64_t(char*, size_t)>& read)
{
    using profile_text::MaxFileBytes;
    content.clear();
    if (sizeHint > MaxFileBytes)
        return ReadEnd::TooLarge;
    // The one spare byte shows the end without a regrow.
    content.resize(static_cast<size_t>(sizeHint) + 1);
    size_t used = 0;
    for (;;) {
        // A full buffer means the end is still unseen, so it doubles, up to one byte past the
        // limit. A file of exactly MaxFileBytes therefore passes, and only filling that extra byte
        // proves it too large.
        if (used == content.size()) {
            if (used > MaxFileBytes) {
                content.clear();
                return ReadEnd::TooLarge;
            }
            content.resize(std::min<size_t>(used * 2, MaxFileBytes + 1));
        }
        const int64_t got = read(content.data() + used, content.size() - used);
        if (got < 0) {
            content.clear();
            return ReadEnd::Failed;
        }
        if (got == 0)
            break;
        used += static_cast<size_t>(got);
    }
    content.resize(used);
    return ReadEnd::Done;
}

uint32_t ReadString(FileSystem& files, const char* section, const char* key, const char* defaultValue,
                    char* buffer, uint32_t size, const char* fileName)
{
    const std::string_view fallback = defaultValue ? defaultValue : "";
    std::string content, reason;
    if (!section || !key || !fileName || files.Load(fileName, content, reason) != LoadResult::Loaded)
        return profile_text::CopyOut(fallback, buffer, size);
    profile_text::Decode(content);
    const std::optional<std::string> value = profile_text::ReadValue(content, section, key);
    return profile_text::CopyOut(value ? std::string_view(*value) : fallback, buffer, size);
}

bool WriteString(FileSystem& files, const char* section, const char* key, const char* value, const char* fileName)
{
    profile_text::ClearFailure();
    const std::string path = fileName ? fileName : "";
    // A null section, key or value is refused, not taken as a request to delete.
    if (!section || !key || !value || path.empty() || !profile_text::CanWrite(section, key, value))
        return RecordFailure(path, UnstorableReason);

    // From here on the file work uses `target`; `path` serves only for naming the file in a
    // failure.
    std::string target, reason;
    if (!files.FinalTarget(path, target, reason))
        return RecordFailure(path, reason);
    const std::string shown = files.Shown(path, target);
    if (!files.NamesAFile(target, reason))
        return RecordFailure(shown, reason);

    files.HoldFolder(target);
    std::string old;
    bool existed = false;
    switch (files.Load(target, old, reason)) {
    case LoadResult::Unusable:
        // What we cannot read we cannot keep, so we do not replace it.
        return RecordFailure(shown, reason);
    case LoadResult::Absent:
        break;
    case LoadResult::Loaded:
        reason = files.ReadOnlyReason(target);
        if (!reason.empty())
            return RecordFailure(shown, reason);
        existed = true;
        break;
    }

    // The edited text goes back into the encoding found in the old one; if it cannot be stored
    // that way, the write is refused with Replace not yet called.
    const profile_text::Encoding encoding = profile_text::Decode(old);
    std::optional<std::string> content = profile_text::WithValue(old, section, key, value, files.LineEnding());
    if (!content || !profile_text::Encode(*content, encoding))
        return RecordFailure(shown, UnstorableReason);
    reason = files.Replace(target, *content, existed);
    if (!reason.empty())
        return RecordFailure(shown, reason);
    return true;
}

} // namespace profile_file
