/*
 * Keeps the pairs in the order they came and, beside them, a map from each text to its position.
 * Pairs are never removed singly, so an index stays good until Clear.
 */
#include "search/folder_set.h"

namespace tovak {

void FolderSet::Clear() {
    entries_.clear();
    index_.clear();
}

int FolderSet::Find(std::string_view text) const {
    const auto found = index_.find(std::string(text));
    return found == index_.end() ? -1 : found->second;
}

int FolderSet::Append(std::string_view text, int value) {
    // The size is read before the pair is added, so it is the new pair's position; for a text
    // already present nothing changes and the new value is dropped.
    const auto [found, added] = index_.emplace(std::string(text), static_cast<int>(entries_.size()));
    if (added) entries_.emplace_back(std::string(text), value);
    return found->second;
}

}  // namespace tovak
