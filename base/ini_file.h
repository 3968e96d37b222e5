// The INI engine behind Profile, the same on every platform.
//
// IniDocument holds one file's text line by line and edits it in place, so
// comments, blank lines and the layout an outside editor chose survive every
// write. Lookups follow the private-profile rules: section and key names are
// compared without case and with surrounding blanks ignored, values are
// trimmed, the first of duplicate sections or keys is the one that counts.
//
// IniFile performs one atomic read or one atomic read-modify-write of a file:
// under an exclusive lock on "<file>.lock" (shared by every thread and process
// that uses this engine) it reads the whole file, and for a change writes a
// temporary file beside it, flushes it to disk and renames it over the file.
// A reader therefore never sees a half-written file, and a crash leaves either
// the old or the new file whole.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovak {

// One key of a section as stored: the key's name and its value text, or no
// value for a line without an equals sign.
struct IniEntry {
    std::string key;
    std::optional<std::string> value;
};

class IniDocument {
public:
    // Accepts CR LF, LF and CR line ends and a leading UTF-8 byte order mark.
    void Parse(std::string_view text);
    // The text with CR LF after every line (the byte order mark kept).
    std::string Serialize() const;

    // The stored value of `key` in the first section named `section`: trimmed,
    // quotes not removed; "" for a key line without an equals sign. Empty
    // optional when the section or key is missing.
    std::optional<std::string> FindValue(std::string_view section, std::string_view key) const;
    // Whether a section of that name exists anywhere (compared without case).
    bool HasSection(std::string_view section) const;
    // Distinct non-empty section names in file order, spelled as at their
    // first occurrence.
    std::vector<std::string> SectionNames() const;
    // The keys of the first section of that name, without comments and blank
    // lines, the first of duplicate keys only.
    std::vector<IniEntry> SectionEntries(std::string_view section) const;

    // Edits; each returns whether the text changed. `stored_value` is written
    // as given (see EncodeIniValue). A new key goes after the last key of the
    // first section of that name; a new section goes at the end.
    bool SetValue(std::string_view section, std::string_view key, std::string_view stored_value);
    // Removes every occurrence of the key in the first section of that name.
    bool DeleteKey(std::string_view section, std::string_view key);
    // Removes every section of that name with all its lines.
    bool DeleteSection(std::string_view section);
    // Makes the first section of that name hold exactly `lines` (raw line
    // texts), removing later sections of the same name; appends the section
    // when missing.
    bool ReplaceSection(std::string_view section, const std::vector<std::string>& lines);

private:
    enum class Kind { kBlank, kComment, kSection, kEntry };
    struct Line {
        Kind kind = Kind::kBlank;
        std::string text;   // the line as in the file, without its line end
        std::string name;   // section name or key, trimmed
        std::string value;  // entry value, trimmed
        bool has_value = false;
    };

    static Line ParseLine(std::string text);
    // Index of the header of the first section called `section`, or npos.
    size_t FindSection(std::string_view section, size_t from = 0) const;
    // One past the last line of the section whose header is at `header`.
    size_t SectionEnd(size_t header) const;
    // The last key line of that section, or `header` when it has none: the
    // blank lines and comments after it usually introduce the next section.
    size_t LastEntry(size_t header) const;

    std::vector<Line> lines_;
    bool byte_order_mark_ = false;
};

class IniFile {
public:
    explicit IniFile(std::string path) : path_(std::move(path)) {}

    // Reads the whole file under the lock. A missing file reads as empty and
    // succeeds; false when the file exists but cannot be read.
    bool Read(IniDocument* document) const;
    // Reads the file, lets `edit` change the document and, when it reports a
    // change, replaces the file with the new text; all under the lock. False
    // when the file cannot be read or written; the file is then unchanged.
    bool Update(const std::function<bool(IniDocument&)>& edit) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Whitespace that surrounds names and values (blank, tab, vertical tab, form
// feed, and the end-of-file character some old editors leave).
bool IsIniSpace(char c);
std::string_view TrimIni(std::string_view text);

// Name comparison without case: ASCII letters always, and every letter when
// both names are valid UTF-8.
bool IniNamesEqual(std::string_view a, std::string_view b);

// The value a reader gets from the stored text: one pair of enclosing double
// or single quotes removed.
std::string UnquoteIniValue(std::string_view stored);
// `text` as one line: each line break (CR LF, LF or CR) becomes a blank.
std::string SingleIniLine(std::string_view text);
// The stored text for a value, so that reading gives the value back: line
// breaks become blanks (a value is one line), and a value that has blanks at
// either end or is itself enclosed in matching quotes gets enclosed in
// double quotes.
std::string EncodeIniValue(std::string_view value);
// Whether `name` can be written as a key (non-empty, one line, no '=', not
// starting with ';' or '[') or as a section name (non-empty, one line).
bool IsValidIniKey(std::string_view key);
bool IsValidIniSection(std::string_view section);

// `text` cut to at most `max_bytes` bytes; the cut never splits a UTF-8
// sequence of a text that is valid UTF-8 there.
std::string CutText(std::string_view text, size_t max_bytes);

}  // namespace tovak
