// The settings file's INI text, read and edited as bytes in memory. No file system in sight:
// every host reads and writes the file through these, so they all agree on what it means.
//
// The text is lines of bytes. A line ends at "\r\n", at "\n" or at a "\r" alone (files of old
// Mac editors); the last line may have no ending. A UTF-8 byte-order mark at the very start
// belongs to no line and stays where it is.
//
// A line whose first non-blank character is "[" names a section: the text up to the first "]",
// or the rest of the line when there is no "]" (a hand-edited "[INFORMATION" still means what
// its author meant). A line starting with ";" is a comment. Any other line holding "=" is an
// entry: its key is the text before the first "=", its value the text after it, both without
// blanks (spaces and tabs) around them. Everything else is kept but means nothing. Lines before
// the first section line belong to no section. Names match without regard to ASCII letter case.
//
// A section may appear more than once; its entries are then those of all its appearances, and
// the first entry of a key, in file order, is the one that is read and the one that a write
// replaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace profile_text {

// A settings file holds a few lines; anything this large was not written by us. It reads as
// empty and is never replaced, so a stray big file is not lost to a best score. A single line
// of a megabyte still fits comfortably.
constexpr size_t MaxFileBytes = 16u << 20;
constexpr const char* TooLargeReason = "the file is larger than 16 MB";
constexpr const char* UnstorableReason = "the text cannot be stored in a settings file";

// What LastProfileError reports, kept per thread by every host's profile functions: a write
// clears it first, and a failing one records where and why, which returns false.
void ClearFailure();
bool RecordFailure(std::string path, std::string reason);

// The value of the key in the section, without blanks around it; nullopt when the section or
// the key is not there. The names are taken without blanks around them.
std::optional<std::string> ReadValue(std::string_view text, std::string_view section,
                                     std::string_view key);

// Whether the names and the value would read back as written. A line break would smuggle in
// lines of its own, a "]" would end the section name early, an "=" would end the key early,
// and a key that is empty or looks like a section or a comment line is none.
bool CanWrite(std::string_view section, std::string_view key, std::string_view value);

// The text with the value stored, or nullopt when CanWrite refuses it. Exactly one spot
// changes: the value of the key's first entry (its key and the blanks before the value stay as
// written), or one entry "key=value" added after the last line of the section's first
// appearance that is not blank or a comment, or at the end the section line "[section]" and
// the entry. Added lines end as the text's first line does (as `systemEnding`, the system's own
// line ending, when it has none: a new file's lines), except that a "\r" alone that a "\n"
// would follow becomes "\r\n", since the two would read as one ending. The line they follow is
// first given the text's ending when it has none, or its "\n" when it ends in a "\r" alone in a
// text whose lines end otherwise. Every other byte stays as it was.
std::optional<std::string> WithValue(std::string_view text, std::string_view section,
                                     std::string_view key, std::string_view value,
                                     std::string_view systemEnding);

// How a settings file's bytes carry its text: as they are (the system's 8-bit text, UTF-8 with
// or without its mark), or UTF-16 in either byte order, as editors on Windows write it, marked
// by its byte-order mark. The functions above work on 8-bit text: a UTF-16 file is read as
// UTF-8 and written back as UTF-16, in its own byte order and with its mark.
struct Encoding {
    enum Kind { Bytes, Utf16LittleEndian, Utf16BigEndian } kind = Bytes;
    std::string tail;                     // a last byte that makes no whole UTF-16 unit
};

// Turns a file's bytes into the text the functions above read, in place; says how the file
// carries it. Nothing is lost: a half of a surrogate pair alone comes out as the three bytes
// UTF-8 would give its number, so that the file is written back as it was.
Encoding Decode(std::string& content);
// Turns text back into a file's bytes, in place; false, with the text unchanged, when the
// file's encoding cannot carry it: bytes that make no UTF-8 characters into a UTF-16 file (a
// half of a surrogate pair counts as one, written as Decode writes it).
bool Encode(std::string& content, const Encoding& encoding);

// Copies at most size - 1 bytes of the text and a NUL into the buffer, as a profile read does;
// returns the bytes copied. A missing buffer or a size of 0 takes nothing.
uint32_t CopyOut(std::string_view text, char* buffer, uint32_t size);

} // namespace profile_text
