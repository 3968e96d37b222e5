#include "database/btree_index.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>

#include "base/text_helpers.h"
#include "database/database_error.h"
#include "database/index_cache.h"
#include "database/little_endian.h"
#include "platform/error.h"
#include "platform/file.h"

namespace tovak {

namespace {

constexpr int64_t kHeaderSize = 8;
constexpr size_t kEntriesOffset = 88;
// Far beyond any real tree (a tree of minimum degree 5 over 2^63 bytes is
// less than 30 levels deep); a deeper walk means a corrupted file.
constexpr size_t kMaxWalkDepth = 64;
constexpr int kSplitKeep = 4;  // entries each half keeps; entry 4 moves up

// The split of a full node (in memory or a block): `z` takes the entries
// after the middle one, and their children when `y` is no leaf.
template <typename Full, typename Right>
void TakeUpperHalf(const Full& y, Right* z) {
    z->count = kSplitKeep;
    for (int j = 0; j < kSplitKeep; ++j) {
        z->key[j] = y.key[j + kSplitKeep + 1];
        z->value[j] = y.value[j + kSplitKeep + 1];
    }
    if (!y.leaf)
        for (int j = 0; j <= kSplitKeep; ++j) z->child[j] = y.child[j + kSplitKeep + 1];
}

// The blocks of a tree built in memory go to the file in writes of about this size.
constexpr size_t kFlushBytes = 1 << 20;

const char* const kIndexNames[kIndexCount] = {"istation", "iscantime", "ifolder", "ifile",
                                              "isize", "icreatetime", "iwritetime"};

}  // namespace

namespace {
std::atomic<bool> g_memory_views{true};
}  // namespace

void SetMemoryViewsForTesting(bool enabled) { g_memory_views = enabled; }
bool MemoryViewsEnabled() { return g_memory_views.load(); }

const char* IndexFileName(IndexKind kind) { return kIndexNames[static_cast<int>(kind)]; }

KeyType KeyTypeOf(IndexKind kind) {
    switch (kind) {
        case IndexKind::kStation:
        case IndexKind::kFolder:
        case IndexKind::kFile: return KeyType::kText;
        case IndexKind::kSize: return KeyType::kSize;
        case IndexKind::kScanTime:
        case IndexKind::kCreateTime:
        case IndexKind::kWriteTime: break;
    }
    return KeyType::kTime;
}

size_t BlockSizeOf(KeyType type) { return type == KeyType::kText ? kTextBlockSize : kNumberBlockSize; }

size_t CacheCapacityNodes(KeyType type, int megabytes) {
    if (megabytes <= 0) return 0;
    size_t node = type == KeyType::kText ? kTextCacheNodeSize : kNumberCacheNodeSize;
    return static_cast<size_t>(megabytes) * 1048576u / node;
}

// ---- keys -------------------------------------------------------------------

TextKey::TextKey() { std::memset(text_, 0, kBytes); }

TextKey::TextKey(std::string_view text) {
    size_t n = std::min(text.size(), kBytes - 1);
    std::memcpy(text_, text.data(), n);
    std::memset(text_ + n, 0, kBytes - n);
}

std::string_view TextKey::Text() const { return std::string_view(text_, std::strlen(text_)); }

bool TextKey::LessThanEncoded(const uint8_t* encoded) const {
    // As Less against the decoded key, whose last byte is always 0.
    for (size_t i = 0; i < kBytes; ++i) {
        auto a = static_cast<unsigned char>(text_[i]);
        unsigned char b = i + 1 < kBytes ? encoded[i] : 0;
        if (a != b) return a < b;
        if (a == 0) return false;
    }
    return false;
}

bool TimeKey::LessThanEncoded(const uint8_t* encoded) const { return value_ < le::GetU64(encoded); }
bool SizeKey::LessThanEncoded(const uint8_t* encoded) const { return value_ < le::GetI64(encoded); }

bool TextKey::Less(const TextKey& other) const {
    for (size_t i = 0; i < kBytes; ++i) {
        auto a = static_cast<unsigned char>(text_[i]);
        auto b = static_cast<unsigned char>(other.text_[i]);
        if (a != b) return a < b;
        if (a == 0) return false;
    }
    return false;
}

void TextKey::Encode(uint8_t* out) const { std::memcpy(out, text_, kBytes); }

void TextKey::Decode(const uint8_t* in) {
    std::memcpy(text_, in, kBytes);
    text_[kBytes - 1] = '\0';
}

void TimeKey::Encode(uint8_t* out) const { le::PutU64(out, value_); }
void TimeKey::Decode(const uint8_t* in) { value_ = le::GetU64(in); }
void SizeKey::Encode(uint8_t* out) const { le::PutI64(out, value_); }
void SizeKey::Decode(const uint8_t* in) { value_ = le::GetI64(in); }

void TraversalStack::Clear() {
    depth_ = 0;
    finished_ = true;
}

// ---- the file and the write path ---------------------------------------------

class BTreeIndex::Impl {
public:
    Impl(KeyType type, std::string prefix) : type(type), block_size(BlockSizeOf(type)), prefix(std::move(prefix)) {}
    virtual ~Impl() = default;

    virtual bool Insert(const IndexKey& key, int64_t value) = 0;
    virtual bool WriteSorted(int64_t count, const BTreeIndex::SortedEntry& next) = 0;
    // Builds the tree in memory from here on (the file holds the empty root).
    virtual void UseMemoryTree() = 0;
    // Writes the blocks of a tree held in memory into the file.
    virtual bool Flush() = 0;
    virtual void CreateCache(size_t capacity) = 0;
    virtual void ReleaseCache() = 0;
    virtual size_t CacheCapacity() const = 0;
    virtual size_t CachedNodes() const = 0;

    // The messages of block input and output; all go into LastDatabaseError.
    void PositionError(uint32_t code) {
        ReportDatabaseError("Error: incorrect position in index file \"" + prefix + "\": " + IoErrorText(code), true);
    }
    void ReadError(uint32_t code) {
        ReportDatabaseError("Error read block from index file \"" + prefix + "\": " + IoErrorText(code), true);
    }
    void HeaderReadError(uint32_t code) {
        ReportDatabaseError("Error read top of BTree from index file \"" + prefix + "\": " + IoErrorText(code),
                            true);
    }
    void WriteError(uint32_t code) {
        ReportDatabaseError("Error write block to index \"" + prefix + "\" file: " + IoErrorText(code), true);
    }
    void AllocateError(uint32_t code) {
        ReportDatabaseError("Error allocate node in index file: " + IoErrorText(code), true);
    }

