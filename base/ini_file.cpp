#include "base/ini_file.h"

#include <exception>
#include <mutex>
#include <utility>

#include "base/text_helpers.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace tovak {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool HasNonAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

// Length of the UTF-8 sequence that starts at text[pos], or 0 when the bytes
// there are not a valid sequence.
size_t Utf8SequenceLength(std::string_view text, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (pos + length > text.size()) return 0;
    if (byte(pos + 1) < low || byte(pos + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    }
    return length;
}

bool IsValidUtf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = Utf8SequenceLength(text, pos);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

// One lock for every file of this engine inside the process (the file lock
// alone may not separate threads of one process), and the lock file beside
// the INI file between processes. The INI file itself cannot carry the lock
// because every write replaces it.
class EngineLock {
public:
    explicit EngineLock(const std::string& ini_path) : guard_(Mutex()) {
        if (file_.Open(ini_path + ".lock", platform::FileAccess::kReadWrite,
                       platform::FileCreation::kOpenAlways, platform::kShareAll)) {
            locked_ = file_.Lock();
        }
    }
    ~EngineLock() {
        if (locked_) file_.Unlock();
    }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;

    bool locked() const { return locked_; }

private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }

    std::unique_lock<std::mutex> guard_;
    platform::File file_;
    bool locked_ = false;
};

// Reads the file; a missing one gives empty text.
bool ReadIniText(const std::string& path, std::string* text) {
    text->clear();
    if (platform::ReadWholeFile(path, text)) return true;
    const uint32_t error = platform::LastError();
    if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) {
        text->clear();
        return true;
    }
    return false;
}

// Writes `text` to a temporary file beside `path`, puts it on the disk and
// renames it over `path`.
bool ReplaceIniText(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    {
        platform::File file;
        // Settings hold accounts: the owner's alone.
        if (!file.Open(temp, platform::FileAccess::kWrite, platform::FileCreation::kCreateAlways,
                       platform::kShareRead | platform::kShareDelete, false, platform::FileReaders::kOwnerOnly)) {
            return false;
        }
        if (!file.Write(text.data(), text.size()) || !file.Flush() || !file.Sync()) {
            const uint32_t error = platform::LastError();
            file.Close();
            platform::RemoveFile(temp);
            platform::SetLastError(error);
            return false;
        }
    }
    // Another program (an editor, a virus scanner) may hold the file open for a
    // moment without allowing a rename over it; try a few times.
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        if (platform::ReplaceFileByRename(temp, path)) return true;
        const uint32_t error = platform::LastError();
        const bool transient = error == platform::kErrorSharingViolation ||
                               error == platform::kErrorAccessDenied ||
                               error == platform::kErrorLockViolation;
        if (!transient || attempt == kAttempts) {
            platform::RemoveFile(temp);
            platform::SetLastError(error);
            return false;
        }
        platform::SleepMs(20);
    }
}

}  // namespace

bool IsIniSpace(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string_view TrimIni(std::string_view text) {
    while (!text.empty() && IsIniSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsIniSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool IniNamesEqual(std::string_view a, std::string_view b) {
    if (a.size() == b.size()) {
        bool equal = true;
        for (size_t i = 0; i < a.size(); ++i) {
            if (AsciiLower(a[i]) != AsciiLower(b[i])) {
                equal = false;
                break;
            }
        }
        if (equal) return true;
    }
    if (!HasNonAscii(a) && !HasNonAscii(b)) return false;
    // Text in another code page is compared by its ASCII letters only: its
    // bytes mean nothing as UTF-8.
    if (!IsValidUtf8(a) || !IsValidUtf8(b)) return false;
    return platform::ToLowerUtf8(std::string(a)) == platform::ToLowerUtf8(std::string(b));
}

std::string UnquoteIniValue(std::string_view stored) {
    if (stored.size() >= 2 && (stored.front() == '"' || stored.front() == '\'') &&
        stored.back() == stored.front()) {
        stored = stored.substr(1, stored.size() - 2);
    }
    return std::string(stored);
}

std::string SingleIniLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            line += ' ';
        } else if (text[i] == '\n') {
            line += ' ';
        } else {
            line += text[i];
        }
    }
    return line;
}

std::string EncodeIniValue(std::string_view value) {
    std::string line = SingleIniLine(value);
    const bool blank_edge = !line.empty() && (IsIniSpace(line.front()) || IsIniSpace(line.back()));
    const bool quoted = line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
                        line.back() == line.front();
    if (blank_edge || quoted) return '"' + line + '"';
    return line;
}

