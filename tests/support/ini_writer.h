// The path of tovak-ini-writer (tests/helpers/ini_writer_main.cpp), the
// second process of the tests that write Tovak.ini from outside; empty when
// it was not built.
#pragma once

#include <string>

#include "platform/file.h"

namespace tovak::testing {

inline std::string IniWriterProgram() {
    for (const std::string& folder : {platform::ProgramFolder(), std::string(TOVAK_BINARY_DIR)}) {
        for (const char* suffix : {"", ".exe"}) {
            const std::string path =
                platform::JoinPath(folder, std::string("tovak-ini-writer") + suffix);
            if (!folder.empty() && platform::FileExists(path)) return path;
        }
    }
    return std::string();
}

}  // namespace tovak::testing
