// A generated network for the tests that hold the in-memory index against
// the walks of the files: stations out of name order (one scanned twice, in
// two runs), folders that come back after others, runs of equal names,
// sizes and times, folder items, names outside ASCII (and outside Latin-1).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "database/records.h"

namespace tovak::testing {

struct NetworkShape {
    std::array<const char*, 6> stations;  // in scan order; a name may come twice
    int folder_spread;  // 3 + random() % folder_spread folders per station
    int dir_spread;     // "\share\dir<random() % dir_spread>\sub<f % sub_spread>"
    int sub_spread;
    int file_spread;    // random() % file_spread files per folder, after its own item
};

// The items of `shape` for `seed`, station after station, until a station
// ends past `most` items.
inline std::vector<FileItem> GenerateNetwork(uint32_t seed, const NetworkShape& shape,
                                             size_t most = std::numeric_limits<size_t>::max()) {
    std::mt19937 random(seed);
    const char* words[] = {"same", "report", "Report", "budget", "r\xc3\xa9sum\xc3\xa9", "file", "a b", "notes",
                           "report-\xd0\xbe\xd1\x82\xd1\x87\xd1\x91\xd1\x82"};
    const char* extensions[] = {".txt", ".doc", ".dat", ".mp3", ""};
    std::vector<FileItem> items;
    for (size_t s = 0; s < shape.stations.size() && items.size() < most; ++s) {
        const int folders = 3 + static_cast<int>(random() % shape.folder_spread);
        for (int f = 0; f < folders; ++f) {
            const std::string folder = "\\share\\dir" + std::to_string(random() % shape.dir_spread) + "\\sub" +
                                       std::to_string(f % shape.sub_spread);
            const int files = static_cast<int>(random() % shape.file_spread);
            for (int i = -1; i < files; ++i) {
                FileItem item;
                SetText(item.station, shape.stations[s]);
                item.scanTime = 1000 + (s * 7) % 4;
                SetText(item.folder, folder);
                std::string name = ".";
                if (i >= 0) {
                    name = words[random() % 9];
                    if (random() % 2) name += std::to_string(random() % 5);
                    name += extensions[random() % 5];
                }
                SetText(item.name, name);
                // Sizes -2..6, and some beyond 32 bits.
                item.size = random() % 23 == 0 ? (int64_t{5} << 30) + static_cast<int64_t>(random() % 3)
                                               : static_cast<int64_t>(random() % 9) - 2;
                item.creationTime = 500 + random() % 13;
                item.lastAccessTime = item.creationTime + 1;
                item.lastWriteTime = 700 + random() % 5;
                items.push_back(item);
            }
        }
    }
    return items;
}

}  // namespace tovak::testing
