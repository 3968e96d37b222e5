// The B-tree index files of the file database.
//
// Each index file orders the records of station.dat or file.dat by one key:
// a disk-resident B-tree of minimum degree 5 (at most 9 entries and 10
// children per block) whose entries map a key to the byte offset of a record.
// An index is written only while a scan rebuilds the database (write mode,
// "<name>.tmp") and only walked by searches afterwards (read mode,
// "<name>.ind"); searches never look a key up, they walk the whole tree in key
// order, ascending or descending.
//
// File layout (little-endian): 8 bytes header = offset of the root block,
// then fixed-size blocks appended one after the other, identified by offset:
//   0  count (4, unsigned, 0..9)     4  leaf flag (4; 1 leaf, 0 inner)
//   8  ten children (8 each, signed block offsets)
//   88 nine entries: key (260 bytes text / 8 bytes time or size), value (8)
// Text blocks are 2500 bytes, time and size blocks 232 bytes. Unused entries
// hold an empty key and the value -1; unused children hold -1.
//
// Writing, two ways. A rebuild by default hands each index its entries in
// key order and WriteSorted writes the whole tree at once (packed bottom-up;
// database/index_sort.h sorts the keys). By insertion instead (Insert):
// with memory views on (the default), the tree grows in
// memory in compact nodes and its blocks are written in large writes when the
// header is written (about 190 MB per million items of a rebuild's four record
// indexes, dropped when the index is closed); without them every insertion
// reads and writes its blocks through the file handle, helped by the node cache
// below. Both make the same file byte for byte.
//
// Equal keys: a new key goes after the equal keys of the block it lands in
// (upper-bound position), and a key equal to the entry that a split moves up
// stays in the left half. Walks return equal keys in the order the tree holds
// them, which is mostly the order of insertion; a tree written whole walks
// them exactly in the order given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovak {

// The seven indexes in the order the database holds them; the number is the
// index number of the search walks.
enum class IndexKind : int {
    kStation = 0,     // istation: station name -> StationRecord offset
    kScanTime = 1,    // iscantime: station scanTime -> StationRecord offset
    kFolder = 2,      // ifolder: folder -> first FileRecord of a run with that folder
    kFile = 3,        // ifile: file name -> FileRecord offset
    kSize = 4,        // isize: size -> FileRecord offset
    kCreateTime = 5,  // icreatetime: creation time -> FileRecord offset
    kWriteTime = 6,   // iwritetime: last write time -> FileRecord offset
};
constexpr int kIndexCount = 7;

enum class KeyType { kText, kTime, kSize };

// "istation", "iscantime", "ifolder", "ifile", "isize", "icreatetime", "iwritetime".
const char* IndexFileName(IndexKind kind);
KeyType KeyTypeOf(IndexKind kind);

// Block sizes and the tree's limits.
constexpr size_t kTextKeyBytes = 260;
constexpr size_t kNumberKeyBytes = 8;
constexpr size_t kTextBlockSize = 2500;
constexpr size_t kNumberBlockSize = 232;
constexpr int kMaxEntries = 9;
constexpr int kMaxChildren = 10;
size_t BlockSizeOf(KeyType type);

// Node sizes that the write-mode cache capacity is counted in: a cache of one
// megabyte holds 436 text nodes or 7710 time or size nodes.
constexpr size_t kTextCacheNodeSize = 2404;
constexpr size_t kNumberCacheNodeSize = 136;
size_t CacheCapacityNodes(KeyType type, int megabytes);

// Test seam: whether the database files are worked on through memory views
// (index files being built, and all files a search reads). Without them every
// access goes through the file handles; the files and the walks are the same
// either way. On by default; set it while no database is open.
void SetMemoryViewsForTesting(bool enabled);
bool MemoryViewsEnabled();

// The three key types share one interface: a type, an order ("less") and a
// fixed-size encoding.
class IndexKey {
public:
    virtual ~IndexKey() = default;
    virtual KeyType Type() const = 0;
};

// A NUL-terminated UTF-8 string of at most 259 bytes (longer text is cut),
// ordered byte by byte as unsigned values; a prefix sorts first, so every
// uppercase ASCII letter sorts before every lowercase one.
class TextKey final : public IndexKey {
public:
    static constexpr size_t kBytes = kTextKeyBytes;
    TextKey();
    explicit TextKey(std::string_view text);
    KeyType Type() const override { return KeyType::kText; }
    std::string_view Text() const;
    bool Less(const TextKey& other) const;
    // Less(the key encoded at `encoded`), without decoding it.
    bool LessThanEncoded(const uint8_t* encoded) const;
    void Encode(uint8_t* out) const;
    void Decode(const uint8_t* in);

private:
    char text_[kBytes];
};

// A FILETIME, ordered as an unsigned 64-bit number.
class TimeKey final : public IndexKey {
public:
    static constexpr size_t kBytes = kNumberKeyBytes;
    explicit TimeKey(uint64_t value = 0) : value_(value) {}
    KeyType Type() const override { return KeyType::kTime; }
    uint64_t Value() const { return value_; }
    bool Less(const TimeKey& other) const { return value_ < other.value_; }
    bool LessThanEncoded(const uint8_t* encoded) const;
    void Encode(uint8_t* out) const;
    void Decode(const uint8_t* in);

private:
    uint64_t value_;
};

