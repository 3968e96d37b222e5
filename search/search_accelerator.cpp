#include "search/search_accelerator.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "database/database_generation.h"
#include "database/file_database.h"
#include "database/order_walk.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "search/hidden_shares.h"

namespace tovak {

namespace {

constexpr int64_t kRecordBytes = static_cast<int64_t>(kFileRecordSize);
// The four record orders and what a record holds besides (the run orders
// take more only when their walks are not mostly consecutive records).
constexpr int64_t kFixedBytesPerRecord = 4 * 4 + 2 + 4 + 4 + 4 + 8;

// Walks one order of the database and keeps its record numbers; `each` sees
// every record with its item. False when a record is out of the file, the
// order does not give every record once, or `give_up` says so.
template <typename Each>
bool WalkOrder(FileDatabase& db, int index, bool ascending, uint32_t records, RecordOrder* out,
               const SearchAccelerator::GiveUp& give_up, Each each) {
    ResultCursor cursor;
    auto item = std::make_unique<FileItem>();
    std::vector<uint32_t> walked;
    walked.reserve(records);
    for (bool more = db.GetFirstItem(ascending, index, *item, cursor, ""); more;
         more = db.GetNextItem(*item, cursor, "")) {
        const int64_t offset = cursor.RecordOffset();
        if (offset < 0 || offset % kRecordBytes != 0 || offset / kRecordBytes >= records) return false;
        if (walked.size() >= records) return false;
        const uint32_t record = static_cast<uint32_t>(offset / kRecordBytes);
        walked.push_back(record);
        each(record, *item);
        if ((walked.size() & 4095) == 0 && give_up && give_up()) return false;
    }
    if (walked.size() != records) return false;
    out->Assign(std::move(walked));
    return true;
}

void NoText(uint32_t, const FileItem&) {}

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
template <typename Id>
using TextIds = std::unordered_map<std::string, Id, TextHash, std::equal_to<>>;

// Runs `work(begin, end)` over [0, n) in parts on as many threads as the
// machine has cores (a part of at least 32768 entries each, so that a small
// database stays on the caller's thread); `align` keeps the cuts on a
// multiple (so that no bit word is written by two threads).
template <typename Work>
void OnAllCores(size_t n, size_t align, Work work) {
    constexpr size_t kPartMinimum = 32768;
    const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
    const size_t parts = std::clamp<size_t>(n / kPartMinimum, 1, cores);
    const size_t step = (n / parts + align - 1) / align * align;
    std::vector<platform::Thread> helpers;
    size_t begin = step;
    for (size_t part = 1; part < parts && begin < n; ++part, begin += step) {
        platform::Thread helper;
        const size_t from = begin;
        const size_t to = std::min(n, begin + step);
        if (!helper.Start([&work, from, to] { work(from, to); })) break;
        helpers.push_back(std::move(helper));
    }
    // What no helper took (all of it when none started) is the caller's.
    work(0, std::min(n, step));
    if (begin < n) work(begin, n);
    for (platform::Thread& helper : helpers) helper.Join();
}

}  // namespace

int64_t SearchAccelerator::OffsetOf(uint32_t record) { return static_cast<int64_t>(record) * kRecordBytes; }

std::unique_ptr<SearchAccelerator> SearchAccelerator::Build(FileDatabase& db, int64_t memory_limit,
                                                            const GiveUp& give_up) {
    const int64_t file_size = db.FileFile().Size();
    if (file_size < 0 || file_size / kRecordBytes >= int64_t{UINT32_MAX}) return nullptr;
    const uint32_t records = static_cast<uint32_t>(file_size / kRecordBytes);
    // The fixed part alone, before anything is read.
    if (static_cast<int64_t>(records) * kFixedBytesPerRecord > memory_limit) return nullptr;
    std::unique_ptr<SearchAccelerator> acc(new SearchAccelerator);

    // The run orders but the first, and two record orders, on a second
    // thread over a database object of its own.
    bool second_ok = false;
    platform::Thread second_thread;
    const std::string folder = db.Folder();
    auto walk_second = [&acc, &second_ok, &give_up, &db, folder, records] {
        FileDatabase second(folder);
        if (!second.OpenForSearchAs(db)) return;
        second_ok = WalkOrder(second, 0, false, records, &acc->descending_[0], give_up, NoText);
        for (int index = 1; second_ok && index < 3; ++index) {
            second_ok = WalkOrder(second, index, true, records, &acc->ascending_[index], give_up, NoText) &&
                        WalkOrder(second, index, false, records, &acc->descending_[index], give_up, NoText);
        }
        for (int index = 5; second_ok && index < 7; ++index) {
            second_ok = WalkOrder(second, index, true, records, &acc->ascending_[index], give_up, NoText);
        }
    };
    const bool threaded = second_thread.Start(walk_second);

    // The station order reads file.dat front to back and gives every record
    // once: the texts.
    acc->station_of_.assign(records, 0);
    acc->folder_of_.assign(records, 0);
    acc->name_of_.assign(records, 0);
    acc->size_of_.assign(records, 0);
    acc->modified_of_.assign(records, 0);
    TextIds<uint16_t> station_ids;
    TextIds<uint32_t> folder_ids;
    TextIds<uint32_t> name_ids;
    std::vector<const std::string*> name_texts;
    bool texts_ok = true;
    std::string last_station, last_folder;
    uint16_t last_station_id = 0;
    uint32_t last_folder_id = 0;
    bool ok = WalkOrder(db, 0, true, records, &acc->ascending_[0], give_up, [&](uint32_t record, const FileItem& item) {
        const std::string_view station = TextOf(item.station);
        if (acc->stations_.empty() || station != last_station) {
            auto found = station_ids.find(station);
            if (found == station_ids.end()) {
                if (acc->stations_.size() >= UINT16_MAX) {
                    texts_ok = false;
                    return;
                }
                found = station_ids.emplace(std::string(station), static_cast<uint16_t>(acc->stations_.size())).first;
                acc->stations_.emplace_back(station);
                if (station.find('\\') != std::string_view::npos) acc->stations_hold_backslash_ = true;
            }
            last_station = station;
            last_station_id = found->second;
        }
        const std::string_view folder_text = TextOf(item.folder);
        if (acc->folder_end_.empty() || folder_text != last_folder) {
            auto found = folder_ids.find(folder_text);
            if (found == folder_ids.end()) {
                found = folder_ids.emplace(std::string(folder_text), static_cast<uint32_t>(acc->folder_end_.size())).first;
                acc->folders_ += folder_text;
                if (acc->folders_.size() >= UINT32_MAX) {
                    texts_ok = false;
                    return;
                }
                acc->folder_end_.push_back(static_cast<uint32_t>(acc->folders_.size()));
            }
            last_folder = folder_text;
            last_folder_id = found->second;
        }
        const std::string_view name = TextOf(item.name);
        auto found = name_ids.find(name);
        if (found == name_ids.end()) {
            found = name_ids.emplace(std::string(name), static_cast<uint32_t>(name_texts.size())).first;
            name_texts.push_back(&found->first);
        }
        acc->station_of_[record] = last_station_id;
        acc->folder_of_[record] = last_folder_id;
        acc->name_of_[record] = found->second;
        if (item.size >= 0 && item.size < int64_t{kSizeBeside}) {
            acc->size_of_[record] = static_cast<uint32_t>(item.size);
        } else {
            acc->size_of_[record] = kSizeBeside;
            acc->big_sizes_.emplace_back(record, item.size);
        }
        acc->modified_of_[record] = static_cast<int64_t>(item.lastWriteTime);
    });
    ok = ok && texts_ok;
    for (int index = 3; ok && index < 5; ++index) {
        ok = WalkOrder(db, index, true, records, &acc->ascending_[index], give_up, NoText);
    }
    if (threaded) {
        second_thread.Join();
    } else {
        walk_second();
    }
    if (!ok || !second_ok) return nullptr;

    // The distinct names as they are matched, one after the other.
    size_t name_bytes = 0;
    for (const std::string* name : name_texts) name_bytes += name->size();
    if (name_bytes >= UINT32_MAX) return nullptr;
    acc->names_.reserve(name_bytes);
    acc->name_end_.reserve(name_texts.size());
    const size_t kNamesMost = kWideName - 1;
    acc->name_characters_.reserve(name_texts.size());
    for (const std::string* name : name_texts) {
        const std::u16string wide = ItemWideText(*name);
        if (wide.size() > kLongestName) return nullptr;
        const bool narrow = std::all_of(wide.begin(), wide.end(), [](char16_t c) { return c < 0x100; });
        if (acc->names_.size() + wide.size() * 2 > kNamesMost) return nullptr;
        if (narrow) {
            for (const char16_t c : wide) acc->names_.push_back(static_cast<char>(c));
            acc->name_end_.push_back(static_cast<uint32_t>(acc->names_.size()));
        } else {
            acc->names_.append(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
            acc->name_end_.push_back(static_cast<uint32_t>(acc->names_.size()) | kWideName);
        }
        acc->name_characters_.push_back(TextCharacters(wide));
    }
    // The records of the station order come in file.dat order only inside
    // a station: the sizes kept beside are looked up by record.
    std::sort(acc->big_sizes_.begin(), acc->big_sizes_.end());
    acc->big_sizes_.shrink_to_fit();
    acc->folders_.shrink_to_fit();
    acc->folder_end_.shrink_to_fit();
    acc->wide_folder_end_.reserve(acc->folder_end_.size());
    for (uint32_t f = 0; f < acc->folder_end_.size(); ++f) {
        acc->wide_folders_ += ItemWideText(acc->FolderText(f));
        if (acc->wide_folders_.size() >= UINT32_MAX) return nullptr;
        acc->wide_folder_end_.push_back(static_cast<uint32_t>(acc->wide_folders_.size()));
    }
    acc->wide_folders_.shrink_to_fit();
    acc->names_.append(kNamePadding, '\0');
    acc->names_.shrink_to_fit();
    const auto dot = name_ids.find(std::string_view("."));
    if (dot != name_ids.end()) acc->dot_name_ = dot->second;
    if (acc->MemoryBytes() > memory_limit) return nullptr;
    return acc;
}

void SearchAccelerator::ForgetMatches() const {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    cache_.clear();
}

std::shared_ptr<const SearchAccelerator::MatchSet> SearchAccelerator::VisibleBits(const HiddenShares& hidden) const {
    std::string key = hidden.Signature();
    {
        std::lock_guard<std::mutex> lock(visible_mutex_);
        for (auto kept = visible_.begin(); kept != visible_.end(); ++kept) {
            if (kept->key != key) continue;
            CachedVisible found = std::move(*kept);
            visible_.erase(kept);
            visible_.push_front(found);
            return found.bits;
        }
    }
    // Each station and folder pair is asked once; the records of a folder
    // mostly follow each other.
    const uint32_t records = static_cast<uint32_t>(station_of_.size());
    auto bits = std::make_shared<MatchSet>((size_t{records} + 63) / 64, 0);
    std::unordered_map<uint64_t, bool> pairs;
    uint64_t last_pair = UINT64_MAX;
    bool last_hidden = false;
    for (uint32_t record = 0; record < records; ++record) {
        const uint64_t pair = uint64_t{station_of_[record]} << 32 | folder_of_[record];
        if (pair != last_pair) {
            auto known = pairs.find(pair);
            if (known == pairs.end()) {
                known = pairs.emplace(pair, hidden.Hides(StationText(station_of_[record]),
                                                         FolderText(folder_of_[record]))).first;
            }
            last_pair = pair;
            last_hidden = known->second;
        }
        if (!last_hidden) (*bits)[record / 64] |= uint64_t{1} << (record % 64);
    }
    std::lock_guard<std::mutex> lock(visible_mutex_);
    visible_.push_front(CachedVisible{std::move(key), bits});
    if (visible_.size() > kVisibleSetsKept) visible_.pop_back();
    return bits;
}

int64_t SearchAccelerator::MemoryBytes() const {
    int64_t bytes = static_cast<int64_t>(
        names_.capacity() + name_end_.capacity() * 4 + name_characters_.capacity() * 8 +
        folders_.capacity() + folder_end_.capacity() * 4 + wide_folders_.capacity() * 2 +
        wide_folder_end_.capacity() * 4 + name_of_.capacity() * 4 + station_of_.capacity() * 2 +
        folder_of_.capacity() * 4 + size_of_.capacity() * 4 + big_sizes_.capacity() * sizeof(big_sizes_[0]) +
        modified_of_.capacity() * 8);
    for (const RecordOrder& order : ascending_) bytes += order.MemoryBytes();
    for (const RecordOrder& order : descending_) bytes += order.MemoryBytes();
    for (const auto& text : stations_) bytes += static_cast<int64_t>(text.capacity() + sizeof text);
    return bytes;
}

int64_t SearchAccelerator::SizeOf(uint32_t record) const {
    const uint32_t size = size_of_[record];
    if (size != kSizeBeside) return size;
    const auto found = std::lower_bound(big_sizes_.begin(), big_sizes_.end(), std::make_pair(record, INT64_MIN));
    return found->second;
}

SearchAccelerator::OrderWalk SearchAccelerator::OrderOf(int index, bool ascending) const {
    static const RecordOrder kNone;
    if (index < 0 || index >= 7) return kNone.Forward();
    // The run orders keep file order inside a run in both directions: their
    // descending walks are held as walked. The record orders descending are
    // their ascending walks backwards, ties included.
    if (index < 3) return ascending ? ascending_[index].Forward() : descending_[index].Forward();
    return ascending ? ascending_[index].Forward() : ascending_[index].Backward();
}

inline std::u16string_view SearchAccelerator::Name(uint32_t name, char16_t* buffer) const {
    const uint32_t start = name == 0 ? 0 : name_end_[name - 1] & ~kWideName;
    const uint32_t end = name_end_[name] & ~kWideName;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(names_.data()) + start;
    const uint32_t length = end - start;
    if ((name_end_[name] & kWideName) != 0) {
        std::memcpy(buffer, bytes, length);
        return std::u16string_view(buffer, length / 2);
    }
    static_assert(std::endian::native == std::endian::little, "the bytes are spread in memory order");
    // Eight characters at a time: each byte spread to the low half of a
    // character (the arena ends in kNamePadding bytes, the buffer has room
    // for as many more characters).
    for (uint32_t i = 0; i < length; i += 8) {
        uint64_t eight;
        std::memcpy(&eight, bytes + i, 8);
        const auto spread = [](uint64_t four) {
            four = (four | four << 16) & 0x0000FFFF0000FFFFull;
            return (four | four << 8) & 0x00FF00FF00FF00FFull;
        };
        const uint64_t wide[2] = {spread(eight & 0xFFFFFFFFull), spread(eight >> 32)};
        std::memcpy(buffer + i, wide, 16);
    }
    return std::u16string_view(buffer, length);
}

// The match pass by distinct texts: each station, folder and name is tested
// once (which terms its words pass), and a record matches when the answers
// of its texts share a term. Mask holds one bit per term.
template <typename Mask>
void SearchAccelerator::CombinedPass(const SearchQuery& query, size_t first_term, bool files_wanted,
                                     bool folders_wanted, MatchSet* bits) const {
    std::vector<Mask> station_bits(stations_.size());
    for (size_t s = 0; s < stations_.size(); ++s) station_bits[s] = static_cast<Mask>(query.StationBits(stations_[s], first_term));
    // Per folder: its words as the folder of a file, and the test of the
    // folder's own item.
    std::vector<Mask> folder_bits(folder_end_.size(), 0), item_bits(folder_end_.size(), 0);
    OnAllCores(folder_end_.size(), 1, [&](size_t begin, size_t end) {
        for (size_t f = begin; f < end; ++f) {
            const std::u16string_view folder = WideFolder(static_cast<uint32_t>(f));
            if (files_wanted) folder_bits[f] = static_cast<Mask>(query.FolderBits(folder, first_term));
            if (folders_wanted) item_bits[f] = static_cast<Mask>(query.FolderItemBits(folder, first_term));
        }
    });
    const bool by_name = files_wanted && query.NeedsName();
    std::vector<Mask> name_bits(by_name ? name_end_.size() : 0);
    if (by_name) {
        OnAllCores(name_end_.size(), 64, [&](size_t begin, size_t end) {
            char16_t buffer[kLongestName + kNamePadding];
            for (size_t n = begin; n < end; ++n) {
                // A name is read out of its arena only when its characters
                // leave it a chance.
                const uint64_t characters = name_characters_[n];
                if (!query.NameMayPass(characters, first_term)) continue;
                name_bits[n] = static_cast<Mask>(
                    query.NameBits(Name(static_cast<uint32_t>(n), buffer), characters, first_term));
            }
        });
    }
    const Mask all_names = static_cast<Mask>(query.AllTermBits(first_term));
    const bool by_record = query.NeedsRecord();
    const size_t records = station_of_.size();
    uint64_t* words = bits->data();
    OnAllCores(bits->size(), 1, [&](size_t begin_word, size_t end_word) {
        const size_t end = std::min(records, end_word * 64);
        for (size_t r = begin_word * 64; r < end; ++r) {
            const uint32_t name = name_of_[r];
            const uint32_t folder = folder_of_[r];
            Mask mask = station_bits[station_of_[r]];
            if (name == dot_name_) {
                mask &= item_bits[folder];
            } else if (files_wanted) {
                mask &= folder_bits[folder] & (by_name ? name_bits[name] : all_names);
            } else {
                mask = 0;
            }
            if (mask != 0 && by_record) {
                mask &= static_cast<Mask>(query.RecordBits({name == dot_name_, SizeOf(static_cast<uint32_t>(r)), modified_of_[r]}, first_term));
            }
            if (mask != 0) words[r / 64] |= uint64_t{1} << (r % 64);
        }
    });
}

std::shared_ptr<const SearchAccelerator::MatchSet> SearchAccelerator::MatchBits(const SearchQuery& query,
                                                                              std::u16string_view mask_text,
                                                                              bool files_wanted,
                                                                              bool folders_wanted) const {
    // The compiled query is part of the key: filter words added to every
    // term (the search page's controls) leave the mask text as it was; a
    // query that depends on today is also keyed by the day.
    std::u16string key(mask_text);
    key.push_back(u'\0');
    key += query.Text();
    if (query.DependsOnToday()) {
        const platform::Clock& clock = platform::CurrentClock();
        const int64_t now = clock.NowMs();
        key += platform::Utf8ToWide(std::to_string((now + clock.LocalOffsetMs(now)) / 86400000));
    }
    key.push_back(files_wanted ? u'F' : u'-');
    key.push_back(folders_wanted ? u'D' : u'-');
    std::promise<std::shared_ptr<const MatchSet>> promise;
    {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        for (auto it = cache_.begin(); it != cache_.end(); ++it) {
            if (it->key != key) continue;
            // The most recently used first.
            std::shared_future<std::shared_ptr<const MatchSet>> found = it->bits;
            if (it != cache_.begin()) {
                CachedMatch moved = std::move(*it);
                cache_.erase(it);
                cache_.push_front(std::move(moved));
            }
            return found.get();
        }
        cache_.push_front({key, promise.get_future().share()});
        while (cache_.size() > CachedQueries()) cache_.pop_back();
    }
    try {
        const size_t records = station_of_.size();
        auto bits = std::make_shared<MatchSet>((records + 63) / 64, 0);
        if (mask_text.empty()) {
            // Every item, whatever is wanted.
            std::fill(bits->begin(), bits->end(), ~uint64_t{0});
            if (records % 64 != 0) bits->back() = (uint64_t{1} << (records % 64)) - 1;
        } else {
            // 64 terms at a time (one byte's worth when there are no more).
            const size_t terms = query.Terms().size();
            for (size_t first = 0; first < terms; first += SearchQuery::kBitTerms) {
                if (terms - first > 8) {
                    CombinedPass<uint64_t>(query, first, files_wanted, folders_wanted, bits.get());
                } else {
                    CombinedPass<uint8_t>(query, first, files_wanted, folders_wanted, bits.get());
                }
            }
        }
        promise.set_value(bits);
        return bits;
    } catch (...) {
        // Those who wait get the failure too; the next search tries again.
        promise.set_exception(std::current_exception());
        std::lock_guard<std::mutex> lock(cache_mutex_);
        for (auto it = cache_.begin(); it != cache_.end(); ++it) {
            if (it->key == key) {
                cache_.erase(it);
                break;
            }
        }
        throw;
    }
}

size_t SearchAccelerator::CachedQueries() const {
    const size_t set_bytes = (station_of_.size() + 63) / 64 * 8 + 1;
    return std::clamp(kCacheBytes / set_bytes, size_t{8}, size_t{256});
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
        if (station < 0) return true;  // no record of that station
    }
    const std::shared_ptr<const MatchSet> bits = MatchBits(query, mask_text, files_wanted, folders_wanted);
    // The count does not depend on the order: the set bits (of the chosen
    // station's records), counted in record order.
    int64_t total = 0;
    if (station < 0) {
        for (const uint64_t word : *bits) total += std::popcount(word);
    } else {
        const size_t records = station_of_.size();
        for (size_t r = 0; r < records; ++r) {
            if (station_of_[r] == station && Has(*bits, static_cast<uint32_t>(r))) ++total;
        }
    }
    page->count = total;
    // The order is walked only as far as the page's last row.
    OrderWalk order = OrderOf(index, ascending);
    const int64_t last = n > 0 ? std::min(first + n, total) : first;
    int64_t count = 0;
    for (uint32_t record = 0; count < last && order.Next(&record);) {
        if (!Has(*bits, record)) continue;
        if (station >= 0 && station_of_[record] != station) continue;
        if (count >= first) page->offsets.push_back(OffsetOf(record));
        ++count;
    }
    return true;
}

// ---- one accelerator per live database generation ---------------------------------

namespace {

struct Registry;
void StartBackgroundBuild(Registry& registry, const std::string& folder, uint64_t generation);

struct Registry {
    Registry()
        : subscription(ObserveDatabaseGenerations(
              [this](uint64_t, const std::string& committed) { Forget(&committed); })),
          preparation(PrepareDatabaseGenerations(
              [this](const std::string& committing, FileDatabase& pending) { Prepare(committing, pending); })) {}

