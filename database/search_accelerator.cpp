/*
 * Answers search pages from compact arrays in memory, indexed by record number (file offset
 * divided by the record size). Build walks the database once per order, keeping the record numbers
 * of each walk and the station, folder and name of each record. Search takes one match bit per
 * record from MatchBits, then runs through the wanted order, counting the set bits and collecting
 * the offsets of one page. A registry for the process keeps the latest accelerator and builds a
 * new one when the folder or the generation differs. Accelerators and match bits are handed out as
 * shared pointers, so replacing them does not disturb a search that still uses them.
 */
#include "database/search_accelerator.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "database/file_database.h"
#include "database/result_cursor.h"
#include "platform/thread.h"

namespace tovak {

namespace {

constexpr int64_t kRecordBytes = static_cast<int64_t>(kFileRecordSize);

// Walks one order of the database and keeps its record numbers; `each` sees
// every record with its item. False when a record is out of the file.
template <typename Each>
bool WalkOrder(FileDatabase& db, int index, bool ascending, uint32_t records, std::vector<uint32_t>* out,
               Each each) {
    ResultCursor cursor;
    auto item = std::make_unique<FileItem>();
    out->clear();
    for (bool more = db.GetFirstItem(ascending, index, *item, cursor, ""); more;
         more = db.GetNextItem(*item, cursor, "")) {
        const int64_t offset = cursor.RecordOffset();
        // The number becomes an index into arrays of `records` entries, so an offset that is
        // negative, inside a record or past the counted records ends the build here.
        if (offset < 0 || offset % kRecordBytes != 0 || offset / kRecordBytes >= records) return false;
        const uint32_t record = static_cast<uint32_t>(offset / kRecordBytes);
        out->push_back(record);
        each(record, *item);
    }
    // A walk that stops early also gets here, since the end of the loop does not tell why it
    // ended; Build checks the length of orders 3 to 6 for that.
    return true;
}

}  // namespace

std::unique_ptr<SearchAccelerator> SearchAccelerator::Build(FileDatabase& db, int64_t memory_limit) {
    const int64_t file_size = db.FileFile().Size();
    // Record numbers are kept in 32 bits, which bounds the size of the file.
    if (file_size < 0 || file_size / kRecordBytes >= int64_t{UINT32_MAX}) return nullptr;
    // With the default limit of 1073741824 bytes, the check below lets through at most 19173961
    // records.
    const uint32_t records = static_cast<uint32_t>(file_size / kRecordBytes);
    // The orders alone, before anything is read.
    if (static_cast<int64_t>(records) * 56 > memory_limit) return nullptr;
    std::unique_ptr<SearchAccelerator> acc(new SearchAccelerator);

    // The run orders on a second thread, over a database object of its own.
    bool runs_ok = false;
    platform::Thread runs;
    const std::string folder = db.Folder();
    // The two walks need no lock between them: this one writes orders 0 to 2 and `runs_ok`, the
    // calling thread orders 3 to 6 and the texts. `runs_ok` is read after the join.
    auto walk_runs = [&acc, &runs_ok, folder, records] {
        FileDatabase second(folder);
        if (!second.OpenForSearch()) return;
        for (int index = 0; index < 3; ++index) {
            if (!WalkOrder(second, index, true, records, &acc->ascending_[index], [](uint32_t, const FileItem&) {}) ||
                !WalkOrder(second, index, false, records, &acc->descending_[index],
                           [](uint32_t, const FileItem&) {})) {
                return;
            }
        }
        runs_ok = true;
    };
    const bool threaded = runs.Start(walk_runs);

    // The name order gives every record once: its texts.
    std::vector<uint32_t> name_start(records, 0), name_length(records, 0);
    std::string names;
    acc->station_of_.assign(records, 0);
    acc->folder_of_.assign(records, 0);
    std::unordered_map<std::string, uint16_t> station_ids;
    std::unordered_map<std::string, uint32_t> folder_ids;
    bool texts_ok = true;
    std::string last_station, last_folder;
    uint16_t last_station_id = 0;
    uint32_t last_folder_id = 0;
    // Names arrive in name order but are wanted in record order, so they are collected here with
    // their start and length and rearranged at the end.
    bool ok = WalkOrder(db, 3, true, records, &acc->ascending_[3], [&](uint32_t record, const FileItem& item) {
        const std::string_view station = TextOf(item.station);
        // Neighbouring items often repeat a text, so the last one is compared before the map is
        // asked. The test for an empty list matters for the first record: an empty station equals
        // the initial `last_station` and would otherwise get id 0 without an entry.
        if (acc->stations_.empty() || station != last_station) {
            auto found = station_ids.find(std::string(station));
            if (found == station_ids.end()) {
                // Ids are 16 bits wide. The callback cannot stop the walk, so it sets a flag that
                // discards the build afterwards.
                if (acc->stations_.size() >= UINT16_MAX) {
                    texts_ok = false;
                    return;
                }
                found = station_ids.emplace(std::string(station), static_cast<uint16_t>(acc->stations_.size())).first;
                acc->stations_.emplace_back(station);
            }
            last_station = station;
            last_station_id = found->second;
        }
        const std::string_view folder_text = TextOf(item.folder);
        if (acc->folders_.empty() || folder_text != last_folder) {
            auto found = folder_ids.find(std::string(folder_text));
            if (found == folder_ids.end()) {
                found = folder_ids.emplace(std::string(folder_text), static_cast<uint32_t>(acc->folders_.size())).first;
                acc->folders_.emplace_back(folder_text);
            }
            last_folder = folder_text;
            last_folder_id = found->second;
        }
        acc->station_of_[record] = last_station_id;
        acc->folder_of_[record] = last_folder_id;
        const std::string_view name = TextOf(item.name);
        name_start[record] = static_cast<uint32_t>(names.size());
        name_length[record] = static_cast<uint32_t>(name.size());
        names.append(name);
    });
    // Failures are collected in `ok` rather than returned, because the second thread still uses
    // locals of this function until it is joined. The limit on `names` also covers the 32-bit
    // starts stored during the walk: had one wrapped, the result is dropped here.
    ok = ok && texts_ok && acc->ascending_[3].size() == records && names.size() < UINT32_MAX;
    for (int index = 4; ok && index < 7; ++index) {
        ok = WalkOrder(db, index, true, records, &acc->ascending_[index], [](uint32_t, const FileItem&) {}) &&
             acc->ascending_[index].size() == records;
    }
    if (threaded) {
        runs.Join();
    } else {
        // When no thread could be started, the run orders are walked here, one after the other.
        walk_runs();
    }
    if (!ok || !runs_ok) return nullptr;

    // The names in record order, for the match pass.
    acc->names_.reserve(names.size());
    acc->name_end_.resize(records);
    // Each end is also the start of the next name: "a.txt" and "bc" as records 0 and 1 give the
    // ends 5 and 7, and Name(1) reads bytes 5 and 6.
    for (uint32_t r = 0; r < records; ++r) {
        acc->names_.append(names, name_start[r], name_length[r]);
        acc->name_end_[r] = static_cast<uint32_t>(acc->names_.size());
    }
    if (acc->MemoryBytes() > memory_limit) return nullptr;
    return acc;
}

// A search already running keeps its own pointer to the bits and finishes with them.
void SearchAccelerator::ForgetMatches() const {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    cache_.clear();
}

// Counts capacities rather than sizes, as those are what the containers hold on to. The cached
// match bits are left out.
int64_t SearchAccelerator::MemoryBytes() const {
    int64_t bytes = static_cast<int64_t>(names_.capacity() + name_end_.capacity() * 4 + station_of_.capacity() * 2 +
                                         folder_of_.capacity() * 4);
    for (const auto& order : ascending_) bytes += static_cast<int64_t>(order.capacity() * 4);
    for (const auto& order : descending_) bytes += static_cast<int64_t>(order.capacity() * 4);
    for (const auto& text : folders_) bytes += static_cast<int64_t>(text.capacity() + sizeof text);
    for (const auto& text : stations_) bytes += static_cast<int64_t>(text.capacity() + sizeof text);
    return bytes;
}

std::shared_ptr<const std::vector<uint64_t>> SearchAccelerator::MatchBits(const SearchQuery& query,
                                                                          std::u16string_view mask_text,
                                                                          bool files_wanted,
                                                                          bool folders_wanted) const {
    // The key holds the mask text and the two flags, not the query, so callers that pass the same
    // mask text must pass equally compiled queries. With the flags at the two last places, no mask
    // text can be mistaken for them.
    std::u16string key(mask_text);
    key.push_back(files_wanted ? u'F' : u'-');
    key.push_back(folders_wanted ? u'D' : u'-');
    {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        for (const CachedMatch& cached : cache_) {
            // A hit does not move the entry to the front, so entries leave in the order they were
            // made.
            if (cached.key == key) return cached.bits;
        }
    }
    const size_t records = station_of_.size();
    // Rounded up to whole words: 130 records take 3 words, and the last one is partly used.
    auto bits = std::make_shared<std::vector<uint64_t>>((records + 63) / 64, 0);
    auto pass = [&](size_t begin_word, size_t end_word) {
        const size_t end = std::min(records, end_word * 64);
        for (size_t r = begin_word * 64; r < end; ++r) {
            const uint32_t record = static_cast<uint32_t>(r);
            if (MatchesItemTexts(query, files_wanted, folders_wanted, mask_text, stations_[station_of_[record]],
                                 folders_[folder_of_[record]], Name(record))) {
                (*bits)[r / 64] |= uint64_t{1} << (r % 64);
            }
        }
    };
    // Two halves on two threads; word-aligned, so no word is shared.
    const size_t words = bits->size();
    // For 10000 records there are 157 words: this thread takes words 0 to 77 and the helper words
    // 78 to 156, which start at record 4992.
    const size_t half = words / 2;
    platform::Thread helper;
    // Small sets are not worth a thread, and a failed start leads to the same full pass on this
    // thread.
    if (records >= 4096 && helper.Start([&] { pass(half, words); })) {
        pass(0, half);
        helper.Join();
    } else {
        pass(0, words);
    }
    // The lock is not held during the pass, so other searches can use the cache meanwhile. Two
    // searches that miss on the same key both compute it and store equal entries.
    std::lock_guard<std::mutex> lock(cache_mutex_);
    cache_.push_front({std::move(key), bits});
    if (cache_.size() > kCachedQueries) cache_.pop_back();
    return bits;
}

bool SearchAccelerator::Search(const SearchQuery& query, std::u16string_view mask_text, int index, bool ascending,
                               std::string_view station_filter, bool files_wanted, bool folders_wanted,
                               int64_t first, int64_t n, AcceleratedPage* page) const {
    if (index < 0 || index >= 7) return false;
    page->count = 0;
    page->offsets.clear();
    int station = -1;
    if (!station_filter.empty()) {
        for (size_t s = 0; s < stations_.size(); ++s) {
            if (stations_[s] == station_filter) station = static_cast<int>(s);
        }
        // An unknown station is a valid search with an empty page, unlike a bad index, which
        // returns false and leaves the page untouched.
        if (station < 0) return true;  // no record of that station
    }
    const std::shared_ptr<const std::vector<uint64_t>> bits = MatchBits(query, mask_text, files_wanted, folders_wanted);
    const uint64_t* words = bits->data();
    const bool runs = index < 3;
    // Orders 0 to 2 have a list of their own for descending, because their runs keep file order
    // and a backward reading would turn that round too. The other orders are read from the end.
    const std::vector<uint32_t>& order = runs && !ascending ? descending_[index] : ascending_[index];
    const bool reverse = !runs && !ascending;
    const int64_t size = static_cast<int64_t>(order.size());
    // A page size of zero or less makes the range empty, so the call just counts.
    const int64_t last = n > 0 ? first + n : first;
    int64_t count = 0;
    // The loop goes on after the page is full, since the count covers the whole order. With first
    // = 20 and n = 10, the matches counted 20 to 29 are stored and later ones only counted.
    for (int64_t i = 0; i < size; ++i) {
        const uint32_t record = order[static_cast<size_t>(reverse ? size - 1 - i : i)];
        if ((words[record / 64] >> (record % 64) & 1) == 0) continue;
        if (station >= 0 && station_of_[record] != station) continue;
        if (count >= first && count < last) page->offsets.push_back(static_cast<int64_t>(record) * kRecordBytes);
        ++count;
    }
    page->count = count;
    return true;
}

namespace {

// Remembers one build. The mutex guards the fields other than `generation`, which is atomic so
// that it can be advanced without waiting for a build that holds the mutex.
struct Registry {
    std::mutex mutex;
    std::atomic<uint64_t> generation{0};  // of the live databases; a commit moves it on
    std::string folder;
    uint64_t built_generation = 0;
    // Set after a failed build as well, so a null accelerator is a remembered answer and is not
    // tried again for each search of the same generation.
    bool tried = false;
    std::shared_ptr<const SearchAccelerator> accelerator;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

std::shared_ptr<const SearchAccelerator> AcceleratorFor(FileDatabase& db) {
    Registry& registry = TheRegistry();
    // Held during the build, so a second caller waits and then shares the result instead of
    // building its own.
    std::lock_guard<std::mutex> lock(registry.mutex);
    // Read before the build: if the number moves on meanwhile, the result is stored under the old
    // one and the next call builds again.
    const uint64_t generation = registry.generation.load();
    if (registry.tried && registry.folder == db.Folder() && registry.built_generation == generation) {
        return registry.accelerator;
    }
    // Built inside the caller's read: no commit can replace the files meanwhile.
    std::shared_ptr<const SearchAccelerator> built(SearchAccelerator::Build(db).release());
    registry.folder = db.Folder();
    registry.built_generation = generation;
    registry.tried = true;
    registry.accelerator = built;
    return built;
}

void DropSearchAccelerators() {
    // No lock: the next AcceleratorFor sees the new generation and lets the
    // old accelerator go.
    ++TheRegistry().generation;
}

}  // namespace tovak