// A file size, ordered as a signed 64-bit number.
class SizeKey final : public IndexKey {
public:
    static constexpr size_t kBytes = kNumberKeyBytes;
    explicit SizeKey(int64_t value = 0) : value_(value) {}
    KeyType Type() const override { return KeyType::kSize; }
    int64_t Value() const { return value_; }
    bool Less(const SizeKey& other) const { return value_ < other.value_; }
    bool LessThanEncoded(const uint8_t* encoded) const;
    void Encode(uint8_t* out) const;
    void Decode(const uint8_t* in);

private:
    int64_t value_;
};

// The state of one walk: a copy of every block on the path from the root to
// the current leaf, each with the position of the next entry to visit in it.
// Owned by the walk's caller; one stack serves one walk at a time and may be
// reused for the next.
class TraversalStack {
public:
    TraversalStack() = default;
    void Clear();
    bool Finished() const { return finished_; }
    bool Ascending() const { return ascending_; }
    size_t Depth() const { return depth_; }

private:
    friend class BTreeIndex;
    struct Element {
        // The block: its bytes in the index file's memory view when the file
        // is mapped (the view does not change while it is read), else a copy
        // held in `copy`.
        const uint8_t* data = nullptr;
        std::vector<uint8_t> copy;
        int position = 0;
    };
    std::vector<Element> elements_;
    size_t depth_ = 0;
    size_t block_size_ = 0;
    bool ascending_ = true;
    bool finished_ = true;
};

// One index file.
class BTreeIndex {
public:
    enum class Mode { kRead, kWrite };

    struct Options {
        Mode mode = Mode::kRead;
        // Write mode through the file handle (memory views off): node cache
        // of this many megabytes (0 or negative: none). A tree held in memory
        // needs none.
        int cache_megabytes = 0;
        // Write mode: when above 0, the cache capacity in nodes instead
        // (benchmarks and tests of the eviction rule).
        size_t cache_nodes = 0;
        // Read mode: the file a rebuild wrote and has not yet committed
        // ("<path_prefix>.tmp"), read as the live one is.
        bool pending = false;
    };

    // An index with no file (not usable).
    BTreeIndex();
    // Write mode: creates "<path_prefix>.tmp" (truncating a leftover), writes
    // the header 0 and an empty root leaf at offset 8. Read mode: opens
    // "<path_prefix>.ind" (".tmp" when pending) read-only. Failures are
    // logged; the index is then not usable (IsOpen() false) and its walks
    // find nothing.
    BTreeIndex(KeyType type, const std::string& path_prefix, const Options& options);
    ~BTreeIndex();
    BTreeIndex(const BTreeIndex&) = delete;
    BTreeIndex& operator=(const BTreeIndex&) = delete;

    KeyType Type() const { return type_; }
    bool IsOpen() const;
    const std::string& PathPrefix() const { return prefix_; }
    // The file this index works on: prefix + ".tmp" (write) or ".ind" (read).
    std::string FilePath() const;

    // Write mode: adds one entry; false on a file error (logged and copied to
    // LastDatabaseError) or when the key's type is not the index's.
    bool Insert(const IndexKey& key, int64_t value);
    // Write mode, instead of Insert on a fresh index: writes the whole tree
    // at once from `count` entries given in key order. `next` is called
    // `count` times, in walk order; each call writes the encoded key of the
    // next entry (kTextKeyBytes or kNumberKeyBytes bytes, as Encode does) to
    // `key` and returns its value. The tree is packed bottom-up (every leaf
    // at the same depth, every block but the root holding 4 to 9 entries,
    // blocks written after their children), so an ascending walk returns the
    // entries exactly in the order given. The root offset is then held in
    // memory as after insertions; WriteHeader records it. False on a file
    // error (logged, copied to LastDatabaseError) or when the index already
    // holds entries.
    using SortedEntry = std::function<int64_t(uint8_t* key)>;
    bool WriteSorted(int64_t count, const SortedEntry& next);
    // Write mode: writes the blocks of a tree held in memory, then the
    // in-memory root offset into the header.
    bool WriteHeader();
    // The in-memory root offset (-1 when the empty root could not be written).
    int64_t RootOffset() const;
    // Pushes the file's data to the disk (before a commit).
    bool Sync();
    // Closes the file; the cache is released.
    void Close();

    // Read mode walks in key order. First starts a walk in the given
    // direction and gives the value of its first entry; Next gives the value
    // of the following entry. Both return false at the end of the walk and on
    // a reading error (logged, copied to LastDatabaseError), which ends it.
    bool First(TraversalStack& stack, bool ascending, int64_t* value);
    bool Next(TraversalStack& stack, int64_t* value);

    // Write-mode cache figures (0 without a cache).
    size_t CacheCapacity() const;
    size_t CachedNodes() const;

    class Impl;

private:
    bool ReadBlockForWalk(int64_t offset, TraversalStack::Element* element);
    bool Descend(TraversalStack& stack, int64_t offset, bool first, int64_t* value);

    KeyType type_ = KeyType::kText;
    Mode mode_ = Mode::kRead;
    bool pending_ = false;
    std::string prefix_;
    std::unique_ptr<Impl> impl_;  // the file, the write path and its cache
};

}  // namespace tovak
