// Reading a log file for the log page: one pass over the file that counts
// its lines and keeps only those of the page shown, so a log of any size
// costs the memory of one page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pages/page_containers.h"

namespace tovak {

constexpr int kLinesPerLogPage = 100;

struct LogPage {
    int64_t total = 0;               // lines counted in the whole file
    LogLineList lines;               // the lines of the page, in file order
};

// Cuts the file into lines at each line feed (a line keeps its line feed)
// and after 1023 bytes of a longer line; drops lines that are empty or
// white space only. Keeps lines page × per_page up to, not including,
// (page + 1) × per_page. A file that cannot be opened gives no lines.
LogPage ReadLogPage(const std::string& path, int page, int per_page);

// Empties the log; the service's writers go on at the new end.
bool ClearLogFile(const std::string& path);

// The line without its trailing line feed and carriage return.
std::string_view TrimLineEnd(std::string_view line);

}  // namespace tovak
