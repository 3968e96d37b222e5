// A second process for the profile tests: writes keys into Tovak.ini of a
// folder through Profile while the test process writes or watches the same
// file.
//
//   tovak-ini-writer <folder> <prefix> <count>
//   tovak-ini-writer <folder> --set KEY=VALUE [KEY=VALUE...]
//
// The first form writes <prefix><i> = v<i> into "GENERAL" for i from 0 to
// count - 1; the second writes the given keys into "GENERAL", one write each,
// one right after the other. Exit code 0 when every write succeeded, 1 when
// one failed, 2 on bad arguments.
#include <cstdlib>
#include <string>

#include "base/profile.h"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string folder = argv[1];
    if (folder.empty()) return 2;
    tovak::Profile profile;
    if (std::string(argv[2]) == "--set") {
        profile.OpenIn(folder);
        for (int i = 3; i < argc; ++i) {
            const std::string pair = argv[i];
            const size_t equals = pair.find('=');
            if (equals == std::string::npos || equals == 0) return 2;
            const std::string key = pair.substr(0, equals);
            const std::string value = pair.substr(equals + 1);
            if (!profile.WriteString("GENERAL", key.c_str(), value.c_str())) return 1;
        }
        return 0;
    }
    if (argc != 4) return 2;
    const std::string prefix = argv[2];
    const int count = std::atoi(argv[3]);
    if (prefix.empty() || count <= 0) return 2;

    profile.OpenIn(folder);
    for (int i = 0; i < count; ++i) {
        const std::string key = prefix + std::to_string(i);
        const std::string value = "v" + std::to_string(i);
        if (!profile.WriteString("GENERAL", key.c_str(), value.c_str())) return 1;
    }
    return 0;
}
