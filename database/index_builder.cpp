#include "database/index_builder.h"

#include <utility>

namespace tovak {

IndexBuilder::IndexBuilder(BTreeIndex& name_index, BTreeIndex& time_index)
    : name_index_(name_index), time_index_(time_index) {
    filling_.names.reserve(kBatchRecords * 32);
    filling_.ends.reserve(kBatchRecords);
    filling_.times.reserve(kBatchRecords);
    filling_.offsets.reserve(kBatchRecords);
}

IndexBuilder::~IndexBuilder() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    thread_.Join();
}

bool IndexBuilder::Start() {
    started_ = thread_.Start([this] { Run(); });
    return started_;
}

bool IndexBuilder::Add(std::string_view name, uint64_t creation_time, int64_t offset) {
    filling_.names.append(name);
    filling_.ends.push_back(static_cast<uint32_t>(filling_.names.size()));
    filling_.times.push_back(creation_time);
    filling_.offsets.push_back(offset);
    if (filling_.Count() < kBatchRecords) return true;
    return Hand(false);
}

void IndexBuilder::StartWriting() {
    Hand(false);
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) return;
    write_requested_ = true;
    changed_.notify_all();
}

bool IndexBuilder::Finish() { return Hand(true); }

// Moves the filling batch into the queue (waiting while the queue is full)
// and, with `wait_for_all`, waits until the thread has inserted everything.
bool IndexBuilder::Hand(bool wait_for_all) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (filling_.Count() > 0 && !failed_) {
        changed_.wait(lock, [this] { return queue_.size() < kQueuedBatches || failed_; });
        if (!failed_) {
            std::unique_ptr<Batch> batch;
            if (spare_.empty()) {
                batch = std::make_unique<Batch>();
            } else {
                batch = std::move(spare_.back());
                spare_.pop_back();
            }
            std::swap(*batch, filling_);
            queue_.push_back(std::move(batch));
            changed_.notify_all();
        }
    }
    filling_.Clear();
    if (wait_for_all)
        changed_.wait(lock, [this] { return (queue_.empty() && !working_ && !write_requested_) || failed_; });
    return !failed_;
}

void IndexBuilder::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty() || write_requested_; });
        if (stopping_) return;
        if (queue_.empty()) {
            // Everything is inserted: write both indexes out.
            working_ = true;
            lock.unlock();
            bool ok = name_index_.WriteHeader() && name_index_.Sync() && time_index_.WriteHeader() &&
                      time_index_.Sync();
            lock.lock();
            working_ = false;
            write_requested_ = false;
            if (!ok) failed_ = true;
            changed_.notify_all();
            continue;
        }
        std::unique_ptr<Batch> batch = std::move(queue_.front());
        queue_.pop_front();
        working_ = true;
        lock.unlock();
        bool ok = true;
        uint32_t start = 0;
        for (size_t i = 0; i < batch->Count() && ok; ++i) {
            const std::string_view name(batch->names.data() + start, batch->ends[i] - start);
            start = batch->ends[i];
            ok = name_index_.Insert(TextKey(name), batch->offsets[i]) &&
                 time_index_.Insert(TimeKey(batch->times[i]), batch->offsets[i]);
        }
        batch->Clear();
        lock.lock();
        working_ = false;
        if (!ok) failed_ = true;
        spare_.push_back(std::move(batch));
        changed_.notify_all();
    }
}

}  // namespace tovak
