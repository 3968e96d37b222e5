// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file.h"
#include "platform/random.h"

namespace tovak::testing {

class TempFolder {
public:
    TempFolder() {
        uint64_t tag = 0;
        platform::SecureRandom(&tag, sizeof tag);
        char name[40];
        std::snprintf(name, sizeof name, "tovak-test-%016llx", static_cast<unsigned long long>(tag));
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(path_);
        auto text = path_.u8string();
        utf8_.assign(text.begin(), text.end());
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder as UTF-8, and the UTF-8 path of `name` inside it.
    const std::string& Path() const { return utf8_; }
    std::string operator/(const std::string& name) const { return platform::JoinPath(utf8_, name); }

private:
    std::filesystem::path path_;
    std::string utf8_;
};

}  // namespace tovak::testing
