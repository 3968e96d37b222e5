// Access to an INI file of the service: Tovak.ini (settings) or SearchRes.ini
// (result counts and statistics). Fixed buffer limits, defaults, protected
// passwords. Every single read or write is atomic, also against other
// processes writing the same file.
#pragma once

#include <string>
#include <vector>

namespace tovak {

class Profile {
public:
    static constexpr size_t kValueSize = 1024;        // values: 1023 characters
    static constexpr size_t kSectionBufferSize = 4096;  // GetSection output
    static constexpr size_t kSectionNameListSize = 1024;
    static constexpr size_t kMaxSectionNames = 260;
    static constexpr size_t kSectionNameSize = 100;   // 99 characters

    Profile() = default;
    virtual ~Profile() = default;

    // Resolves the path in the program folder: "Tovak.ini" without a name,
    // "<name>.ini" with one; creates the initial section when missing.
    // Returns the success of the last file operation.
    bool Open(const char* name = nullptr);
    // The same in a given folder (tools and tests).
    bool OpenIn(const std::string& folder, const char* name = nullptr);
    const std::string& Path() const { return path_; }

    // Copies the value (at most 1023 characters) or the default into *out and
    // returns the number of characters. A null section or key returns 0 and
    // leaves *out untouched; so does an empty one.
    int GetString(std::string* out, const char* section, const char* key,
                  const char* default_value = nullptr);
    // Convenience: the value or the default.
    std::string GetString(const char* section, const char* key,
                          const char* default_value = nullptr);
    int GetInt(const char* section, const char* key, int default_value);

    // A null value deletes the key; a null key deletes the section.
    bool WriteString(const char* section, const char* key, const char* value);
    bool WriteInt(const char* section, const char* key, int value);

    // Exact, case-sensitive, within the first 1024 bytes of the name list.
    bool SectionExists(const char* section);
    bool DeleteSection(const char* section);
    // Section names in file order, each cut to 99 characters, at most 260 and
    // only those within the first 1024 bytes of the name list.
    int GetSectionNames(std::vector<std::string>* names);
    static std::string SectionNameAt(const std::vector<std::string>& names, size_t index);
    // The whole section as "key=value\0...\0\0" (values as stored), at most
    // 4096 bytes.
    std::string GetSection(const char* section);
    // Replaces the whole section with data in the GetSection form. Does not
    // open the file by itself.
    bool WriteSection(const char* section, const std::string& data);

private:
    bool EnsureOpen();
    std::string path_;
};

// Whether `key` names a stored password (kept protected in the file).
bool IsPasswordKey(const char* key);

}  // namespace tovak
