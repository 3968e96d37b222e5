#include "database/index_sort.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "database/database_error.h"
#include "database/little_endian.h"
#include "database/records.h"
#include "platform/error.h"

namespace tovak {

namespace {

// A key's text as the index holds it: at most 259 bytes.
std::string_view KeyText(std::string_view text) {
    return text.substr(0, std::min(text.size(), kTextKeyBytes - 1));
}

void EncodeText(std::string_view text, uint8_t* out) {
    std::memcpy(out, text.data(), text.size());
    std::memset(out + text.size(), 0, kTextKeyBytes - text.size());
}

// Text order of the index (byte by byte as unsigned values, a prefix first);
// std::string_view compares with char_traits<char>, which is that order.
bool TextLess(std::string_view a, std::string_view b) { return a < b; }

int64_t RecordOffset(uint32_t record) { return static_cast<int64_t>(record) * static_cast<int64_t>(kFileRecordSize); }

}  // namespace

// An array that grows in fixed chunks: no copy and no doubling of its
// memory as it grows.
template <class T>
struct IndexSort::Chunked {
    static constexpr size_t kShift = 16;
    static constexpr size_t kChunk = size_t{1} << kShift;
    std::vector<std::unique_ptr<T[]>> chunks;
    size_t size = 0;

    void Push(T value) {
        if ((size & (kChunk - 1)) == 0) chunks.push_back(std::unique_ptr<T[]>(new T[kChunk]));
        chunks.back()[size & (kChunk - 1)] = value;
        ++size;
    }
    T operator[](size_t i) const { return chunks[i >> kShift][i & (kChunk - 1)]; }
};

// The distinct file names, each once, found again through an open-addressing
// table. A name lies in chunks of bytes as its id (4 bytes), its length (2)
// and its text with a terminator; a table entry is 24 bits of the name's hash
// and the place of the name plus one (0: free). Names are looked up in
// batches: the table entries and then the names they point at are fetched
// ahead of the look-ups, which are made one after the other as they arrive.
struct IndexSort::Names {
    static constexpr int kPlaceBits = 40;
    static constexpr uint64_t kChunkBytes = uint64_t{1} << 24;
    static constexpr size_t kHeader = 6;
    static constexpr size_t kBatch = 32;
    std::vector<std::unique_ptr<uint8_t[]>> chunks;
    uint64_t used = kChunkBytes;    // in the last chunk
    std::vector<uint64_t> places;   // by id
    std::vector<uint64_t> table;
    size_t mask = 0;
    // The batch of names not looked up yet, in arrival order.
    uint8_t pending[kBatch][kTextKeyBytes];
    uint16_t pending_length[kBatch];
    size_t pending_count = 0;

    const uint8_t* At(uint64_t place) const { return chunks[place >> 24].get() + (place & (kChunkBytes - 1)); }
    std::string_view Text(uint32_t id) const {
        const uint8_t* at = At(places[id]);
        return std::string_view(reinterpret_cast<const char*>(at + kHeader), le::GetU16(at + 4));
    }
    static size_t Hash(std::string_view text) { return std::hash<std::string_view>()(text); }
    static uint64_t Entry(size_t hash, uint64_t place) {
        return (static_cast<uint64_t>(hash) >> kPlaceBits << kPlaceBits) | (place + 1);
    }

    uint64_t Store(uint32_t id, std::string_view text) {
        if (used + kHeader + text.size() + 1 > kChunkBytes) {
            chunks.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[kChunkBytes]));
            used = 0;
        }
        const uint64_t place = (static_cast<uint64_t>(chunks.size() - 1) << 24) | used;
        uint8_t* at = chunks.back().get() + used;
        le::PutU32(at, id);
        le::PutU16(at + 4, static_cast<uint16_t>(text.size()));
        std::memcpy(at + kHeader, text.data(), text.size());
        at[kHeader + text.size()] = 0;
        used += kHeader + text.size() + 1;
        return place;
    }

    // Doubles the table; the names are hashed again in id order, which
    // reads the chunks front to back.
    void Grow() {
        table.assign(table.empty() ? 1024 : table.size() * 2, 0);
        mask = table.size() - 1;
        for (uint32_t id = 0; id < places.size(); ++id) {
            const size_t hash = Hash(Text(id));
            size_t slot = hash & mask;
            while (table[slot] != 0) slot = (slot + 1) & mask;
            table[slot] = Entry(hash, places[id]);
        }
    }

    uint32_t Intern(std::string_view text, size_t hash) {
        const uint64_t tag = static_cast<uint64_t>(hash) >> kPlaceBits << kPlaceBits;
        for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const uint64_t entry = table[slot];
            if (entry == 0) {
                const uint32_t id = static_cast<uint32_t>(places.size());
                const uint64_t place = Store(id, text);
                places.push_back(place);
                table[slot] = Entry(hash, place);
                return id;
            }
            if ((entry >> kPlaceBits << kPlaceBits) != tag) continue;
            const uint8_t* at = At((entry & ((uint64_t{1} << kPlaceBits) - 1)) - 1);
            if (le::GetU16(at + 4) == text.size() && std::memcmp(at + kHeader, text.data(), text.size()) == 0)
                return le::GetU32(at);
        }
    }

    // Takes one name; true when the batch is full and must be looked up.
    bool Add(std::string_view text) {
        std::memcpy(pending[pending_count], text.data(), text.size());
        pending_length[pending_count] = static_cast<uint16_t>(text.size());
        return ++pending_count == kBatch;
    }

    // Looks the batch up in arrival order and hands each name's id to `take`.
    template <class Take>
    void Resolve(Take take) {
        while ((places.size() + pending_count + 1) * 2 > table.size()) Grow();
        size_t hashes[kBatch];
        for (size_t k = 0; k < pending_count; ++k) {
            hashes[k] = Hash(PendingText(k));
            __builtin_prefetch(&table[hashes[k] & mask]);
        }
        for (size_t k = 0; k < pending_count; ++k) {
            const uint64_t entry = table[hashes[k] & mask];
            if (entry != 0) __builtin_prefetch(At((entry & ((uint64_t{1} << kPlaceBits) - 1)) - 1));
        }
        for (size_t k = 0; k < pending_count; ++k) take(Intern(PendingText(k), hashes[k]));
        pending_count = 0;
    }

    std::string_view PendingText(size_t k) const {
        return std::string_view(reinterpret_cast<const char*>(pending[k]), pending_length[k]);
    }
};

