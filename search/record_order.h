// The record numbers of one walk of the database, as the in-memory index
// keeps them: one number each, or, when the walk mostly goes through
// consecutive record numbers (the station and folder orders read file.dat
// run by run), as stretches of consecutive numbers, a few bytes per stretch
// instead of four per record. Both forms give the numbers exactly in the
// order they were handed over, front to back or back to front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovak {

class RecordOrder {
public:
    // Takes the numbers of a walk and keeps them in the smaller form.
    void Assign(std::vector<uint32_t> records);

    int64_t Size() const { return size_; }
    // Whether the numbers are held as stretches.
    bool Stretched() const { return !stretch_first_.empty(); }
    int64_t MemoryBytes() const;

    // One pass over the numbers, front to back or back to front.
    class Walk {
    public:
        // The next number; false after the last.
        bool Next(uint32_t* record) {
            if (order_->Stretched()) return NextStretched(record);
            if (left_ == 0) return false;
            --left_;
            *record = order_->records_[backward_ ? left_ : order_->records_.size() - 1 - left_];
            return true;
        }

    private:
        friend class RecordOrder;
        Walk(const RecordOrder* order, bool backward);
        bool NextStretched(uint32_t* record);

        const RecordOrder* order_;
        bool backward_;
        size_t left_ = 0;     // numbers not yet given (the plain form)
        size_t stretch_ = 0;  // the stretch being given, and how far
        uint32_t step_ = 0;
    };
    Walk Forward() const { return Walk(this, false); }
    Walk Backward() const { return Walk(this, true); }

private:
    int64_t size_ = 0;
    std::vector<uint32_t> records_;
    // Stretch i: the numbers stretch_first_[i], stretch_first_[i] + 1, ...,
    // stretch_first_[i] + stretch_length_[i] - 1.
    std::vector<uint32_t> stretch_first_;
    std::vector<uint32_t> stretch_length_;
};

}  // namespace tovak
