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

// The distinct file names, each once: NUL-terminated in chunks of bytes, found
// again through an open-addressing table of (hash, id).
struct IndexSort::Names {
    static constexpr size_t kChunkBytes = size_t{16} << 20;
    std::vector<std::unique_ptr<char[]>> chunks;
    size_t used = kChunkBytes;       // in the last chunk
    std::vector<const char*> texts;  // by id
    std::vector<uint32_t> lengths;
    std::vector<uint64_t> table;  // hash high half << 32 | id + 1; 0 free
    size_t mask = 0;

    const char* Store(std::string_view text) {
        if (used + text.size() + 1 > kChunkBytes) {
            chunks.push_back(std::unique_ptr<char[]>(new char[kChunkBytes]));
            used = 0;
        }
        char* at = chunks.back().get() + used;
        std::memcpy(at, text.data(), text.size());
        at[text.size()] = '\0';
        used += text.size() + 1;
        return at;
    }

    void Grow() {
        std::vector<uint64_t> old;
        old.swap(table);
        table.assign(old.empty() ? 1024 : old.size() * 2, 0);
        mask = table.size() - 1;
        for (uint64_t entry : old) {
            if (entry == 0) continue;
            const uint32_t id = static_cast<uint32_t>(entry) - 1;
            size_t slot = std::hash<std::string_view>()(std::string_view(texts[id], lengths[id])) & mask;
            while (table[slot] != 0) slot = (slot + 1) & mask;
            table[slot] = entry;
        }
    }

    uint32_t Intern(std::string_view text) {
        if ((texts.size() + 1) * 2 > table.size()) Grow();
        const size_t hash = std::hash<std::string_view>()(text);
        const uint64_t tag = static_cast<uint64_t>(hash >> 32) << 32;
        for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const uint64_t entry = table[slot];
            if (entry == 0) {
                const uint32_t id = static_cast<uint32_t>(texts.size());
                texts.push_back(Store(text));
                lengths.push_back(static_cast<uint32_t>(text.size()));
                table[slot] = tag | (static_cast<uint64_t>(id) + 1);
                return id;
            }
            if ((entry & 0xffffffff00000000ull) != tag) continue;
            const uint32_t id = static_cast<uint32_t>(entry) - 1;
            if (lengths[id] == text.size() && std::memcmp(texts[id], text.data(), text.size()) == 0) return id;
        }
    }

    std::string_view Text(uint32_t id) const { return std::string_view(texts[id], lengths[id]); }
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
        name_ids_->Push(names_->Intern(KeyText(name)));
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
        case IndexKind::kFile: return static_cast<int64_t>(name_ids_ ? name_ids_->size : 0);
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
// by the rank of their name, which keeps equal names in record order.
bool IndexSort::WriteNames(BTreeIndex& index) {
    const uint32_t distinct = static_cast<uint32_t>(names_->texts.size());
    const size_t records = name_ids_->size;
    std::vector<uint32_t> placed;
    {
        std::vector<uint64_t>().swap(names_->table);
        std::vector<uint32_t> by_name(distinct);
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
        // start[r]: the first place of the records of the name of rank r.
        std::vector<uint32_t> rank(distinct);
        for (uint32_t r = 0; r < distinct; ++r) rank[by_name[r]] = r;
        std::vector<uint32_t>().swap(by_name);
        std::vector<uint32_t> start(static_cast<size_t>(distinct) + 1, 0);
        for (size_t n = 0; n < records; ++n) ++start[rank[(*name_ids_)[n]] + 1];
        for (uint32_t r = 0; r < distinct; ++r) start[r + 1] += start[r];
        placed.resize(records);
        for (size_t n = 0; n < records; ++n) placed[start[rank[(*name_ids_)[n]]]++] = static_cast<uint32_t>(n);
    }
    size_t i = 0;
    const bool ok = index.WriteSorted(static_cast<int64_t>(records), [&](uint8_t* key) {
        const uint32_t record = placed[i++];
        EncodeText(names_->Text((*name_ids_)[record]), key);
        return RecordOffset(record);
    });
    names_.reset();
    name_ids_.reset();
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
