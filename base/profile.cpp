#include "base/profile.h"

#include <cstdint>
#include <string_view>

#include "base/ini_file.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/password_hash.h"
#include "platform/protect.h"

namespace tovak {

namespace {

// The section a schema key is read in: its own, or the station's.
const char* KeySection(const settings::Key& key, const std::string& station_section) {
    if (key.section != nullptr) return station_section.empty() ? key.section : nullptr;
    return station_section.empty() ? nullptr : station_section.c_str();
}

bool IsNullOrEmpty(const char* text) {
    return text == nullptr || *text == '\0';
}

std::string ToHex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // The unsigned type matters: a plain char may be negative, and the shift would then give an
    // index outside kDigits. The byte 0xAF gives digits 10 and 15, thus "af".
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

// Accepts both letter cases, although ToHex writes only small letters; -1 marks any other
// character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reverses ToHex: "4f" gives 4 * 16 + 15 = 79. Empty text is refused, so a mark with nothing after
// it does not count as a protected password. On a bad digit *bytes is left holding the part
// decoded so far, so use it only after true.
bool FromHex(std::string_view hex, std::string* bytes) {
    if (hex.empty() || hex.size() % 2 != 0) return false;
    bytes->clear();
    bytes->reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        *bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

// The protected form of a password: the mark and the protected bytes in hex.
bool ProtectPassword(const std::string& plain, std::string* stored) {
    std::string protected_bytes;
    if (!platform::ProtectSecret(plain, &protected_bytes)) return false;
    *stored = std::string(Profile::kProtectedMark) + ToHex(protected_bytes);
    return true;
}

// The stored form of a non-empty password: the administrator's as the hash,
// every other one protected (the service must give those back to a station
// or a mail server).
bool StoredPassword(const char* section, const char* key, const std::string& plain, std::string* stored) {
    if (!IsAdminPasswordKey(section, key)) return ProtectPassword(plain, stored);
    std::string hash;
    if (!platform::HashPassword(plain, &hash)) return false;
    *stored = Profile::kHashedMark + hash;
    return true;
}

// The plain password of a protected form; false for anything else (no mark,
// no hex after it, bytes that do not authenticate).
bool RevealPassword(std::string_view stored, std::string* plain) {
    const std::string_view mark = Profile::kProtectedMark;
    // For a text shorter than the mark, substr gives just what is there, which then differs from
    // the mark.
    if (stored.substr(0, mark.size()) != mark) return false;
    std::string protected_bytes;
    if (!FromHex(stored.substr(mark.size()), &protected_bytes)) return false;
    return platform::UnprotectSecret(protected_bytes, plain);
}

}  // namespace

// Takes an optional sign and the leading digits, and stops at the first other character: "12abc"
// gives 12, "abc" gives 0.
int ParseProfileInt(std::string_view text) {
    text = TrimIni(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Counted unsigned so that too many digits wrap around instead of overflowing a signed int:
    // "4294967295" comes out as -1. The sign works the same way: for "-5", 0 - 5 wraps to
    // 4294967291, which converts to -5.
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10u + static_cast<uint32_t>(c - '0');
    }
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

bool IsAdminPasswordKey(const char* section, const char* key) {
    return section != nullptr && key != nullptr &&
           IniNamesEqual(TrimIni(section), settings::kAdminPassword.section) &&
           IniNamesEqual(TrimIni(key), settings::kAdminPassword.name);
}

bool IsPasswordKey(const char* key) {
    if (key == nullptr) return false;
    const std::string_view name = TrimIni(key);
    return IniNamesEqual(name, settings::kAdminPassword.name) || IniNamesEqual(name, settings::kMailPassword.name) ||
           IniNamesEqual(name, settings::kClusterPassword.name);
}

bool Profile::Open(const char* name) {
    return OpenIn(platform::ProgramFolder(), name);
}

bool Profile::OpenIn(const std::string& folder, const char* name) {
    const bool named = !IsNullOrEmpty(name);
    const std::string file_name = named ? std::string(name) + ".ini" : std::string("Tovak.ini");
    if (folder.empty()) {
        // Relative to nothing: every read gives its default, nothing is written.
        path_ = std::string(1, platform::PathSeparator()) + file_name;
        usable_ = false;
        platform::SetLastError(platform::kErrorPathNotFound);
        return false;
    }
    path_ = platform::JoinPath(folder, file_name);
    usable_ = true;

    // The initial section is only added when no section of that name exists
    // in any spelling: an existing one keeps its keys (a password above all).
    IniFile file(path_);
    if (named) {
        return file.Update([](IniDocument& document) {
            if (document.HasSection(kStatisticsGeneralSection)) return false;
            document.SetValue(settings::kStatistic.section, settings::kStatistic.name, "0");
            return true;
        });
    }
    return file.Update([](IniDocument& document) {
        if (document.HasSection(settings::kGeneralSection)) return false;
        document.SetValue(settings::kAdminUser.section, settings::kAdminUser.name, "");
        document.SetValue(settings::kAdminPassword.section, settings::kAdminPassword.name, "");
        return true;
    });
}

bool Profile::EnsureOpen() {
    if (path_.empty()) Open();
    return Usable();
}

// Returns the length of the text placed in *out, after the cut to kValueSize - 1 bytes. With a
// null or empty section or key it returns 0 and leaves *out alone, without applying the default.
int Profile::GetString(std::string* out, const char* section, const char* key,
                       const char* default_value) {
    if (out == nullptr || IsNullOrEmpty(section) || IsNullOrEmpty(key)) return 0;
    std::string value;
    bool found = false;
    if (EnsureOpen()) {
        IniDocument document;
        if (IniFile(path_).Read(&document)) {
            if (auto stored = document.FindValue(section, key)) {
                // Quotes come off before the password step, since RevealPassword expects the mark
                // at the very start of the text.
                value = UnquoteIniValue(*stored);
                // A key that exists with an empty value counts as found and yields "", not the
                // default; GetInt treats that case differently.
                found = true;
            }
        }
    }
    if (found) {
        std::string plain;
        // A password value without the mark, such as one typed into the file by hand, is returned
        // as it stands.
        if (IsPasswordKey(key) && RevealPassword(value, &plain)) value = std::move(plain);
    } else if (default_value != nullptr) {
        // The system drops trailing blanks of a default.
        std::string_view fallback = default_value;
        while (!fallback.empty() && IsIniSpace(fallback.back())) fallback.remove_suffix(1);
        value = std::string(fallback);
    }
    *out = CutText(value, kValueSize - 1);
    return static_cast<int>(out->size());
}

std::string Profile::GetString(const char* section, const char* key, const char* default_value) {
    std::string value;
    GetString(&value, section, key, default_value);
    return value;
}

int Profile::GetInt(const char* section, const char* key, int default_value) {
    if (IsNullOrEmpty(section) || IsNullOrEmpty(key) || !EnsureOpen()) return default_value;
    IniDocument document;
    if (!IniFile(path_).Read(&document)) return default_value;
    const auto stored = document.FindValue(section, key);
    if (!stored) return default_value;
    // The same unquoting and cut as in GetString, so both read the same text for a key.
    const std::string value = CutText(UnquoteIniValue(*stored), kValueSize - 1);
    // An empty value gives the default, but a text without leading digits goes to ParseProfileInt
    // and gives 0.
    if (value.empty()) return default_value;
    return ParseProfileInt(value);
}

std::string Profile::Read(const settings::Key& key) { return Read(key, std::string()); }

std::string Profile::Read(const settings::Key& key, const std::string& station_section) {
    const char* section = KeySection(key, station_section);
    // As GetString with an empty section: nothing.
    if (section == nullptr) return {};
    return GetString(section, key.name, key.fallback);
}

std::string Profile::ReadOr(const settings::Key& key, const std::string& absent) {
    const char* section = KeySection(key, {});
    if (section == nullptr) return {};
    return GetString(section, key.name, absent.c_str());
}

int Profile::ReadInt(const settings::Key& key) { return ReadInt(key, ParseProfileInt(key.fallback)); }

int Profile::ReadInt(const settings::Key& key, int absent) {
    const char* section = KeySection(key, {});
    return section == nullptr ? absent : GetInt(section, key.name, absent);
}

bool Profile::Write(const settings::Key& key, std::string_view value) { return Write(key, std::string(), value); }

bool Profile::Write(const settings::Key& key, const std::string& station_section, std::string_view value) {
    const char* section = KeySection(key, station_section);
    if (section == nullptr) {
        platform::SetLastError(platform::kErrorInvalidParameter);
        return false;
    }
    return WriteString(section, key.name, std::string(value).c_str());
}

bool Profile::WriteInt(const settings::Key& key, int value) { return Write(key, std::to_string(value)); }

bool Profile::Erase(const settings::Key& key, const std::string& station_section) {
    const char* section = KeySection(key, station_section);
    if (section == nullptr) {
        platform::SetLastError(platform::kErrorInvalidParameter);
        return false;
    }
    return WriteString(section, key.name, nullptr);
}

Profile::KeyValue Profile::Assign(const settings::Key& key, std::string value) {
    return {key.name, std::move(value), key.fallback};
}

bool Profile::WriteString(const char* section, const char* key, const char* value) {
    if (section == nullptr || !IsValidIniSection(section)) {
        platform::SetLastError(platform::kErrorInvalidParameter);
        return false;
    }
    if (!EnsureOpen()) return false;
    const IniFile file(path_);
    if (key == nullptr) {
        return file.Update([&](IniDocument& document) { return document.DeleteSection(section); });
    }
    if (!IsValidIniKey(key)) {
        platform::SetLastError(platform::kErrorInvalidParameter);
        return false;
    }
    if (value == nullptr) {
        return file.Update([&](IniDocument& document) { return document.DeleteKey(section, key); });
    }
    std::string stored;
    if (IsPasswordKey(key) && *value != '\0') {
        // Never in the clear: when protection fails, nothing is written.
        if (!StoredPassword(section, key, value, &stored)) return false;
    } else {
        stored = EncodeIniValue(value);
    }
    return file.Update(
        [&](IniDocument& document) { return document.SetValue(section, key, stored); });
}

bool Profile::StoredValues(const char* section, const std::vector<KeyValue>& values,
                           std::vector<std::string>* stored) {
    if (section == nullptr || !IsValidIniSection(section)) {
        platform::SetLastError(platform::kErrorInvalidParameter);
        return false;
    }
    for (const KeyValue& entry : values) {
        if (!IsValidIniKey(entry.key)) {
            platform::SetLastError(platform::kErrorInvalidParameter);
            return false;
        }
    }
    if (!EnsureOpen()) return false;
    // Protected outside the file lock.
    stored->assign(values.size(), std::string());
    for (size_t i = 0; i < values.size(); ++i) {
        if (IsPasswordKey(values[i].key.c_str()) && !values[i].value.empty()) {
            if (!StoredPassword(section, values[i].key.c_str(), values[i].value, &(*stored)[i])) return false;
        } else {
            (*stored)[i] = EncodeIniValue(values[i].value);
        }
    }
    return true;
}

// Writes several keys of one section in a single read-modify-write, so other users of the engine
// see all of the changes or none.
bool Profile::WriteStrings(const char* section, const std::vector<KeyValue>& values) {
    std::vector<std::string> stored;
    if (!StoredValues(section, values, &stored)) return false;
    // The stored values are compared inside the file lock.
    const IniFile file(path_);
    return file.Update([&](IniDocument& document) {
        bool changed = false;
        for (size_t i = 0; i < values.size(); ++i) {
            const KeyValue& entry = values[i];
            const std::optional<std::string> current = document.FindValue(section, entry.key);
            if (current.has_value()) {
                // A stored password is not compared: an existing password key is always set again
                // from the new protected text. Other values are compared unquoted, so a difference
                // in quoting alone causes no write.
                const std::string plain = IsPasswordKey(entry.key.c_str()) ? std::string() : UnquoteIniValue(*current);
                if (!IsPasswordKey(entry.key.c_str()) && plain == entry.value) continue;
            } else if (entry.value == entry.absent_default) {
                // A missing key whose new value is just its default stays missing.
                continue;
            }
            if (document.SetValue(section, entry.key, stored[i])) changed = true;
        }
        return changed;
    });
}

// Succeeds only if this call created the section. The existence test runs inside the update, so of
// two callers adding the same name, the second finds it present and gets false.
bool Profile::AddSection(const char* section, const std::vector<KeyValue>& values) {
    std::vector<std::string> stored;
    if (!StoredValues(section, values, &stored)) return false;
    bool added = false;
    const bool written = IniFile(path_).Update([&](IniDocument& document) {
        if (document.HasSection(section)) return false;
        for (size_t i = 0; i < values.size(); ++i) document.SetValue(section, values[i].key, stored[i]);
        added = true;
        return true;
    });
    // Update also succeeds when the edit reports no change, so the added flag is needed to tell a
    // new section from an existing one.
    return written && added;
}

bool Profile::WriteInt(const char* section, const char* key, int value) {
    return WriteString(section, key, std::to_string(value).c_str());
}

std::vector<std::string> Profile::NameList() {
    std::vector<std::string> list;
    if (!EnsureOpen()) return list;
    IniDocument document;
    if (!IniFile(path_).Read(&document)) return list;
    // Each name with its NUL, and the NUL that ends the list, within 1024 bytes.
    size_t used = 0;
    for (std::string& name : document.SectionNames()) {
        // With 1020 bytes used, a name of 2 bytes still fits (1020 + 2 + 1 + 1 = 1024), while one
        // of 3 does not. The first name that does not fit ends the list, even if a shorter one
        // follows.
        if (used + name.size() + 1 + 1 > kSectionNameListSize) break;
        used += name.size() + 1;
        list.push_back(std::move(name));
    }
    return list;
}

// Compares the exact spelling, case included, unlike the lookups in IniDocument, and sees only the
// names that NameList has room for.
bool Profile::SectionExists(const char* section) {
    if (section == nullptr) return false;
    for (const std::string& name : NameList()) {
        if (name == section) return true;
    }
    return false;
}

bool Profile::DeleteSection(const char* section) {
    return WriteString(section, nullptr, nullptr);
}

// Replaces the contents of *names and returns their count, at most kMaxSectionNames, each name cut
// to kSectionNameSize - 1 bytes.
int Profile::GetSectionNames(std::vector<std::string>* names) {
    if (names == nullptr) return 0;
    names->clear();
    for (const std::string& name : NameList()) {
        if (names->size() == kMaxSectionNames) break;
        names->push_back(CutText(name, kSectionNameSize - 1));
    }
    return static_cast<int>(names->size());
}

std::string Profile::SectionNameAt(const std::vector<std::string>& names, size_t index) {
    if (index >= names.size()) return std::string();
    return CutText(names[index], kSectionNameSize - 1);
}

// Returns the entries as NUL-terminated strings with one more NUL at the end: "a=1" and a bare key
// "b" make 4 + 2 + 1 = 7 bytes. A missing section or failed read gives a single NUL. Values stay
// as stored, quotes kept and passwords still protected, so WriteSection can take the text back.
std::string Profile::GetSection(const char* section) {
    std::string data;
    if (!IsNullOrEmpty(section) && EnsureOpen()) {
        IniDocument document;
        if (IniFile(path_).Read(&document)) {
            for (const IniEntry& entry : document.SectionEntries(section)) {
                std::string item = entry.key;
                if (entry.value) item += '=' + *entry.value;
                // Only whole entries, and room for the final empty string.
                if (data.size() + item.size() + 1 + 1 > kSectionBufferSize) break;
                data += item;
                data += '\0';
            }
        }
    }
    data += '\0';
    return data;
}

bool Profile::WriteSection(const char* section, const std::string& data) {
    if (section == nullptr || !IsValidIniSection(section)) {
        platform::SetLastError(platform::kErrorInvalidParameter);
        return false;
    }
    if (!Usable()) {
        platform::SetLastError(platform::kErrorPathNotFound);
        return false;
    }
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\0', pos);
        if (end == std::string::npos) end = data.size();
        if (end == pos) break;  // the empty string that ends the list
        const std::string_view item = TrimIni(std::string_view(data).substr(pos, end - pos));
        pos = end + 1;
        if (item.empty()) continue;
        if (item.front() == ';') {
            lines.push_back(SingleIniLine(item));
            continue;
        }
        const size_t equals = item.find('=');
        const std::string_view key = TrimIni(item.substr(0, equals));
        if (!IsValidIniKey(key)) {
            platform::SetLastError(platform::kErrorInvalidParameter);
            return false;
        }
        if (equals == std::string_view::npos) {
            lines.emplace_back(key);
            continue;
        }
        std::string stored = SingleIniLine(TrimIni(item.substr(equals + 1)));
        std::string plain;
        const std::string key_text(key);
        if (IsAdminPasswordKey(section, key_text.c_str()) && !stored.empty()) {
            // The administrator's password leaves this save as a hash, also
            // when it came protected or plain.
            if (stored.rfind(Profile::kHashedMark, 0) != 0) {
                if (!RevealPassword(stored, &plain)) plain = UnquoteIniValue(stored);
                if (!StoredPassword(section, key_text.c_str(), plain, &stored)) return false;
            }
        } else if (IsPasswordKey(key_text.c_str()) && !stored.empty() && !RevealPassword(stored, &plain)) {
            // A plain password given here is stored protected like any other.
            if (!ProtectPassword(UnquoteIniValue(stored), &stored)) return false;
        }
        lines.push_back(key_text + '=' + stored);
    }
    return IniFile(path_).Update(
        [&](IniDocument& document) { return document.ReplaceSection(section, lines); });
}

}  // namespace tovak