    // Reads `size` bytes at `offset` for a walk: from the view when there is
    // one. The count read, or -1 on failure (LastError).
    int64_t ReadForWalk(int64_t offset, uint8_t* out, size_t size) {
        if (const uint8_t* base = view.Data()) {
            if (offset >= view.Size()) return 0;
            int64_t n = std::min<int64_t>(static_cast<int64_t>(size), view.Size() - offset);
            std::memcpy(out, base + offset, static_cast<size_t>(n));
            return n;
        }
        return file.ReadAt(offset, out, size);
    }

    // Reads one block at `offset`.
    bool ReadRaw(int64_t offset, uint8_t* block) {
        if (!file.IsOpen()) {
            PositionError(platform::kErrorInvalidHandle);
            return false;
        }
        if (offset < 0) {
            PositionError(131);  // negative seek
            return false;
        }
        int64_t n = map.IsOpen() ? std::max<int64_t>(0, std::min<int64_t>(length - offset, block_size))
                                 : ReadForWalk(offset, block, block_size);
        if (map.IsOpen() && n == static_cast<int64_t>(block_size)) std::memcpy(block, map.Data() + offset, n);
        if (n < 0) {
            ReadError(platform::LastError());
            return false;
        }
        if (static_cast<size_t>(n) < block_size) {
            ReadError(platform::kErrorSuccess);
            return false;
        }
        return true;
    }

    // Writes one block back at its offset.
    bool WriteRaw(int64_t offset, const uint8_t* block) {
        if (!file.IsOpen()) {
            PositionError(platform::kErrorInvalidHandle);
            return false;
        }
        if (offset < 0) {
            PositionError(131);
            return false;
        }
        if (!(map.IsOpen() ? Place(offset, block, block_size) : file.WriteAt(offset, block, block_size))) {
            WriteError(platform::LastError());
            return false;
        }
        return true;
    }

    // Write mode with a mapped file: copies `size` bytes to `offset`,
    // growing the used length (and the view) as needed.
    bool Place(int64_t offset, const void* data, size_t size) {
        int64_t end = offset + static_cast<int64_t>(size);
        if (!map.Reserve(end)) return false;
        std::memcpy(map.Data() + offset, data, size);
        length = std::max(length, end);
        return true;
    }

    // Appends one block at the end of the file; its offset is the file's
    // length before.
    bool AppendRaw(const uint8_t* block, int64_t* offset) {
        if (map.IsOpen()) {
            int64_t end = length;
            if (!Place(end, block, block_size)) {
                AllocateError(platform::LastError());
                return false;
            }
            *offset = end;
            return true;
        }
        int64_t end = file.IsOpen() ? file.SeekEnd() : -1;
        if (end < 0 || !file.WriteAt(end, block, block_size)) {
            AllocateError(file.IsOpen() ? platform::LastError() : platform::kErrorInvalidHandle);
            return false;
        }
        *offset = end;
        return true;
    }

    bool WriteHeaderValue(int64_t value) {
        uint8_t bytes[kHeaderSize];
        le::PutI64(bytes, value);
        if (!file.IsOpen() ||
            !(map.IsOpen() ? Place(0, bytes, sizeof bytes) : file.WriteAt(0, bytes, sizeof bytes))) {
            WriteError(file.IsOpen() ? platform::LastError() : platform::kErrorInvalidHandle);
            return false;
        }
        return true;
    }

    const KeyType type;
    const size_t block_size;
    const std::string prefix;
    platform::File file;
    // Read mode: the whole file mapped for the walks (empty when it could not
    // be mapped; the walks then read through the handle).
    platform::FileView view;
    // Write mode: the file built through a growing memory view (closed when
    // it could not be made; the writes then go through the handle), and the
    // length in use.
    platform::MappedFile map;
    int64_t length = 0;
    int64_t header = -1;  // root offset as held in memory
    int depth = 0;        // depth reached by the current insertion
};

namespace {

template <class K>
struct Block {
    uint32_t count = 0;
    uint32_t leaf = 1;
    int64_t child[kMaxChildren];
    K key[kMaxEntries];
    int64_t value[kMaxEntries];

