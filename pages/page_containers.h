// The small containers pages fill while they work: the lines of a log page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovak {

// Lines of at most 1023 bytes (a longer line is cut), in order.
class LogLineList {
public:
    static constexpr size_t kMaxLine = 1023;

    void Append(std::string_view line);
    size_t Size() const { return lines_.size(); }
    const std::string& At(size_t index) const { return lines_[index]; }
    void Clear() { lines_.clear(); }

private:
    std::vector<std::string> lines_;
};

}  // namespace tovak
