#include "pages/page_logs.h"

#include "platform/file.h"

namespace tovak {

namespace {

constexpr size_t kChunkSize = 999;

bool BlankOnly(std::string_view line) {
    for (char c : line) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') return false;
    }
    return true;
}

}  // namespace

LogPage ReadLogPage(const std::string& path, int page, int per_page) {
    LogPage result;
    platform::File file;
    if (!file.Open(path, platform::FileAccess::kRead, platform::FileCreation::kOpenExisting)) return result;
    const int64_t first = static_cast<int64_t>(page) * per_page;
    const int64_t end = first + per_page;
    std::string line;
    const auto finish_line = [&] {
        if (!BlankOnly(line)) {
            if (result.total >= first && result.total < end && page >= 0) result.lines.Append(line);
            ++result.total;
        }
        line.clear();
    };
    char chunk[kChunkSize];
    for (;;) {
        const int64_t count = file.Read(chunk, sizeof chunk);
        if (count <= 0) break;
        for (int64_t i = 0; i < count; ++i) {
            line.push_back(chunk[i]);
            if (chunk[i] == '\n' || line.size() >= LogLineList::kMaxLine) finish_line();
        }
    }
    if (!line.empty()) finish_line();
    return result;
}

bool ClearLogFile(const std::string& path) {
    platform::File file;
    if (!file.Open(path, platform::FileAccess::kWrite, platform::FileCreation::kTruncateExisting)) return false;
    return true;
}

std::string_view TrimLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

}  // namespace tovak
