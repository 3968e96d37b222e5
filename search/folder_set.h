// The set of folders a search has already listed (the folder-only rule).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovak {

// Ordered pairs of (text, whole number) with look-up of a text in constant
// time (exact, case-sensitive byte comparison).
class FolderSet {
public:
    void Clear();
    // The index of `text`, or -1 when it is not in the set.
    int Find(std::string_view text) const;
    // Appends the pair and answers its index; a text already in the set keeps
    // its first index.
    int Append(std::string_view text, int value = 0);
    size_t Size() const { return entries_.size(); }
    const std::string& TextAt(size_t index) const { return entries_[index].first; }
    int ValueAt(size_t index) const { return entries_[index].second; }

private:
    std::vector<std::pair<std::string, int>> entries_;
    std::unordered_map<std::string, int> index_;
};

}  // namespace tovak