    std::mutex mutex;
    std::condition_variable build_done;
    uint64_t generation = 0;  // of the live databases; a commit moves it on
    std::string folder;       // the database `accelerator` (or a failed build) belongs to
    uint64_t built_generation = 0;
    bool tried = false;       // a build of folder / built_generation ended
    std::shared_ptr<const SearchAccelerator> accelerator;
    bool building = false;
    // The accelerator of the files a commit of `prepared_folder` is about to
    // make live, built while the searches still use `accelerator`.
    std::string prepared_folder;
    std::shared_ptr<const SearchAccelerator> prepared;
    std::function<void()> prepare_hook;  // test seam
    std::atomic<bool> preparing{false};  // a commit builds its files' accelerator
    std::atomic<int64_t> memory_limit{SearchAccelerator::kDefaultMemoryLimit};
    std::atomic<bool> stopping{false};
    platform::Thread builder;  // the last background build
    // A new generation went live: the accelerator is forgotten (or replaced
    // by the prepared one); a commit is about to: the next is prepared. Made
    // last, removed first.
    GenerationSubscription subscription;
    GenerationSubscription preparation;

    ~Registry() {
        stopping = true;
        builder.Join();
    }

    // On the committing thread, before the new files of `committing` go
    // live: builds their accelerator beside the one in use, when this is
    // the database the searches use (or none is known yet) and the two fit
    // in the memory limit together. The commit publishes it (Forget).
    void Prepare(const std::string& committing, FileDatabase& pending) {
        int64_t room = 0;
        std::function<void()> hook;
        {
            std::unique_lock<std::mutex> lock(mutex);
            prepared.reset();
            prepared_folder.clear();
            if (stopping || (!folder.empty() && folder != committing)) return;
            // A build of the live generation still in progress gives up (it
            // polls `preparing`), so that no third index is made beside the
            // two; no other starts until this one has ended.
            preparing = true;
            build_done.wait(lock, [this] { return !building; });
            room = memory_limit.load() - (accelerator ? accelerator->MemoryBytes() : 0);
            hook = prepare_hook;
        }
        std::shared_ptr<const SearchAccelerator> built;
        if (room > 0) {
            if (hook) hook();
            const SearchAccelerator::GiveUp give_up = [this] { return stopping.load(); };
            built.reset(SearchAccelerator::Build(pending, room, give_up).release());
        }
        std::lock_guard<std::mutex> lock(mutex);
        preparing = false;
        if (built && !stopping) {
            prepared_folder = committing;
            prepared = std::move(built);
        }
    }

