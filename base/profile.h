// Access to an INI file of the service: Tovak.ini (settings) or SearchRes.ini
// (result counts and statistics). Fixed buffer limits, defaults, protected
// passwords. Every single read or write is atomic, also against other
// processes writing the same file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings_schema.h"

namespace tovak {

using settings::kStatisticsGeneralSection;

class Profile {
public:
    static constexpr size_t kValueSize = 1024;        // values: 1023 characters
    static constexpr size_t kSectionBufferSize = 4096;  // GetSection output
    static constexpr size_t kSectionNameListSize = 1024;
    static constexpr size_t kMaxSectionNames = 260;
    static constexpr size_t kSectionNameSize = 100;   // 99 characters

    // Start of a stored password in its protected form; the protected bytes
    // follow in hexadecimal.
    static constexpr const char* kProtectedMark = "{tovak-protected}";
    // Start of the administrator's password (GENERAL "password") in its
    // stored form: a salted slow hash (platform/password_hash.h) follows.
    // GetString gives this form as it stands; VerifyAdminPassword checks it.
    static constexpr const char* kHashedMark = "{tovak-hash}";

    Profile() = default;
    virtual ~Profile() = default;

    // Resolves the path in the program folder: "Tovak.ini" without a name,
    // "<name>.ini" with one; creates the initial section when missing
    // ("GENERAL" with empty user and password, or "#~GENERAL~#" with
    // statistic=0). Returns the success of the last file operation.
    bool Open(const char* name = nullptr);
    // The same in a given folder (tools and tests).
    bool OpenIn(const std::string& folder, const char* name = nullptr);
    const std::string& Path() const { return path_; }

    // Copies the value (at most 1023 characters) or the default into *out and
    // returns the number of characters. A null section or key returns 0 and
    // leaves *out untouched; so does an empty one. A protected password comes
    // out plain.
    int GetString(std::string* out, const char* section, const char* key,
                  const char* default_value = nullptr);
    // Convenience: the value or the default ("" for a null or empty section
    // or key).
    std::string GetString(const char* section, const char* key,
                          const char* default_value = nullptr);
    // The value read as the system reads integers from INI files: an optional
    // sign and the leading decimal digits (text without them gives 0). An
    // absent key, or one with an empty value, gives the default.
    int GetInt(const char* section, const char* key, int default_value);

    // A null value deletes the key; a null key deletes the section. A
    // non-empty password value is stored protected, the administrator's as a
    // hash.
    bool WriteString(const char* section, const char* key, const char* value);
    bool WriteInt(const char* section, const char* key, int value);

    // One value of a form save: the key, the new value and the default the
    // form showed for an absent key.
    struct KeyValue {
        std::string key;
        std::string value;
        std::string absent_default;
    };
    // Writes several keys of one section in one atomic update of the file,
    // touching nothing else. A key whose stored value already equals the new
    // value, or that is absent while the new value equals its default, is
    // left as it stands, so saving unchanged values leaves the file byte for
    // byte. Password keys are stored protected. False when a name is invalid
    // or the file cannot be written (nothing is written then).
    bool WriteStrings(const char* section, const std::vector<KeyValue>& values);

    // Writes a new section with its keys (in this order; absent_default is
    // not used) in one atomic update of the file, so that no reader sees it
    // half written. False, and nothing written, when a section of that name
    // exists in any case, a name is invalid or the file cannot be written.
    // Password keys are stored protected.
    bool AddSection(const char* section, const std::vector<KeyValue>& values);

    // The keys of the schema (base/settings_schema.h), with the schema's
    // value for an absent key. A key of a station's section is read and
    // written in the section that the call names; without one (or for a key
    // of a fixed section given a station) a read gives "" (ReadInt the value
    // for an absent key) and a write fails with 87.
    std::string Read(const settings::Key& key);
    std::string Read(const settings::Key& key, const std::string& station_section);
    // The value, or `absent` when the key is missing (a default that depends
    // on where the program runs, such as the database folder).
    std::string ReadOr(const settings::Key& key, const std::string& absent);
    int ReadInt(const settings::Key& key);
    // Where the caller's meaning of an absent key differs from the schema's
    // (the scan's settings::kIndexCacheUnset).
    int ReadInt(const settings::Key& key, int absent);
    bool Write(const settings::Key& key, std::string_view value);
    bool Write(const settings::Key& key, const std::string& station_section, std::string_view value);
    bool WriteInt(const settings::Key& key, int value);
    // Deletes the key.
    bool Erase(const settings::Key& key, const std::string& station_section = {});
    // One value of a form save (WriteStrings, AddSection) under the key's
    // name, with the schema's value for an absent key.
    static KeyValue Assign(const settings::Key& key, std::string value);

    // Exact, case-sensitive, within the first 1024 bytes of the name list.
    bool SectionExists(const char* section);
    bool DeleteSection(const char* section);
    // Section names in file order, each cut to 99 characters, at most 260 and
    // only those within the first 1024 bytes of the name list.
    int GetSectionNames(std::vector<std::string>* names);
    static std::string SectionNameAt(const std::vector<std::string>& names, size_t index);
    // The whole section as "key=value\0...\0\0" (values as stored), at most
    // 4096 bytes; only whole entries.
    std::string GetSection(const char* section);
    // Replaces the whole section with data in the GetSection form. Does not
    // open the file by itself. Plain password values are stored protected;
    // the administrator's password, plain or protected, as a hash.
    bool WriteSection(const char* section, const std::string& data);

private:
    bool EnsureOpen();
    // Checks the section and key names, opens the file and works out the
    // stored form of each value (password keys protected).
    bool StoredValues(const char* section, const std::vector<KeyValue>& values, std::vector<std::string>* stored);
    // Whether the file can be used at all (the program folder was found).
    bool Usable() const { return !path_.empty() && usable_; }
    // The section names as the system's name list would hold them in
    // 1024 bytes: only whole names.
    std::vector<std::string> NameList();

    std::string path_;
    bool usable_ = false;
};

// Whether `key` names a stored password (kept protected in the file; the
// administrator's as a hash).
bool IsPasswordKey(const char* key);
// Whether the key is the administrator's password, GENERAL "password".
bool IsAdminPasswordKey(const char* section, const char* key);

// The integer reader of the system's profile functions: an optional sign and
// the leading decimal digits, wrapping around in 32 bits (GetInt reads so).
int ParseProfileInt(std::string_view text);

}  // namespace tovak