    Block() {
        std::fill(std::begin(child), std::end(child), -1);
        std::fill(std::begin(value), std::end(value), -1);
    }
};

template <class K>
constexpr size_t BlockBytes() {
    return kEntriesOffset + kMaxEntries * (K::kBytes + 8);
}
static_assert(BlockBytes<TextKey>() == kTextBlockSize);
static_assert(BlockBytes<TimeKey>() == kNumberBlockSize);

// The upper-bound position of `key`: after every entry that is not greater.
template <class K>
int UpperBound(const K* keys, int count, const K& key) {
    if (count == 0 || key.Less(keys[0])) return 0;
    if (!key.Less(keys[count - 1])) return count;
    int lo = 0;
    int hi = count - 1;  // keys[hi] is greater than key
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (key.Less(keys[mid]))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// ---- the tree of a rebuild held in memory ------------------------------------------
//
// With the file built through a memory view, the insertions do not touch the
// file at all: the tree grows in memory, in compact nodes (a text key is its
// first sixteen bytes as two numbers and the place of its bytes in an arena, a
// number key is itself, a child is a node number), and its blocks are encoded
// into the file in one pass when the header is written. The insertion is the
// file's own algorithm step for step and node n is the n-th block the file
// would have appended, so the file is the same byte for byte.

// How the memory tree holds the keys of each type: a Probe is the key being
// inserted, a Slot a key held in a node.
template <class K>
struct MemoryKeys;

template <>
struct MemoryKeys<TextKey> {
    struct Slot {
        uint64_t prefix[2];  // the first sixteen bytes (up to the first NUL), big-endian
        uint64_t place;      // arena offset << 16 | length of the stored bytes
    };
    struct Probe {
        uint64_t prefix[2] = {0, 0};
        size_t length = 0;  // up to the last non-zero byte
        uint8_t bytes[kTextKeyBytes];
    };
    std::vector<uint8_t> arena;

    static bool HasZeroByte(uint64_t v) { return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0; }

    void MakeProbe(const TextKey& key, Probe* probe) const {
        key.Encode(probe->bytes);  // the key's last byte is always 0
        bool ended = false;
        for (uint64_t& part : probe->prefix) {
            part = 0;
            for (int i = 0; i < 8; ++i) {
                const uint8_t byte = probe->bytes[(&part - probe->prefix) * 8 + i];
                if (byte == 0) ended = true;
                part = (part << 8) | (ended ? 0u : byte);
            }
        }
        // The stored bytes end at the last non-zero one (a key may hold a
        // NUL before its end); looked for eight bytes at a time.
        size_t length = kTextKeyBytes - 1;
        while (length >= 8) {
            uint64_t word;
            std::memcpy(&word, probe->bytes + length - 8, 8);
            if (word != 0) break;
            length -= 8;
        }
        while (length > 0 && probe->bytes[length - 1] == 0) --length;
        probe->length = length;
    }
    // The text of a slot, NUL-terminated in the arena.
    const uint8_t* Bytes(const Slot& s) const { return arena.data() + (s.place >> 16); }
    static int Compare(const uint64_t* prefix_a, const uint8_t* a, const uint64_t* prefix_b, const uint8_t* b) {
        for (int i = 0; i < 2; ++i) {
            if (prefix_a[i] != prefix_b[i]) return prefix_a[i] < prefix_b[i] ? -1 : 1;
            if (HasZeroByte(prefix_a[i])) return 0;  // both ended within the prefix
        }
        return std::strcmp(reinterpret_cast<const char*>(a) + 16, reinterpret_cast<const char*>(b) + 16);
    }
    bool ProbeLess(const Probe& p, const Slot& s) const { return Compare(p.prefix, p.bytes, s.prefix, Bytes(s)) < 0; }
    bool SlotLess(const Slot& s, const Probe& p) const { return Compare(s.prefix, Bytes(s), p.prefix, p.bytes) < 0; }
    Slot Store(const Probe& p) {
        size_t at = arena.size();
        arena.insert(arena.end(), p.bytes, p.bytes + p.length);
        arena.push_back(0);
        return Slot{{p.prefix[0], p.prefix[1]}, (static_cast<uint64_t>(at) << 16) | p.length};
    }
    void Encode(const Slot& s, uint8_t* out) const {
        size_t length = s.place & 0xffff;
        std::memcpy(out, Bytes(s), length);
        std::memset(out + length, 0, kTextKeyBytes - length);
    }
    static void EncodeEmpty(uint8_t* out) { std::memset(out, 0, kTextKeyBytes); }
};

template <class K, class V>
struct NumberKeys {
    using Slot = V;
    using Probe = V;
    static void MakeProbe(const K& key, Probe* probe) { *probe = static_cast<V>(key.Value()); }
    static bool ProbeLess(Probe p, Slot s) { return p < s; }
    static bool SlotLess(Slot s, Probe p) { return s < p; }
    static Slot Store(Probe p) { return p; }
    static void Encode(Slot s, uint8_t* out) { le::PutU64(out, static_cast<uint64_t>(s)); }
    static void EncodeEmpty(uint8_t* out) { le::PutU64(out, 0); }
};

template <>
struct MemoryKeys<TimeKey> : NumberKeys<TimeKey, uint64_t> {};
template <>
struct MemoryKeys<SizeKey> : NumberKeys<SizeKey, int64_t> {};

template <class K>
class MemoryTree {
public:
    using Keys = MemoryKeys<K>;
    using Slot = typename Keys::Slot;
    using Probe = typename Keys::Probe;

    // The fields a descent reads first, each node on cache line bounds.
    struct alignas(64) Node {
        uint8_t count = 0;
        uint8_t leaf = 1;
        Slot key[kMaxEntries];
        uint32_t child[kMaxChildren];
        int64_t value[kMaxEntries];
    };

    // Node 0 is the empty root leaf.
    MemoryTree() { NewNode(true); }

    uint32_t Root() const { return root_; }
    size_t Size() const { return size_; }

    // Adds one entry. May throw std::bad_alloc (the caller reports it).
    void Insert(const K& key, int64_t value) {
        keys_.MakeProbe(key, &probe_);
        if (At(root_).count == kMaxEntries) {
            // A new inner root above the old one; then split the old root.
            uint32_t old_root = root_;
            uint32_t top = NewNode(false);
            At(top).child[0] = old_root;
            root_ = top;
            SplitChild(top, 0, old_root);
        }
        uint32_t x = root_;
        for (;;) {
            Node& node = At(x);
            int p = UpperBound(node);
            if (node.leaf) {
                for (int j = node.count; j > p; --j) {
                    node.key[j] = node.key[j - 1];
                    node.value[j] = node.value[j - 1];
                }
                node.key[p] = keys_.Store(probe_);
                node.value[p] = value;
                ++node.count;
                return;
            }
            uint32_t c = node.child[p];
            if (At(c).count == kMaxEntries) {
                SplitChild(x, p, c);
                // An equal key stays in the left half.
                if (keys_.SlotLess(node.key[p], probe_)) ++p;
                c = node.child[p];
            }
            x = c;
        }
    }

    // Encodes node `id` as the block at offset 8 + id * block size.
    void Encode(uint32_t id, uint8_t* out, size_t block_size) const {
        const Node& b = At(id);
        le::PutU32(out, b.count);
        le::PutU32(out + 4, b.leaf);
        for (int i = 0; i < kMaxChildren; ++i) {
            bool significant = !b.leaf && i <= static_cast<int>(b.count);
            le::PutI64(out + 8 + 8 * i, significant ? OffsetOf(b.child[i], block_size) : -1);
        }
        uint8_t* entry = out + kEntriesOffset;
        for (int i = 0; i < kMaxEntries; ++i, entry += K::kBytes + 8) {
            bool used = i < static_cast<int>(b.count);
            if (used)
                keys_.Encode(b.key[i], entry);
            else
                Keys::EncodeEmpty(entry);
            le::PutI64(entry + K::kBytes, used ? b.value[i] : -1);
        }
    }

    static int64_t OffsetOf(uint32_t id, size_t block_size) {
        return kHeaderSize + static_cast<int64_t>(id) * static_cast<int64_t>(block_size);
    }

private:
    static constexpr int kChunkShift = 12;
    static constexpr uint32_t kChunkNodes = 1u << kChunkShift;

    Node& At(uint32_t id) { return chunks_[id >> kChunkShift][id & (kChunkNodes - 1)]; }
    const Node& At(uint32_t id) const { return chunks_[id >> kChunkShift][id & (kChunkNodes - 1)]; }

    uint32_t NewNode(bool leaf) {
        if ((size_ & (kChunkNodes - 1)) == 0) chunks_.push_back(std::make_unique<Node[]>(kChunkNodes));
        uint32_t id = static_cast<uint32_t>(size_++);
        Node& node = At(id);
        node.count = 0;
        node.leaf = leaf ? 1 : 0;
        return id;
    }

    int UpperBound(const Node& node) const {
        int count = node.count;
        if constexpr (!std::is_same_v<K, TextKey>) {
            // Number keys: the count of keys not greater than the probe,
            // without branches.
            int p = 0;
            for (int i = 0; i < kMaxEntries; ++i) p += (i < count) & !(probe_ < node.key[i]);
            return p;
        }
        if (count == 0 || keys_.ProbeLess(probe_, node.key[0])) return 0;
        if (!keys_.ProbeLess(probe_, node.key[count - 1])) return count;
        int lo = 0;
        int hi = count - 1;  // key[hi] is greater than the probe
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (keys_.ProbeLess(probe_, node.key[mid]))
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    }

    // Splits the full child `i` (node y) of node x: a new node takes entries
    // 5..8 (and children 5..9), y keeps 0..3, entry 4 moves into x.
    void SplitChild(uint32_t x_id, int i, uint32_t y_id) {
        uint32_t z_id = NewNode(At(y_id).leaf != 0);
        Node& x = At(x_id);
        Node& y = At(y_id);
        Node& z = At(z_id);
        TakeUpperHalf(y, &z);
        y.count = kSplitKeep;
        int n = x.count;
        for (int j = n; j > i; --j) {
            x.key[j] = x.key[j - 1];
            x.value[j] = x.value[j - 1];
        }
        for (int j = n + 1; j > i + 1; --j) x.child[j] = x.child[j - 1];
        x.key[i] = y.key[kSplitKeep];
        x.value[i] = y.value[kSplitKeep];
        x.child[i + 1] = z_id;
        ++x.count;
    }

    Keys keys_;
    Probe probe_;
    std::vector<std::unique_ptr<Node[]>> chunks_;
    size_t size_ = 0;
    uint32_t root_ = 0;
};

template <class K>
class TreeImpl final : public BTreeIndex::Impl {
public:
    using Cache = detail::IndexCache<K>;
    using Node = typename Cache::Node;

    TreeImpl(KeyType type, std::string prefix) : Impl(type, std::move(prefix)) {}

    // The tree is then written through the file handle in large writes:
    // the view is ended (it holds the empty root).
    void UseMemoryTree() override {
        if (header != kHeaderSize || !map.IsOpen() || !map.Finish(length)) return;
        memory_ = std::make_unique<MemoryTree<K>>();
    }

    bool Flush() override {
        if (!memory_ || !memory_dirty_) return !memory_failed_;
        if (!file.IsOpen()) {
            WriteError(platform::kErrorInvalidHandle);
            return false;
        }
        const size_t nodes = memory_->Size();
        const size_t per_write = std::max<size_t>(1, kFlushBytes / block_size);
        std::vector<uint8_t> chunk(std::min(nodes, per_write) * block_size);
        for (size_t first = 0; first < nodes;) {
            const size_t n = std::min(per_write, nodes - first);
            for (size_t i = 0; i < n; ++i)
                memory_->Encode(static_cast<uint32_t>(first + i), chunk.data() + i * block_size, block_size);
            const int64_t at = MemoryTree<K>::OffsetOf(static_cast<uint32_t>(first), block_size);
            if (!file.WriteAt(at, chunk.data(), n * block_size)) {
                WriteError(platform::LastError());
                return false;
            }
            first += n;
        }
        length = std::max(length, MemoryTree<K>::OffsetOf(static_cast<uint32_t>(nodes), block_size));
        memory_dirty_ = false;
        return true;
    }

    void CreateCache(size_t capacity) override {
        if (capacity == 0 || header < 0 || memory_) return;
        cache_ = std::make_unique<Cache>(capacity);
        Node* none = nullptr;
        Node* root = cache_->AddRoot(header, &none);
        if (!root) {
            cache_.reset();
            return;
        }
        root->leaf = true;
    }
    // Closing also drops a tree held in memory (after its blocks were
    // written, or with the unfinished file).
    void ReleaseCache() override {
        cache_.reset();
        memory_.reset();
    }
    size_t CacheCapacity() const override { return cache_ ? cache_->Capacity() : 0; }
    size_t CachedNodes() const override { return cache_ ? cache_->Allocated() : 0; }

    bool Insert(const IndexKey& key, int64_t value) override {
        if (sorted_) return false;  // written whole already
        ++insertions_;
        if (memory_) {
            if (memory_failed_) return false;
            try {
                memory_->Insert(static_cast<const K&>(key), value);
            } catch (const std::bad_alloc&) {
                memory_failed_ = true;
                AllocateError(platform::kErrorNotEnoughMemory);
                return false;
            }
            memory_dirty_ = true;
            header = MemoryTree<K>::OffsetOf(memory_->Root(), block_size);
            return true;
        }
        bool ok = InsertKey(static_cast<const K&>(key), value);
        if (cache_ && cache_->Failed()) cache_.reset();  // out of memory: stop caching
        return ok;
    }

    // The packed tree: the shape is fixed by the count alone. A subtree of
    // height h (leaves: 1) holds at most 10^h - 1 entries and, below the
    // root, at least 5^h - 1 (4 entries and 5 children a block). Each block
    // takes as few children as keep them within their maximum (at least 5,
    // the root at least 2) and shares its entries out evenly, so leaves are
    // nearly full.
    bool WriteSorted(int64_t count, const BTreeIndex::SortedEntry& next) override {
        if (count < 0 || sorted_ || insertions_ > 0 || header != kHeaderSize) {
            AllocateError(platform::kErrorInvalidParameter);
            return false;
        }
        if (!file.IsOpen()) {
            AllocateError(platform::kErrorInvalidHandle);
            return false;
        }
        // Written through the handle in large writes, as a tree held in memory.
        if (map.IsOpen() && !map.Finish(length)) {
            AllocateError(platform::LastError());
            return false;
        }
        memory_.reset();
        cache_.reset();
        memory_dirty_ = false;
        sorted_ = true;
        int height = 1;
        while (MaxEntries(height) < count) ++height;
        levels_.assign(static_cast<size_t>(height), std::vector<uint8_t>(block_size));
        out_.clear();
        out_.reserve(kFlushBytes + block_size);
        next_offset_ = kHeaderSize;
        out_offset_ = kHeaderSize;
        next_ = &next;
        written_ok_ = true;
        const int64_t root = WriteSubtree(height, count, true);
        next_ = nullptr;
        if (!written_ok_ || !FlushOut()) return false;
        std::vector<std::vector<uint8_t>>().swap(levels_);
        std::vector<uint8_t>().swap(out_);
        header = root;
        length = std::max(length, next_offset_);
        return true;
    }

    static int64_t Saturating(int64_t a, int64_t factor) {
        return a > (INT64_MAX - factor) / factor ? INT64_MAX : a * factor;
    }
    static int64_t MaxEntries(int height) {  // 10^h - 1
        int64_t v = 1;
        for (int i = 0; i < height; ++i) v = Saturating(v, 10);
        return v == INT64_MAX ? v : v - 1;
    }

    // Writes the subtree of `height` over the next `count` entries and
    // returns the offset of its top block.
    int64_t WriteSubtree(int height, int64_t count, bool root) {
        uint8_t* block = levels_[static_cast<size_t>(height - 1)].data();
        int entries;
        int64_t children[kMaxChildren];
        std::fill(std::begin(children), std::end(children), -1);
        if (height == 1) {
            entries = static_cast<int>(count);
            for (int i = 0; i < entries; ++i) {
                uint8_t* entry = block + kEntriesOffset + static_cast<size_t>(i) * (K::kBytes + 8);
                le::PutI64(entry + K::kBytes, (*next_)(entry));
            }
        } else {
            const int64_t child_max = MaxEntries(height - 1);
            int64_t c = child_max == INT64_MAX ? 1 : (count + 1 + child_max) / (child_max + 1);
            c = std::max<int64_t>(c, root ? 2 : 5);
            entries = static_cast<int>(c - 1);
            const int64_t shared = count - entries;
            for (int64_t i = 0; i < c; ++i) {
                const int64_t share = shared / c + (i < shared % c ? 1 : 0);
                children[i] = WriteSubtree(height - 1, share, false);
                if (i + 1 < c) {
                    uint8_t* entry = block + kEntriesOffset + static_cast<size_t>(i) * (K::kBytes + 8);
                    le::PutI64(entry + K::kBytes, (*next_)(entry));
                }
            }
        }
        le::PutU32(block, static_cast<uint32_t>(entries));
        le::PutU32(block + 4, height == 1 ? 1 : 0);
        for (int i = 0; i < kMaxChildren; ++i) le::PutI64(block + 8 + 8 * i, height == 1 ? -1 : children[i]);
        for (int i = entries; i < kMaxEntries; ++i) {
            uint8_t* entry = block + kEntriesOffset + static_cast<size_t>(i) * (K::kBytes + 8);
            std::memset(entry, 0, K::kBytes);
            le::PutI64(entry + K::kBytes, -1);
        }
        const int64_t at = next_offset_;
        out_.insert(out_.end(), block, block + block_size);
        next_offset_ += static_cast<int64_t>(block_size);
        if (out_.size() >= kFlushBytes && !FlushOut()) written_ok_ = false;
        return at;
    }

    bool FlushOut() {
        if (out_.empty()) return written_ok_;
        if (!file.WriteAt(out_offset_, out_.data(), out_.size())) {
            WriteError(platform::LastError());
            written_ok_ = false;
            return false;
        }
        out_offset_ += static_cast<int64_t>(out_.size());
        out_.clear();
        return written_ok_;
    }

    void Encode(const Block<K>& b, uint8_t* out) const {
        le::PutU32(out, b.count);
        le::PutU32(out + 4, b.leaf);
        for (int i = 0; i < kMaxChildren; ++i) {
            bool significant = !b.leaf && i <= static_cast<int>(b.count);
            le::PutI64(out + 8 + 8 * i, significant ? b.child[i] : -1);
        }
        static const K kEmpty{};
        uint8_t* entry = out + kEntriesOffset;
        for (int i = 0; i < kMaxEntries; ++i, entry += K::kBytes + 8) {
            bool used = i < static_cast<int>(b.count);
            (used ? b.key[i] : kEmpty).Encode(entry);
            le::PutI64(entry + K::kBytes, used ? b.value[i] : -1);
        }
    }

    // Only the significant entries are decoded: Encode writes the others
    // as unused whatever the block holds there.
    void Decode(const uint8_t* in, Block<K>* b) const {
        b->count = le::GetU32(in);
        b->leaf = le::GetU32(in + 4);
        if (b->count > static_cast<uint32_t>(kMaxEntries)) b->count = 0;  // treated as empty
        for (int i = 0; i < kMaxChildren; ++i) b->child[i] = le::GetI64(in + 8 + 8 * i);
        const uint8_t* entry = in + kEntriesOffset;
        for (uint32_t i = 0; i < b->count; ++i, entry += K::kBytes + 8) {
            b->key[i].Decode(entry);
            b->value[i] = le::GetI64(entry + K::kBytes);
        }
    }

    // Whether the block at `offset` lies in the mapped file, so that it can
    // be decoded and encoded in place.
    bool InView(int64_t offset) const {
        return map.IsOpen() && offset >= kHeaderSize && offset + static_cast<int64_t>(block_size) <= length;
    }

    bool ReadBlock(int64_t offset, Block<K>* b) {
        if (InView(offset) && file.IsOpen()) {
            Decode(map.Data() + offset, b);
            return true;
        }
        if (!ReadRaw(offset, buffer_)) return false;
        Decode(buffer_, b);
        return true;
    }
    bool WriteBlock(int64_t offset, const Block<K>& b) {
        if (InView(offset) && file.IsOpen()) {
            Encode(b, map.Data() + offset);
            return true;
        }
        Encode(b, buffer_);
        return WriteRaw(offset, buffer_);
    }
    bool AppendBlock(const Block<K>& b, int64_t* offset) {
        Encode(b, buffer_);
        return AppendRaw(buffer_, offset);
    }

    // Appends the empty root leaf of a new file.
    bool AppendEmptyRoot(int64_t* offset) { return AppendBlock(Block<K>(), offset); }

private:
    // The classic top-down insertion with pre-emptive splits.
    bool InsertKey(const K& key, int64_t value) {
        depth = 0;
        Node* root_node = cache_ ? cache_->Root() : nullptr;
        if (root_node && root_node->offset != header) root_node = nullptr;

        // The blocks of one insertion live in three buffers of this index: the
        // current block, its child and the right half of a split.
        Block<K>& root = scratch_[0];
        bool have_root = false;
        if (!root_node) {
            if (!ReadBlock(header, &root)) return false;
            have_root = true;
        }
        bool root_full = root_node ? root_node->count == kMaxEntries : root.count == kMaxEntries;

        Block<K>* current;
        int64_t current_offset;
        Node* current_node;
        if (root_full) {
            if (!have_root && !ReadBlock(header, &root)) return false;
            // A new inner root above the old one; then split the old root.
            Block<K>& top = scratch_[1];
            top.leaf = 0;
            top.count = 0;
            top.child[0] = header;
            int64_t top_offset;
            if (!AppendBlock(top, &top_offset)) return false;
            int64_t old_root = header;
            header = top_offset;
            Node* top_node = nullptr;
            if (cache_) {
                top_node = cache_->AddRoot(top_offset, &root_node);
                if (!top_node) {
                    // The cache can no longer mirror the tree's top.
                    cache_.reset();
                    root_node = nullptr;
                }
            }
            if (!SplitChild(top, top_offset, top_node, 0, root, old_root, root_node, &scratch_[2])) return false;
            current = &top;
            current_offset = top_offset;
            current_node = top_node;
        } else if (root_node) {
            // Start below the root: follow the cached links as long as the
            // child is cached and not full.
            Node* node = root_node;
            while (!node->leaf) {
                Node* child = node->child[UpperBound(node->key, node->count, key)];
                if (!child || child->count == kMaxEntries) break;
                node = child;
                ++depth;
            }
            current = &scratch_[0];
            if (!ReadBlock(node->offset, current)) return false;
            current_offset = node->offset;
            current_node = node;
        } else {
            current = &root;
            current_offset = header;
            current_node = nullptr;
        }
        return InsertNonFull(current, current_offset, current_node, key, value);
    }

    // A scratch buffer that is neither `a` nor `b`.
    Block<K>* OtherBuffer(const Block<K>* a, const Block<K>* b = nullptr) {
        for (Block<K>& buffer : scratch_)
            if (&buffer != a && &buffer != b) return &buffer;
        return nullptr;  // not reached: three buffers
    }

    // The block at `offset` as it lies in the mapped file, when it does.
    const uint8_t* InPlace(int64_t offset) {
        return InView(offset) && file.IsOpen() ? map.Data() + offset : nullptr;
    }

    // Inserts into the subtree of the block at x_offset, which is not full.
    // The block is held decoded in *current, or (`decoded` false) read in
    // place in the mapped file: inner blocks whose child on the key's path
    // is not full are passed through without being decoded.
    bool InsertNonFull(Block<K>* current, int64_t x_offset, Node* x_node, const K& key, int64_t value) {
        bool decoded = true;
        for (;;) {
            int p;
            int64_t child_offset;
            const uint8_t* raw = decoded ? nullptr : InPlace(x_offset);
            if (raw != nullptr && le::GetU32(raw + 4) != 0) {
                Decode(raw, current);  // a leaf: it is changed below
                decoded = true;
            }
            if (decoded) {
                Block<K>& x = *current;
                p = UpperBound(x.key, static_cast<int>(x.count), key);
                if (x.leaf) {
                    for (int j = static_cast<int>(x.count); j > p; --j) {
                        x.key[j] = x.key[j - 1];
                        x.value[j] = x.value[j - 1];
                    }
                    x.key[p] = key;
                    x.value[p] = value;
                    ++x.count;
                    if (!WriteBlock(x_offset, x)) return false;
                    if (x_node && x_node->leaf && x_node->count < kMaxEntries) {
                        for (int j = x_node->count; j > p; --j) x_node->key[j] = x_node->key[j - 1];
                        x_node->key[p] = key;
                        ++x_node->count;
                    }
                    return true;
                }
                child_offset = x.child[p];
            } else {
                p = UpperBoundInPlace(raw, EncodedCount(raw), key);
                child_offset = le::GetI64(raw + 8 + 8 * p);
            }
            ++depth;
            Node* child_node = x_node ? x_node->child[p] : nullptr;
            const uint8_t* child_raw = InPlace(child_offset);
            if (child_raw != nullptr && EncodedCount(child_raw) < kMaxEntries) {
                // No split on the way: go on in place.
                x_offset = child_offset;
                x_node = child_node;
                decoded = false;
                continue;
            }
            if (!decoded) {
                Decode(raw, current);  // the split below changes it
                decoded = true;
            }
            Block<K>& x = *current;
            Block<K>* child = OtherBuffer(current);
            if (!ReadBlock(child_offset, child)) return false;
            if (child->count == kMaxEntries) {
                Block<K>* right = OtherBuffer(current, child);
                if (!SplitChild(x, x_offset, x_node, p, *child, child_offset, child_node, right)) return false;
                // An equal key stays in the left half.
                if (x.key[p].Less(key)) {
                    child = right;
                    child_offset = x.child[p + 1];
                    child_node = x_node ? x_node->child[p + 1] : nullptr;
                } else {
                    child_node = x_node ? x_node->child[p] : nullptr;
                }
            }
            current = child;
            x_offset = child_offset;
            x_node = child_node;
        }
    }

    // The count of an encoded block (a count above 9 reads as 0, as Decode
    // treats it).
    static int EncodedCount(const uint8_t* block) {
        uint32_t count = le::GetU32(block);
        return count > static_cast<uint32_t>(kMaxEntries) ? 0 : static_cast<int>(count);
    }

    // UpperBound over the keys of an encoded block, step for step.
    static int UpperBoundInPlace(const uint8_t* block, int count, const K& key) {
        auto key_at = [block](int i) { return block + kEntriesOffset + static_cast<size_t>(i) * (K::kBytes + 8); };
        if (count == 0 || key.LessThanEncoded(key_at(0))) return 0;
        if (!key.LessThanEncoded(key_at(count - 1))) return count;
        int lo = 0;
        int hi = count - 1;
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (key.LessThanEncoded(key_at(mid)))
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    }

    // Splits the full child `i` of `x` (block `y` at `y_offset`): a new block
    // takes entries 5..8 (and children 5..9), `y` keeps 0..3, entry 4 moves
    // into `x`. The new block is appended, then `y` and `x` are written.
    bool SplitChild(Block<K>& x, int64_t x_offset, Node* x_node, int i, Block<K>& y, int64_t y_offset,
                    Node* y_node, Block<K>* right) {
        // Only the significant fields of z are set: Encode writes the others
        // as unused.
        Block<K>& z = *right;
        z.leaf = y.leaf;
        TakeUpperHalf(y, &z);
        int64_t z_offset;
        if (!AppendBlock(z, &z_offset)) return false;

        K middle = y.key[kSplitKeep];
        int64_t middle_value = y.value[kSplitKeep];
        y.count = kSplitKeep;
        int n = static_cast<int>(x.count);
        for (int j = n; j > i; --j) {
            x.key[j] = x.key[j - 1];
            x.value[j] = x.value[j - 1];
        }
        for (int j = n + 1; j > i + 1; --j) x.child[j] = x.child[j - 1];
        x.key[i] = middle;
        x.value[i] = middle_value;
        x.child[i + 1] = z_offset;
        ++x.count;

        if (!WriteBlock(y_offset, y)) return false;
        if (!WriteBlock(x_offset, x)) return false;
        if (cache_ && x_node) MirrorSplit(x_node, i, y_node, z, z_offset, middle);
        return true;
    }

    void MirrorSplit(Node* x_node, int i, Node* y_node, const Block<K>& z, int64_t z_offset, const K& middle) {
        Node* z_node = cache_->AddChild(x_node, &y_node);
        if (z_node) {
            z_node->leaf = z.leaf != 0;
            z_node->count = kSplitKeep;
            z_node->offset = z_offset;
            for (int j = 0; j < kSplitKeep; ++j) z_node->key[j] = z.key[j];
            if (y_node) {
                for (int j = 0; j <= kSplitKeep; ++j) {
                    Node*& link = y_node->child[j + kSplitKeep + 1];
                    z_node->child[j] = link;
                    if (link) link->parent = z_node;
                    link = nullptr;
                }
            }
        }
        if (y_node) y_node->count = kSplitKeep;
        int n = x_node->count;
        for (int j = n; j > i; --j) x_node->key[j] = x_node->key[j - 1];
        for (int j = n + 1; j > i + 1; --j) x_node->child[j] = x_node->child[j - 1];
        x_node->key[i] = middle;
        x_node->child[i + 1] = z_node;
        ++x_node->count;
    }

    std::unique_ptr<Cache> cache_;
    std::unique_ptr<MemoryTree<K>> memory_;
    // WriteSorted: one block per level being filled, the blocks waiting to
    // be written, where they go.
    std::vector<std::vector<uint8_t>> levels_;
    std::vector<uint8_t> out_;
    int64_t next_offset_ = 0;
    int64_t out_offset_ = 0;
    const BTreeIndex::SortedEntry* next_ = nullptr;
    bool written_ok_ = true;
    bool sorted_ = false;  // WriteSorted ran
    int64_t insertions_ = 0;
    bool memory_dirty_ = false;
    bool memory_failed_ = false;
    uint8_t buffer_[BlockBytes<K>()];
    Block<K> scratch_[3];
};

std::unique_ptr<BTreeIndex::Impl> MakeImpl(KeyType type, const std::string& prefix) {
    switch (type) {
        case KeyType::kText: return std::make_unique<TreeImpl<TextKey>>(type, prefix);
        case KeyType::kTime: return std::make_unique<TreeImpl<TimeKey>>(type, prefix);
        case KeyType::kSize: break;
    }
    return std::make_unique<TreeImpl<SizeKey>>(type, prefix);
}

template <class K>
bool AppendEmptyRoot(BTreeIndex::Impl& impl, int64_t* offset) {
    return static_cast<TreeImpl<K>&>(impl).AppendEmptyRoot(offset);
}

}  // namespace

// ---- BTreeIndex ---------------------------------------------------------------

BTreeIndex::BTreeIndex() = default;

BTreeIndex::BTreeIndex(KeyType type, const std::string& path_prefix, const Options& options)
    : type_(type),
      mode_(options.mode),
      pending_(options.pending),
      prefix_(path_prefix),
      impl_(MakeImpl(type, path_prefix)) {
    std::string path = FilePath();
    if (mode_ == Mode::kRead) {
        if (!impl_->file.Open(path, platform::FileAccess::kRead, platform::FileCreation::kOpenExisting,
                              platform::kShareRead)) {
            ReportDatabaseError("Error opening index file " + path + " for reeding: " +
                                    SystemErrorText(platform::LastError()),
                                false);
            return;
        }
        if (MemoryViewsEnabled()) impl_->view.Map(path);
        return;
    }
    if (!impl_->file.Open(path, platform::FileAccess::kReadWrite, platform::FileCreation::kCreateAlways,
                          platform::kShareAll)) {
        ReportDatabaseError("Error creating index file " + path + " for writing: " +
                                SystemErrorText(platform::LastError()),
                            false);
        return;
    }
    if (MemoryViewsEnabled()) impl_->map.Open(path);
    if (!impl_->WriteHeaderValue(0)) return;
    int64_t root = -1;
    bool appended = type == KeyType::kText   ? AppendEmptyRoot<TextKey>(*impl_, &root)
                    : type == KeyType::kTime ? AppendEmptyRoot<TimeKey>(*impl_, &root)
                                             : AppendEmptyRoot<SizeKey>(*impl_, &root);
    impl_->header = appended ? root : -1;
    if (impl_->map.IsOpen()) impl_->UseMemoryTree();
    size_t capacity = options.cache_nodes > 0 ? options.cache_nodes
                                              : CacheCapacityNodes(type, options.cache_megabytes);
    impl_->CreateCache(capacity);
}

BTreeIndex::~BTreeIndex() { Close(); }

bool BTreeIndex::IsOpen() const { return impl_ && impl_->file.IsOpen(); }

std::string BTreeIndex::FilePath() const {
    return prefix_ + (mode_ == Mode::kWrite || pending_ ? ".tmp" : ".ind");
}

int64_t BTreeIndex::RootOffset() const { return impl_ ? impl_->header : -1; }

bool BTreeIndex::Insert(const IndexKey& key, int64_t value) {
    if (!impl_ || mode_ != Mode::kWrite || key.Type() != type_) return false;
    return impl_->Insert(key, value);
}

bool BTreeIndex::WriteSorted(int64_t count, const SortedEntry& next) {
    if (!impl_ || mode_ != Mode::kWrite) return false;
    return impl_->WriteSorted(count, next);
}

bool BTreeIndex::WriteHeader() {
    if (!impl_) return false;
    if (!impl_->Flush()) return false;
    return impl_->WriteHeaderValue(impl_->header);
}

bool BTreeIndex::Sync() {
    if (!IsOpen()) return false;
    if (!impl_->Flush()) return false;
    // The view ends here: the file is cut to its length before it goes to
    // the disk.
    if (impl_->map.IsOpen() && !impl_->map.Finish(impl_->length)) {
        impl_->WriteError(platform::LastError());
        return false;
    }
    if (!impl_->file.Sync()) {
        impl_->WriteError(platform::LastError());
        return false;
    }
    return true;
}

void BTreeIndex::Close() {
    if (!impl_) return;
    impl_->ReleaseCache();
    impl_->view.Unmap();
    if (impl_->map.IsOpen()) impl_->map.Finish(impl_->length);
    impl_->file.Close();
}

size_t BTreeIndex::CacheCapacity() const { return impl_ ? impl_->CacheCapacity() : 0; }
size_t BTreeIndex::CachedNodes() const { return impl_ ? impl_->CachedNodes() : 0; }

// ---- walks ----------------------------------------------------------------------

namespace {

struct BlockView {
    const uint8_t* data;
    size_t key_bytes;

