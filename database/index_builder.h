// The second core of a rebuild: inserts the keys of some index files on a
// thread of its own while the rebuild's thread writes the records and fills
// the other indexes. Each index receives exactly the insertions it would
// receive on one thread, in the same order, so its file is the same byte for
// byte; only the indexes are shared out, never one index between threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "database/btree_index.h"
#include "platform/thread.h"

namespace tovak {

class IndexBuilder {
public:
    // The insertions of one file record for the indexes the builder owns.
    static constexpr size_t kBatchRecords = 4096;
    static constexpr size_t kQueuedBatches = 4;

    // `name_index` takes the record's file name, `time_index` its creation
    // time; both must outlive the builder (or its Finish).
    IndexBuilder(BTreeIndex& name_index, BTreeIndex& time_index);
    ~IndexBuilder();  // stops the thread; queued insertions are dropped
    IndexBuilder(const IndexBuilder&) = delete;
    IndexBuilder& operator=(const IndexBuilder&) = delete;

    // Starts the thread; false when it cannot be started (the caller then
    // inserts on its own thread).
    bool Start();

    // Queues the two insertions of one record. False once an insertion has
    // failed (the failure is in the error log and LastDatabaseError).
    bool Add(std::string_view name, uint64_t creation_time, int64_t offset);
    // Hands the last insertions and asks the thread to write both indexes
    // out (blocks, header, sync) once it has inserted them; does not wait.
    void StartWriting();
    // Waits until everything queued is inserted (and written, when asked);
    // false when an insertion or a write failed. The builder can take more
    // afterwards.
    bool Finish();

private:
    struct Batch {
        std::string names;
        std::vector<uint32_t> ends;
        std::vector<uint64_t> times;
        std::vector<int64_t> offsets;
        size_t Count() const { return offsets.size(); }
        void Clear() {
            names.clear();
            ends.clear();
            times.clear();
            offsets.clear();
        }
    };

    bool Hand(bool wait_for_all);
    void Run();

    BTreeIndex& name_index_;
    BTreeIndex& time_index_;
    platform::Thread thread_;
    bool started_ = false;

    Batch filling_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Batch>> queue_;
    std::vector<std::unique_ptr<Batch>> spare_;
    bool working_ = false;
    bool write_requested_ = false;
    bool stopping_ = false;
    bool failed_ = false;
};

}  // namespace tovak
