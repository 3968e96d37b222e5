/*
 * Stores a sequence of record numbers either plainly or as stretches of consecutive numbers, and
 * plays it back in either direction. Assign chooses the form, and a pass follows it by asking
 * Stretched. A pass points into the order it came from, so that order must neither go away nor be
 * assigned again meanwhile.
 */
#include "search/record_order.h"

#include <utility>

namespace tovak {

// The numbers 5, 6, 7, 8, 20 make two stretches, and 2 * 2 is less than 5, so stretches are kept;
// 5, 6, 7, 20 also make two, but 4 is not less than 4, so they stay plain. An empty sequence stays
// plain too.
void RecordOrder::Assign(std::vector<uint32_t> records) {
    size_ = static_cast<int64_t>(records.size());
    records_.clear();
    stretch_first_.clear();
    stretch_length_.clear();
    size_t stretches = records.empty() ? 0 : 1;
    for (size_t i = 1; i < records.size(); ++i) {
        // Adding one to UINT32_MAX wraps to 0, so without the second test a 0 after it would pass
        // for consecutive. The filling loop below applies the same rule, which keeps its stretches
        // equal to this count.
        if (records[i] != records[i - 1] + 1 || records[i - 1] == UINT32_MAX) ++stretches;
    }
    // Eight bytes a stretch against four a record.
    if (stretches * 2 >= records.size()) {
        records_ = std::move(records);
        records_.shrink_to_fit();
        return;
    }
    stretch_first_.reserve(stretches);
    stretch_length_.reserve(stretches);
    for (size_t i = 0; i < records.size(); ++i) {
        if (i > 0 && records[i] == records[i - 1] + 1 && records[i - 1] != UINT32_MAX) {
            ++stretch_length_.back();
        } else {
            stretch_first_.push_back(records[i]);
            stretch_length_.push_back(1);
        }
    }
}

int64_t RecordOrder::MemoryBytes() const {
    return static_cast<int64_t>((records_.capacity() + stretch_first_.capacity() + stretch_length_.capacity()) *
                                sizeof(uint32_t));
}

// Going backward starts one past the last stretch, since NextStretched steps down before it reads.
RecordOrder::Walk::Walk(const RecordOrder* order, bool backward) : order_(order), backward_(backward) {
    if (order->Stretched()) {
        stretch_ = backward ? order->stretch_first_.size() : 0;
    } else {
        left_ = order->records_.size();
    }
}

bool RecordOrder::Walk::NextStretched(uint32_t* record) {
    const RecordOrder& order = *order_;
    if (backward_) {
        // stretch_: the stretches not begun; step_: what is left of the one
        // being given.
        if (step_ == 0) {
            if (stretch_ == 0) return false;
            --stretch_;
            step_ = order.stretch_length_[stretch_];
        }
        --step_;
        *record = order.stretch_first_[stretch_] + step_;
        return true;
    }
    // Moves on only when the next number is asked for: with stretches 5 to 8 and 20, the fifth
    // call finds step 4 equal to length 4 and goes to 20. After the last stretch the position
    // stays at the end, so further calls keep answering false.
    if (stretch_ < order.stretch_first_.size() && step_ == order.stretch_length_[stretch_]) {
        ++stretch_;
        step_ = 0;
    }
    if (stretch_ >= order.stretch_first_.size()) return false;
    *record = order.stretch_first_[stretch_] + step_++;
    return true;
}

}  // namespace tovak