    uint32_t RawCount() const { return le::GetU32(data); }
    // A count above 9 is treated as an empty block.
    int Count() const {
        uint32_t n = RawCount();
        return n > static_cast<uint32_t>(kMaxEntries) ? 0 : static_cast<int>(n);
    }
    bool Leaf() const { return le::GetU32(data + 4) != 0 || RawCount() > static_cast<uint32_t>(kMaxEntries); }
    int64_t Child(int i) const { return le::GetI64(data + 8 + 8 * i); }
    int64_t Value(int i) const { return le::GetI64(data + kEntriesOffset + i * (key_bytes + 8) + key_bytes); }
};

}  // namespace

bool BTreeIndex::ReadBlockForWalk(int64_t offset, TraversalStack::Element* element) {
    const platform::FileView& view = impl_->view;
    const int64_t size = static_cast<int64_t>(impl_->block_size);
    if (view.Data() != nullptr && offset >= 0 && offset <= view.Size() - size) {
        element->data = view.Data() + offset;
        return true;
    }
    element->copy.resize(impl_->block_size);
    element->data = element->copy.data();
    return impl_->ReadRaw(offset, element->copy.data());
}

// Pushes the blocks from `offset` down to the first leaf in the walk
// direction. With `first`, the leaf's first entry is taken as the walk's
// first value.
bool BTreeIndex::Descend(TraversalStack& stack, int64_t offset, bool first, int64_t* value) {
    const size_t key_bytes = type_ == KeyType::kText ? kTextKeyBytes : kNumberKeyBytes;
    for (;;) {
        if (stack.depth_ >= kMaxWalkDepth) {
            impl_->ReadError(platform::kErrorInvalidData);
            stack.finished_ = true;
            return false;
        }
        if (stack.elements_.size() <= stack.depth_) stack.elements_.emplace_back();
        TraversalStack::Element& element = stack.elements_[stack.depth_];
        if (!ReadBlockForWalk(offset, &element)) {
            stack.finished_ = true;
            return false;
        }
        ++stack.depth_;
        BlockView view{element.data, key_bytes};
        int count = view.Count();
        element.position = stack.ascending_ ? 0 : count - 1;
        if (view.Leaf()) {
            if (!first) return true;
            if (count == 0) {
                stack.finished_ = true;
                return false;
            }
            *value = view.Value(element.position);
            element.position += stack.ascending_ ? 1 : -1;
            return true;
        }
        offset = view.Child(stack.ascending_ ? 0 : count);
    }
}

bool BTreeIndex::First(TraversalStack& stack, bool ascending, int64_t* value) {
    stack.depth_ = 0;
    stack.ascending_ = ascending;
    stack.finished_ = true;
    if (!IsOpen()) return false;
    stack.block_size_ = impl_->block_size;
    uint8_t header[kHeaderSize];
    int64_t n = impl_->ReadForWalk(0, header, sizeof header);
    if (n != static_cast<int64_t>(sizeof header)) {
        impl_->HeaderReadError(n < 0 ? platform::LastError() : platform::kErrorSuccess);
        return false;
    }
    int64_t root = le::GetI64(header);
    if (root < kHeaderSize) {
        impl_->PositionError(131);  // negative seek: no root was recorded
        return false;
    }
    stack.finished_ = false;
    return Descend(stack, root, true, value);
}

bool BTreeIndex::Next(TraversalStack& stack, int64_t* value) {
    if (stack.finished_ || !IsOpen()) {
        stack.finished_ = true;
        return false;
    }
    const size_t key_bytes = type_ == KeyType::kText ? kTextKeyBytes : kNumberKeyBytes;
    const int step = stack.ascending_ ? 1 : -1;
    for (;;) {
        if (stack.depth_ == 0) {
            stack.finished_ = true;
            return false;
        }
        TraversalStack::Element& top = stack.elements_[stack.depth_ - 1];
        BlockView view{top.data, key_bytes};
        if (top.position < 0 || top.position >= view.Count()) {
            if (stack.depth_ == 1) {
                stack.finished_ = true;
                return false;
            }
            --stack.depth_;
            continue;
        }
        int position = top.position;
        *value = view.Value(position);
        top.position += step;
        if (view.Leaf()) return true;
        int64_t child = view.Child(stack.ascending_ ? position + 1 : position);
        return Descend(stack, child, false, value);
    }
}

}  // namespace tovak