    // Moves on to the next generation: the accelerator and a build in
    // progress no longer count. A commit of `committed` that prepared its
    // accelerator puts that one in place at once. Otherwise a commit of the
    // database the accelerator was built from (null: that database) starts
    // the build of its next one; a commit of another folder only forgets.
    void Forget(const std::string* committed) {
        std::shared_ptr<const SearchAccelerator> old;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++generation;
            tried = false;
            old = std::move(accelerator);
            if (prepared && committed && *committed == prepared_folder) {
                folder = *committed;
                built_generation = generation;
                tried = true;
                accelerator = std::move(prepared);
                build_done.notify_all();
            } else if (!folder.empty() && (!committed || *committed == folder) && !building && !stopping &&
                       memory_limit.load() > 0) {
                // Built at once (its thread reads once the commit has
                // ended), not at the first search after it.
                building = true;
                StartBackgroundBuild(*this, folder, generation);
            }
            prepared.reset();
            prepared_folder.clear();
        }
        // Searches still using the old one keep it until they end.
    }
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// With the registry locked: the accelerator of `folder`'s current
// generation when its build has ended.
bool Ready(Registry& registry, const std::string& folder, std::shared_ptr<const SearchAccelerator>* out) {
    if (!registry.tried || registry.folder != folder || registry.built_generation != registry.generation) {
        return false;
    }
    *out = registry.accelerator;
    return true;
}

// Builds for `db` (the caller holds a read and the registry's building
// mark) and records the result for `generation` unless a commit came in
// between or the build was given up.
std::shared_ptr<const SearchAccelerator> BuildAndKeep(Registry& registry, FileDatabase& db, uint64_t generation) {
    std::atomic<bool> gave_up{false};  // polled by both threads of the build
    const SearchAccelerator::GiveUp give_up = [&registry, &gave_up] {
        if (registry.stopping.load() || registry.preparing.load() || FileDatabase::CommitWaitingForReaders())
            gave_up = true;
        return gave_up.load();
    };
    std::shared_ptr<const SearchAccelerator> built(
        SearchAccelerator::Build(db, registry.memory_limit.load(), give_up).release());
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (!gave_up && registry.generation == generation) {
        registry.folder = db.Folder();
        registry.built_generation = generation;
        registry.tried = true;
        registry.accelerator = built;
    }
    registry.building = false;
    registry.build_done.notify_all();
    return built;
}

// With the registry locked and its building mark set: builds the
// accelerator of `folder`'s `generation` on the registry's thread. The
// thread holds a read of its own while it builds; it gives up when a commit
// waits for the readers.
void StartBackgroundBuild(Registry& registry, const std::string& folder, uint64_t generation) {
    registry.builder.Join();
    const bool started = registry.builder.Start([&registry, folder, generation] {
        FileDatabase::BeginRead();
        {
            FileDatabase own(folder);
            bool same = false;
            if (own.OpenForSearch()) {
                std::lock_guard<std::mutex> check(registry.mutex);
                same = registry.generation == generation;
            }
            if (same) {
                BuildAndKeep(registry, own, generation);
            } else {
                std::lock_guard<std::mutex> done(registry.mutex);
                registry.building = false;
                registry.build_done.notify_all();
            }
        }
        FileDatabase::EndRead();
    });
    if (!started) {
        registry.building = false;
        registry.build_done.notify_all();
    }
}

}  // namespace

std::shared_ptr<const SearchAccelerator> AcceleratorFor(FileDatabase& db) {
    Registry& registry = TheRegistry();
    std::unique_lock<std::mutex> lock(registry.mutex);
    std::shared_ptr<const SearchAccelerator> ready;
    if (Ready(registry, db.Folder(), &ready)) return ready;
    if (registry.building) {
        // Not waited for: that build may wait for a commit that waits for
        // the caller's read. This one is the caller's alone.
        lock.unlock();
        return std::shared_ptr<const SearchAccelerator>(
            SearchAccelerator::Build(db, registry.memory_limit.load()).release());
    }
    registry.building = true;
    const uint64_t generation = registry.generation;
    lock.unlock();
    return BuildAndKeep(registry, db, generation);
}

std::shared_ptr<const SearchAccelerator> ReadyAccelerator(FileDatabase& db) {
    Registry& registry = TheRegistry();
    std::unique_lock<std::mutex> lock(registry.mutex);
    std::shared_ptr<const SearchAccelerator> ready;
    if (Ready(registry, db.Folder(), &ready) || registry.building || registry.stopping || registry.preparing)
        return ready;
    registry.building = true;
    const uint64_t generation = registry.generation;
    const int64_t size = db.FileFile().Size();
    if (size >= 0 && size / kRecordBytes <= kInlineAcceleratorRecords) {
        lock.unlock();
        return BuildAndKeep(registry, db, generation);
    }
    StartBackgroundBuild(registry, db.Folder(), generation);
    return nullptr;
}

std::shared_ptr<const SearchAccelerator> BuiltAccelerator(const std::string& folder) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::shared_ptr<const SearchAccelerator> ready;
    Ready(registry, folder, &ready);
    return ready;
}