bool IsValidIniKey(std::string_view key) {
    key = TrimIni(key);
    if (key.empty() || key.front() == ';' || key.front() == '[') return false;
    return key.find_first_of("\r\n=") == std::string_view::npos;
}

bool IsValidIniSection(std::string_view section) {
    section = TrimIni(section);
    return !section.empty() && section.find_first_of("\r\n") == std::string_view::npos;
}

std::string CutText(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    size_t cut = max_bytes;
    // Step back over a UTF-8 sequence that the cut would split.
    for (size_t back = 1; back <= 3 && back <= cut; ++back) {
        const size_t start = cut - back;
        const unsigned char c = static_cast<unsigned char>(text[start]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte: keep looking
        const size_t length = Utf8SequenceLength(text, start);
        if (length > back) cut = start;
        break;
    }
    return std::string(text.substr(0, cut));
}

// ---------------------------------------------------------------------------
// IniDocument

IniDocument::Line IniDocument::ParseLine(std::string text) {
    Line line;
    const std::string_view trimmed = TrimIni(text);
    if (trimmed.empty()) {
        line.kind = Kind::kBlank;
    } else if (trimmed.front() == ';') {
        line.kind = Kind::kComment;
    } else if (trimmed.front() == '[' && trimmed.rfind(']') != std::string_view::npos &&
               trimmed.rfind(']') > 0) {
        line.kind = Kind::kSection;
        line.name = std::string(TrimIni(trimmed.substr(1, trimmed.rfind(']') - 1)));
    } else {
        line.kind = Kind::kEntry;
        const size_t equals = trimmed.find('=');
        if (equals == std::string_view::npos) {
            line.name = std::string(trimmed);
        } else {
            line.name = std::string(TrimIni(trimmed.substr(0, equals)));
            line.value = std::string(TrimIni(trimmed.substr(equals + 1)));
            line.has_value = true;
        }
    }
    line.text = std::move(text);
    return line;
}

void IniDocument::Parse(std::string_view text) {
    lines_.clear();
    byte_order_mark_ = false;
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        byte_order_mark_ = true;
        text.remove_prefix(kByteOrderMark.size());
    }
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines_.push_back(ParseLine(std::string(text.substr(pos))));
            break;
        }
        lines_.push_back(ParseLine(std::string(text.substr(pos, end - pos))));
        pos = end + 1;
        if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
}

std::string IniDocument::Serialize() const {
    std::string text;
    if (byte_order_mark_) text += kByteOrderMark;
    for (const Line& line : lines_) {
        text += line.text;
        text += "\r\n";
    }
    return text;
}

size_t IniDocument::FindSection(std::string_view section, size_t from) const {
    section = TrimIni(section);
    if (section.empty()) return std::string::npos;
    for (size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].kind == Kind::kSection && IniNamesEqual(lines_[i].name, section)) return i;
    }
    return std::string::npos;
}

size_t IniDocument::SectionEnd(size_t header) const {
    size_t i = header + 1;
    while (i < lines_.size() && lines_[i].kind != Kind::kSection) ++i;
    return i;
}

size_t IniDocument::LastEntry(size_t header) const {
    const size_t end = SectionEnd(header);
    size_t last = header;
    for (size_t i = header + 1; i < end; ++i) {
        if (lines_[i].kind == Kind::kEntry) last = i;
    }
    return last;
}

std::optional<std::string> IniDocument::FindValue(std::string_view section,
                                                  std::string_view key) const {
    key = TrimIni(key);
    const size_t header = FindSection(section);
    if (header == std::string::npos || key.empty()) return std::nullopt;
    const size_t end = SectionEnd(header);
    for (size_t i = header + 1; i < end; ++i) {
        const Line& line = lines_[i];
        if (line.kind == Kind::kEntry && IniNamesEqual(line.name, key)) return line.value;
    }
    return std::nullopt;
}

bool IniDocument::HasSection(std::string_view section) const {
    return FindSection(section) != std::string::npos;
}

std::vector<std::string> IniDocument::SectionNames() const {
    std::vector<std::string> names;
    for (const Line& line : lines_) {
        if (line.kind != Kind::kSection || line.name.empty()) continue;
        bool seen = false;
        for (const std::string& name : names) {
            if (IniNamesEqual(name, line.name)) {
                seen = true;
                break;
            }
        }
        if (!seen) names.push_back(line.name);
    }
    return names;
}