IndexSort::IndexSort()
    : names_(std::make_unique<Names>()),
      name_ids_(std::make_unique<Chunked<uint32_t>>()),
      sizes_(std::make_unique<Chunked<uint64_t>>()),
      created_(std::make_unique<Chunked<uint64_t>>()),
      written_(std::make_unique<Chunked<uint64_t>>()) {}

IndexSort::~IndexSort() = default;

bool IndexSort::OutOfMemory() {
    if (!failed_)
        ReportDatabaseError("Error allocate node in index file: " + IoErrorText(platform::kErrorNotEnoughMemory), true);
    failed_ = true;
    return false;
}

bool IndexSort::AddStation(std::string_view name, uint64_t scan_time, int64_t station_offset) {
    if (failed_) return false;
    try {
        stations_.emplace_back(std::string(KeyText(name)), station_offset);
        scan_times_.emplace_back(scan_time, station_offset);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    return true;
}

bool IndexSort::AddFolderRun(std::string_view folder, int64_t first_record_offset) {
    if (failed_) return false;
    try {
        folders_.emplace_back(std::string(KeyText(folder)), first_record_offset);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    return true;
}

bool IndexSort::AddRecord(std::string_view name, int64_t size, uint64_t creation_time, uint64_t write_time) {
    if (failed_) return false;
    if (records_ >= int64_t{UINT32_MAX}) return OutOfMemory();
    try {
        if (names_->Add(KeyText(name))) names_->Resolve([this](uint32_t id) { name_ids_->Push(id); });
        sizes_->Push(static_cast<uint64_t>(size));
        created_->Push(creation_time);
        written_->Push(write_time);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    ++records_;
    return true;
}

int64_t IndexSort::Entries(IndexKind kind) const {
    switch (kind) {
        case IndexKind::kStation: return static_cast<int64_t>(stations_.size());
        case IndexKind::kScanTime: return static_cast<int64_t>(scan_times_.size());
        case IndexKind::kFolder: return static_cast<int64_t>(folders_.size());
        case IndexKind::kFile:
            return static_cast<int64_t>(name_ids_ ? name_ids_->size + names_->pending_count : 0);
        case IndexKind::kSize: return static_cast<int64_t>(sizes_ ? sizes_->size : 0);
        case IndexKind::kCreateTime: return static_cast<int64_t>(created_ ? created_->size : 0);
        case IndexKind::kWriteTime: break;
    }
    return static_cast<int64_t>(written_ ? written_->size : 0);
}

bool IndexSort::WriteTexts(BTreeIndex& index, std::vector<std::pair<std::string, int64_t>>* entries) {
    std::stable_sort(entries->begin(), entries->end(),
                     [](const auto& a, const auto& b) { return TextLess(a.first, b.first); });
    size_t i = 0;
    const bool ok = index.WriteSorted(static_cast<int64_t>(entries->size()), [&](uint8_t* key) {
        const auto& entry = (*entries)[i++];
        EncodeText(entry.first, key);
        return entry.second;
    });
    std::vector<std::pair<std::string, int64_t>>().swap(*entries);
    return ok;
}

// The names: the distinct names sorted once, then the records counted out
// by the rank of their name, which keeps equal names in record order. The
// tree is then written rank after rank, each name's text read once.
bool IndexSort::WriteNames(BTreeIndex& index) {
    names_->Resolve([this](uint32_t id) { name_ids_->Push(id); });
    const uint32_t distinct = static_cast<uint32_t>(names_->places.size());
    const size_t records = name_ids_->size;
    std::vector<uint32_t> by_name(distinct);  // the ids in name order
    std::vector<uint32_t> end;                // end[r]: after the records of rank r
    std::vector<uint32_t> placed;             // the records in name order
    {
        std::vector<uint64_t>().swap(names_->table);
        for (uint32_t id = 0; id < distinct; ++id) by_name[id] = id;
        // The first eight bytes as one number decide most comparisons.
        std::vector<uint64_t> head(distinct);
        for (uint32_t id = 0; id < distinct; ++id) {
            uint8_t bytes[8] = {};
            std::string_view text = names_->Text(id);
            std::memcpy(bytes, text.data(), std::min<size_t>(8, text.size()));
            uint64_t v = 0;
            for (uint8_t b : bytes) v = (v << 8) | b;
            head[id] = v;
        }
        const Names& names = *names_;
        std::sort(by_name.begin(), by_name.end(), [&](uint32_t a, uint32_t b) {
            if (head[a] != head[b]) return head[a] < head[b];
            return TextLess(names.Text(a), names.Text(b));
        });
        std::vector<uint64_t>().swap(head);
        std::vector<uint32_t> rank(distinct);
        for (uint32_t r = 0; r < distinct; ++r) rank[by_name[r]] = r;
        // end[r] starts as the first place of rank r and ends past its last.
        end.assign(static_cast<size_t>(distinct) + 1, 0);
        for (size_t n = 0; n < records; ++n) ++end[rank[(*name_ids_)[n]] + 1];
        for (uint32_t r = 0; r < distinct; ++r) end[r + 1] += end[r];
        placed.resize(records);
        for (size_t n = 0; n < records; ++n) placed[end[rank[(*name_ids_)[n]]]++] = static_cast<uint32_t>(n);
    }
    name_ids_.reset();
    size_t i = 0;
    uint32_t r = 0;
    const bool ok = index.WriteSorted(static_cast<int64_t>(records), [&](uint8_t* key) {
        while (i >= end[r]) ++r;
        EncodeText(names_->Text(by_name[r]), key);
        return RecordOffset(placed[i++]);
    });
    names_.reset();
    return ok;
}

// A stable radix sort of (key, record) by key, eight bits a pass, the passes
// over a byte that every key shares left out. An entry is 12 bytes: the key's
// two halves and the record number.
bool IndexSort::WriteNumbers(BTreeIndex& index, Chunked<uint64_t>* keys, bool is_signed) {
    struct Entry {
        uint32_t low, high;  // the key as an unsigned number in the index's order
        uint32_t record;
        uint64_t Key() const { return static_cast<uint64_t>(high) << 32 | low; }
    };
    static_assert(sizeof(Entry) == 12);
    const size_t n = keys->size;
    const uint64_t flip = is_signed ? 0x8000000000000000ull : 0;
    std::vector<Entry> a(n);
    size_t counts[8][256] = {};
    for (size_t i = 0; i < n; ++i) {
        const uint64_t key = (*keys)[i] ^ flip;
        a[i] = Entry{static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(i)};
        for (int d = 0; d < 8; ++d) ++counts[d][(key >> (8 * d)) & 0xff];
    }
    keys->chunks.clear();
    keys->chunks.shrink_to_fit();
    std::vector<Entry> b(n);
    for (int d = 0; d < 8; ++d) {
        size_t* count = counts[d];
        if (n == 0 || count[(a[0].Key() >> (8 * d)) & 0xff] == n) continue;  // one value in this byte
        size_t place = 0;
        for (int v = 0; v < 256; ++v) {
            const size_t c = count[v];
            count[v] = place;
            place += c;
        }
        for (size_t i = 0; i < n; ++i) b[count[(a[i].Key() >> (8 * d)) & 0xff]++] = a[i];
        a.swap(b);
    }
    std::vector<Entry>().swap(b);
    size_t i = 0;
    return index.WriteSorted(static_cast<int64_t>(n), [&](uint8_t* key) {
        const Entry& entry = a[i++];
        le::PutU64(key, entry.Key() ^ flip);
        return RecordOffset(entry.record);
    });
}

bool IndexSort::WriteAll(BTreeIndex* const indexes[kIndexCount]) {
    if (failed_) return false;
    auto at = [&](IndexKind kind) -> BTreeIndex& { return *indexes[static_cast<int>(kind)]; };
    try {
        bool ok = WriteTexts(at(IndexKind::kStation), &stations_);
        if (ok) {
            std::stable_sort(scan_times_.begin(), scan_times_.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; });
            size_t i = 0;
            ok = at(IndexKind::kScanTime).WriteSorted(static_cast<int64_t>(scan_times_.size()), [&](uint8_t* key) {
                le::PutU64(key, scan_times_[i].first);
                return scan_times_[i++].second;
            });
        }
        ok = ok && WriteTexts(at(IndexKind::kFolder), &folders_);
        ok = ok && WriteNames(at(IndexKind::kFile));
        ok = ok && WriteNumbers(at(IndexKind::kSize), sizes_.get(), true);
        ok = ok && WriteNumbers(at(IndexKind::kCreateTime), created_.get(), false);
        ok = ok && WriteNumbers(at(IndexKind::kWriteTime), written_.get(), false);
        return ok;
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
}

}  // namespace tovak
