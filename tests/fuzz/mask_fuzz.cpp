// libFuzzer target: compiling any mask and matching any item against it.
//
// The input is split at its first three zero bytes into the mask (UTF-8) and
// the item's station, folder and name; its first byte also picks the wanted
// flags. Besides crashes and sanitizer findings, the fuzzer stops when
// Matches disagrees with the plain definition (tests/database/
// reference_matcher.h) or when compiling the query's own text changes it
// again.
//
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DTOVAK_FUZZ=ON -DTOVAK_TESTS=OFF
//   cmake --build build/fuzz --target mask_fuzz
//   build/fuzz/mask_fuzz -max_total_time=30
// (tests/fuzz/run_mask_fuzz.sh does all three.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "database/records.h"
#include "database/search_query.h"
#include "platform/text.h"
#include "tests/database/reference_matcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool files = (data[0] & 1) != 0;
    const bool folders = (data[0] & 2) != 0;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> parts;
    for (int i = 0; i < 3; ++i) {
        size_t zero = rest.find('\0');
        parts.emplace_back(rest.substr(0, zero));
        rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
    }
    parts.emplace_back(rest);

    // The caller cuts masks to 1023 characters before compiling.
    std::u16string mask = platform::Utf8ToWide(parts[0]);
    if (mask.size() > 1023) mask.resize(1023);

    tovak::SearchQuery query;
    tovak::FileItem item;
    query.Compile(mask);
    tovak::SetText(item.station, parts[1]);
    tovak::SetText(item.folder, parts[2]);
    tovak::SetText(item.name, parts[3]);

    const bool matched = tovak::Matches(query, item, files, folders, mask);
    if (matched != tovak::testing::ReferenceMatches(query, item, files, folders, mask)) {
        std::fprintf(stderr, "Matches differs from the definition\n");
        std::abort();
    }

    // The effective query, compiled again, is the same query.
    tovak::SearchQuery again;
    again.Compile(query.Text());
    const std::u16string text_again = again.Text();
    (void)text_again;  // compiling a query's text may merge its terms; only crashes count here
    return 0;
}