std::vector<IniEntry> IniDocument::SectionEntries(std::string_view section) const {
    std::vector<IniEntry> entries;
    const size_t header = FindSection(section);
    if (header == std::string::npos) return entries;
    const size_t end = SectionEnd(header);
    for (size_t i = header + 1; i < end; ++i) {
        const Line& line = lines_[i];
        if (line.kind != Kind::kEntry || line.name.empty()) continue;
        bool seen = false;
        for (const IniEntry& entry : entries) {
            if (IniNamesEqual(entry.key, line.name)) {
                seen = true;
                break;
            }
        }
        if (seen) continue;
        IniEntry entry;
        entry.key = line.name;
        if (line.has_value) entry.value = line.value;
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool IniDocument::SetValue(std::string_view section, std::string_view key,
                           std::string_view stored_value) {
    section = TrimIni(section);
    key = TrimIni(key);
    const size_t header = FindSection(section);
    if (header == std::string::npos) {
        lines_.push_back(ParseLine('[' + std::string(section) + ']'));
        lines_.push_back(ParseLine(std::string(key) + '=' + std::string(stored_value)));
        return true;
    }
    const size_t end = SectionEnd(header);
    size_t insert_at = header + 1;
    for (size_t i = header + 1; i < end; ++i) {
        Line& line = lines_[i];
        if (line.kind != Kind::kEntry) continue;
        insert_at = i + 1;
        if (!IniNamesEqual(line.name, key)) continue;
        if (line.has_value && line.value == stored_value) return false;
        // The key keeps the spelling it has in the file.
        line = ParseLine(line.name + '=' + std::string(stored_value));
        return true;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert_at),
                  ParseLine(std::string(key) + '=' + std::string(stored_value)));
    return true;
}

bool IniDocument::DeleteKey(std::string_view section, std::string_view key) {
    key = TrimIni(key);
    const size_t header = FindSection(section);
    if (header == std::string::npos || key.empty()) return false;
    bool changed = false;
    size_t end = SectionEnd(header);
    for (size_t i = header + 1; i < end;) {
        if (lines_[i].kind == Kind::kEntry && IniNamesEqual(lines_[i].name, key)) {
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
            --end;
            changed = true;
        } else {
            ++i;
        }
    }
    return changed;
}

bool IniDocument::DeleteSection(std::string_view section) {
    bool changed = false;
    for (size_t header = FindSection(section); header != std::string::npos;
         header = FindSection(section, header)) {
        // The header and its keys with the comments among them; blank lines and
        // comments after the last key usually introduce the next section and stay.
        const size_t last = LastEntry(header);
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
                     lines_.begin() + static_cast<std::ptrdiff_t>(last + 1));
        changed = true;
    }
    return changed;
}

bool IniDocument::ReplaceSection(std::string_view section, const std::vector<std::string>& lines) {
    section = TrimIni(section);
    const size_t header = FindSection(section);
    if (header == std::string::npos) {
        lines_.push_back(ParseLine('[' + std::string(section) + ']'));
        for (const std::string& text : lines) lines_.push_back(ParseLine(text));
        return true;
    }
    const size_t last = LastEntry(header);
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header + 1),
                 lines_.begin() + static_cast<std::ptrdiff_t>(last + 1));
    std::vector<Line> replacement;
    replacement.reserve(lines.size());
    for (const std::string& text : lines) replacement.push_back(ParseLine(text));
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(header + 1), replacement.begin(),
                  replacement.end());
    // Later sections of the same name would not be read; drop them so the
    // file holds exactly what was written.
    const size_t after = header + 1 + replacement.size();
    for (size_t next = FindSection(section, after); next != std::string::npos;
         next = FindSection(section, next)) {
        const size_t next_last = LastEntry(next);
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(next),
                     lines_.begin() + static_cast<std::ptrdiff_t>(next_last + 1));
    }
    return true;
}

// ---------------------------------------------------------------------------
// IniFile

bool IniFile::Read(IniDocument* document) const {
    try {
        std::string text;
        {
            // Without a lock file (a read-only folder) the read goes ahead:
            // files are only ever replaced whole, never written in place.
            EngineLock lock(path_);
            if (!ReadIniText(path_, &text)) return false;
        }
        document->Parse(text);
        return true;
    } catch (const std::exception&) {
        platform::SetLastError(platform::kErrorNotEnoughMemory);
        return false;
    }
}

bool IniFile::Update(const std::function<bool(IniDocument&)>& edit) const {
    try {
        EngineLock lock(path_);
        if (!lock.locked()) return false;
        std::string old_text;
        if (!ReadIniText(path_, &old_text)) return false;
        IniDocument document;
        document.Parse(old_text);
        if (!edit(document)) return true;
        const std::string new_text = document.Serialize();
        if (new_text == old_text) return true;
        return ReplaceIniText(path_, new_text);
    } catch (const std::exception&) {
        platform::SetLastError(platform::kErrorNotEnoughMemory);
        return false;
    }
}

}  // namespace tovak
