// A second process for the profile tests: writes keys into Tovak.ini of a
// folder through Profile while the test process writes the same file.
//
//   tovak-ini-writer <folder> <prefix> <count>
//
// writes <prefix><i> = v<i> into "GENERAL" for i from 0 to count - 1. Exit
// code 0 when every write succeeded, 1 when one failed, 2 on bad arguments.
#include <cstdlib>
#include <string>

#include "base/profile.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string folder = argv[1];
    const std::string prefix = argv[2];
    const int count = std::atoi(argv[3]);
    if (folder.empty() || prefix.empty() || count <= 0) return 2;

    tovak::Profile profile;
    profile.OpenIn(folder);
    for (int i = 0; i < count; ++i) {
        const std::string key = prefix + std::to_string(i);
        const std::string value = "v" + std::to_string(i);
        if (!profile.WriteString("GENERAL", key.c_str(), value.c_str())) return 1;
    }
    return 0;
}