std::shared_ptr<const SearchAccelerator> AcceleratorSoon(FileDatabase& db, uint32_t wait_ms) {
    std::shared_ptr<const SearchAccelerator> ready = ReadyAccelerator(db);
    if (ready) return ready;
    Registry& registry = TheRegistry();
    std::unique_lock<std::mutex> lock(registry.mutex);
    // A build of this generation in progress (a commit started it): waited
    // for a while, since it is sooner done than many searches walking the
    // files beside it. It gives up when a commit waits for the readers, the
    // caller among them.
    const uint64_t generation = registry.generation;
    registry.build_done.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] {
        return !registry.building || registry.generation != generation;
    });
    Ready(registry, db.Folder(), &ready);
    return ready;
}

void WaitForSearchAcceleratorBuild() {
    Registry& registry = TheRegistry();
    std::unique_lock<std::mutex> lock(registry.mutex);
    registry.build_done.wait(lock, [&registry] { return !registry.building; });
}

void StopSearchAcceleratorBuild() {
    Registry& registry = TheRegistry();
    registry.stopping = true;
    WaitForSearchAcceleratorBuild();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.builder.Join();
    registry.stopping = false;
}

void SetSearchAcceleratorMemoryLimit(int64_t bytes) { TheRegistry().memory_limit = bytes; }

void SetSearchIndexPrepareHookForTesting(std::function<void()> hook) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.prepare_hook = std::move(hook);
}

int64_t SearchIndexMemoryLimit(int configured_mib, uint64_t physical_bytes) {
    constexpr int64_t kMiB = int64_t{1} << 20;
    if (configured_mib > 0) return configured_mib * kMiB;
    return std::max<int64_t>(256 * kMiB, static_cast<int64_t>(physical_bytes / 4));
}

void DropSearchAccelerators() { TheRegistry().Forget(nullptr); }

}  // namespace tovak
