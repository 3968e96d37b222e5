#include "database/btree_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <random>

#include "database/database_error.h"
#include "tests/database/database_test_support.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

using testing::I64At;
using testing::PutI64;
using testing::PutU32;
using testing::ReadBytes;
using testing::TempFolder;
using testing::U32At;
using testing::WriteBytes;

// A list of keys of one type; key i is inserted with the value i.
struct Keys {
    KeyType type = KeyType::kText;
    std::vector<std::string> text;
    std::vector<int64_t> number;  // time keys as their 64 bits

    size_t size() const { return type == KeyType::kText ? text.size() : number.size(); }
    bool Insert(BTreeIndex& index, size_t i) const {
        switch (type) {
            case KeyType::kText: return index.Insert(TextKey(text[i]), static_cast<int64_t>(i));
            case KeyType::kTime: return index.Insert(TimeKey(static_cast<uint64_t>(number[i])), static_cast<int64_t>(i));
            case KeyType::kSize: break;
        }
        return index.Insert(SizeKey(number[i]), static_cast<int64_t>(i));
    }
    bool Less(size_t a, size_t b) const {
        switch (type) {
            case KeyType::kText: return TextKey(text[a]).Less(TextKey(text[b]));
            case KeyType::kTime: return static_cast<uint64_t>(number[a]) < static_cast<uint64_t>(number[b]);
            case KeyType::kSize: break;
        }
        return number[a] < number[b];
    }
};

BTreeIndex::Options WriteOptions(int megabytes = 0, size_t nodes = 0) {
    BTreeIndex::Options options;
    options.mode = BTreeIndex::Mode::kWrite;
    options.cache_megabytes = megabytes;
    options.cache_nodes = nodes;
    return options;
}

BTreeIndex::Options ReadOptions() { return BTreeIndex::Options(); }

// Switches the memory views off for one scope: an index being built then
// goes through the file handle block by block.
class WithoutMemoryViews {
public:
    WithoutMemoryViews() { SetMemoryViewsForTesting(false); }
    ~WithoutMemoryViews() { SetMemoryViewsForTesting(true); }
    WithoutMemoryViews(const WithoutMemoryViews&) = delete;
    WithoutMemoryViews& operator=(const WithoutMemoryViews&) = delete;
};

// Builds "<prefix>.tmp", writes its header and renames it to "<prefix>.ind".
void Build(const std::string& prefix, const Keys& keys, const BTreeIndex::Options& options) {
    BTreeIndex index(keys.type, prefix, options);
    ASSERT_TRUE(index.IsOpen());
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(keys.Insert(index, i)) << "key " << i;
    ASSERT_TRUE(index.WriteHeader());
    index.Close();
    std::filesystem::rename(prefix + ".tmp", prefix + ".ind");
}

std::vector<int64_t> Walk(BTreeIndex& index, bool ascending) {
    std::vector<int64_t> values;
    TraversalStack stack;
    int64_t value = -1;
    if (index.First(stack, ascending, &value)) {
        do values.push_back(value);
        while (index.Next(stack, &value));
    }
    return values;
}

std::vector<int64_t> WalkFile(const std::string& prefix, KeyType type, bool ascending) {
    BTreeIndex index(type, prefix, ReadOptions());
    return Walk(index, ascending);
}

// Expected block images, written independently of the index code.
std::vector<uint8_t> ExpectedBlock(KeyType type, bool leaf, const std::vector<int64_t>& children,
                                   const std::vector<int64_t>& number_keys, const std::vector<std::string>& text_keys,
                                   const std::vector<int64_t>& values) {
    const size_t key_bytes = type == KeyType::kText ? 260 : 8;
    std::vector<uint8_t> block(type == KeyType::kText ? 2500 : 232, 0);
    PutU32(block, 0, static_cast<uint32_t>(values.size()));
    PutU32(block, 4, leaf ? 1 : 0);
    for (size_t i = 0; i < 10; ++i) PutI64(block, 8 + 8 * i, i < children.size() ? children[i] : -1);
    for (size_t i = 0; i < 9; ++i) {
        size_t entry = 88 + i * (key_bytes + 8);
        if (i < values.size()) {
            if (type == KeyType::kText)
                std::copy(text_keys[i].begin(), text_keys[i].end(), block.begin() + static_cast<long>(entry));
            else
                PutI64(block, entry, number_keys[i]);
        }
        PutI64(block, entry + key_bytes, i < values.size() ? values[i] : -1);
    }
    return block;
}

std::vector<uint8_t> Header(int64_t root) {
    std::vector<uint8_t> header(8);
    PutI64(header, 0, root);
    return header;
}

void Append(std::vector<uint8_t>& file, const std::vector<uint8_t>& part) {
    file.insert(file.end(), part.begin(), part.end());
}

TEST(BTreeIndexTest, EmptyIndexHoldsHeaderAndOneEmptyLeafAndWalksNothing) {
    TempFolder temp;
    std::string prefix = temp.file("ifile");
    Build(prefix, Keys{KeyType::kText, {}, {}}, WriteOptions());
    std::vector<uint8_t> expected = Header(8);
    Append(expected, ExpectedBlock(KeyType::kText, true, {}, {}, {}, {}));
    EXPECT_EQ(ReadBytes(prefix + ".ind"), expected);
    EXPECT_TRUE(WalkFile(prefix, KeyType::kText, true).empty());
    EXPECT_TRUE(WalkFile(prefix, KeyType::kText, false).empty());
}

TEST(BTreeIndexTest, TenthInsertionSplitsTheRootAtTheDocumentedOffsets) {
    TempFolder temp;
    std::string prefix = temp.file("ifolder");
    Keys keys{KeyType::kText, {}, {}};
    for (int i = 0; i < 10; ++i) keys.text.push_back("k" + std::to_string(i));
    {
        BTreeIndex index(KeyType::kText, prefix, WriteOptions());
        for (size_t i = 0; i < 9; ++i) ASSERT_TRUE(keys.Insert(index, i));
        EXPECT_EQ(index.RootOffset(), 8);
        ASSERT_TRUE(keys.Insert(index, 9));
        EXPECT_EQ(index.RootOffset(), 2508);
        // Until the header is written, the file says 0.
        EXPECT_EQ(I64At(ReadBytes(prefix + ".tmp"), 0), 0);
        ASSERT_TRUE(index.WriteHeader());
    }
    // Old root at 8 keeps k0..k3, the new root at 2508 holds k4, the new
    // right leaf at 5008 holds k5..k8 and then k9.
    std::vector<uint8_t> expected = Header(2508);
    Append(expected, ExpectedBlock(KeyType::kText, true, {}, {}, {"k0", "k1", "k2", "k3"}, {0, 1, 2, 3}));
    Append(expected, ExpectedBlock(KeyType::kText, false, {8, 5008}, {}, {"k4"}, {4}));
    Append(expected,
           ExpectedBlock(KeyType::kText, true, {}, {}, {"k5", "k6", "k7", "k8", "k9"}, {5, 6, 7, 8, 9}));
    EXPECT_EQ(ReadBytes(prefix + ".tmp"), expected);
}

// One key inserted fifteen times with the values 1..15: the root split
// sends 10 right; the split of the full right leaf moves 10 up and keeps the
// equal key 15 in the left half.
TEST(BTreeIndexTest, FifteenEqualKeysFollowTheSplitRules) {
    const std::vector<int64_t> ascending = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 10, 11, 12, 13, 14};
    for (KeyType type : {KeyType::kText, KeyType::kTime, KeyType::kSize}) {
        SCOPED_TRACE(static_cast<int>(type));
        TempFolder temp;
        std::string prefix = temp.file("index");
        {
            BTreeIndex index(type, prefix, WriteOptions());
            for (int64_t v = 1; v <= 15; ++v) {
                bool ok = type == KeyType::kText   ? index.Insert(TextKey("same"), v)
                          : type == KeyType::kTime ? index.Insert(TimeKey(77), v)
                                                   : index.Insert(SizeKey(77), v);
                ASSERT_TRUE(ok);
            }
            ASSERT_TRUE(index.WriteHeader());
        }
        // Byte for byte: left leaf at 8, root at 8+B, right leaf at 8+2B, its
        // split-off half at 8+3B.
        const int64_t b = static_cast<int64_t>(BlockSizeOf(type));
        auto block = [&](bool leaf, std::vector<int64_t> children, std::vector<int64_t> values) {
            std::vector<int64_t> numbers(values.size(), 77);
            std::vector<std::string> texts(values.size(), "same");
            return ExpectedBlock(type, leaf, children, numbers, texts, values);
        };
        std::vector<uint8_t> expected = Header(8 + b);
        Append(expected, block(true, {}, {1, 2, 3, 4}));
        Append(expected, block(false, {8, 8 + 2 * b, 8 + 3 * b}, {5, 10}));
        Append(expected, block(true, {}, {6, 7, 8, 9, 15}));
        Append(expected, block(true, {}, {11, 12, 13, 14}));
        EXPECT_EQ(ReadBytes(prefix + ".tmp"), expected);

        std::filesystem::rename(prefix + ".tmp", prefix + ".ind");
        EXPECT_EQ(WalkFile(prefix, type, true), ascending);
        std::vector<int64_t> descending(ascending.rbegin(), ascending.rend());
        EXPECT_EQ(WalkFile(prefix, type, false), descending);
    }
}

TEST(BTreeIndexTest, KeyTypesHaveTheirOrders) {
    struct Case {
        Keys keys;
        std::vector<int64_t> ascending;  // the values (key positions) in key order
    };
    const std::string long_key(259, 'x');
    const std::string longer_key = long_key + "beyond";  // cut to 259 bytes: equal to long_key
    const std::vector<Case> cases = {
        // Byte order, case-sensitive: uppercase first; a prefix first.
        {{KeyType::kText, {"b", "B", "ab", "a", "A", "", "a"}, {}}, {5, 4, 1, 3, 6, 2, 0}},
        {{KeyType::kText, {longer_key, "y", long_key, "x"}, {}}, {3, 0, 2, 1}},
        // Sizes are signed.
        {{KeyType::kSize, {}, {5, -1, 0, INT64_MIN, INT64_MAX, -7}}, {3, 5, 1, 2, 0, 4}},
        // Times are unsigned.
        {{KeyType::kTime, {}, {-1, 5, INT64_MIN, 0, INT64_MAX}}, {3, 1, 4, 2, 0}},
    };
    for (const Case& c : cases) {
        TempFolder temp;
        std::string prefix = temp.file("index");
        Build(prefix, c.keys, WriteOptions());
        EXPECT_EQ(WalkFile(prefix, c.keys.type, true), c.ascending);
    }
    EXPECT_EQ(TextKey(longer_key).Text(), long_key);
}

TEST(BTreeIndexTest, CacheCapacityIsCountedInNodesPerMegabyte) {
    EXPECT_EQ(CacheCapacityNodes(KeyType::kText, 1), 436u);
    EXPECT_EQ(CacheCapacityNodes(KeyType::kTime, 1), 7710u);
    EXPECT_EQ(CacheCapacityNodes(KeyType::kSize, 2), 15420u);
    EXPECT_EQ(CacheCapacityNodes(KeyType::kText, 0), 0u);
    EXPECT_EQ(CacheCapacityNodes(KeyType::kText, -3), 0u);
    TempFolder temp;
    {
        // The cache serves an index built through the file handle.
        WithoutMemoryViews off;
        BTreeIndex index(KeyType::kText, temp.file("ifile"), WriteOptions(1));
        EXPECT_EQ(index.CacheCapacity(), 436u);
        EXPECT_EQ(index.CachedNodes(), 1u);  // the root
    }
    // Built in memory, the whole tree is held there: no cache.
    BTreeIndex index(KeyType::kText, temp.file("ifile2"), WriteOptions(1));
    EXPECT_EQ(index.CacheCapacity(), 0u);
}

Keys RandomKeys(KeyType type, size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Keys keys{type, {}, {}};
    const std::string alphabet = "aAbB~9";
    for (size_t i = 0; i < count; ++i) {
        if (type == KeyType::kText) {
            // Short keys, and keys whose common starts end before, at and
            // after the eighth and the sixteenth byte, some beyond the longest
            // key.
            static const std::string starts[] = {"",
                                                 "",
                                                 "prefix_",
                                                 "prefix_8",
                                                 "prefix_89",
                                                 "prefix_89abcdef",
                                                 "prefix_89abcdefg",
                                                 "prefix_89abcdefgh",
                                                 "\xC3\xA9t\xC3\xA9 2024 report",
                                                 std::string(300, 'z')};
            std::string key = starts[random() % std::size(starts)];
            std::string tail(random() % 4, ' ');
            for (char& c : tail) c = alphabet[random() % alphabet.size()];
            keys.text.push_back(key + tail);
        } else if (type == KeyType::kTime) {
            // Small values and values with the top bit set.
            int64_t base = (random() % 2) ? INT64_MIN : 0;
            keys.number.push_back(base + static_cast<int64_t>(random() % 300));
        } else {
            keys.number.push_back(static_cast<int64_t>(random() % 300) - 150);
        }
    }
    return keys;
}

// The tree built in memory (the file's blocks written when the header is)
// and the tree built block by block through the file handle, without a cache,
// with caches of 1 and 2 megabytes and with tiny caches that evict all the
// time (down to one node, which drops even the root), make exactly the same
// file; its walks are the key order both ways.
TEST(BTreeIndexTest, InMemoryAndOnFileAtEveryCacheBuildIdenticalFilesWhoseWalksAreSorted) {
    const std::vector<std::pair<int, size_t>> caches = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 2}, {0, 5}, {0, 17}};
    for (KeyType type : {KeyType::kText, KeyType::kTime, KeyType::kSize}) {
        SCOPED_TRACE(static_cast<int>(type));
        Keys keys = RandomKeys(type, 3000, 20240 + static_cast<unsigned>(type));
        TempFolder temp;
        std::string reference = temp.file("reference");
        Build(reference, keys, WriteOptions());
        std::vector<uint8_t> reference_bytes = ReadBytes(reference + ".ind");

        for (auto [megabytes, nodes] : caches) {
            SCOPED_TRACE("cache " + std::to_string(megabytes) + " MB / " + std::to_string(nodes) + " nodes");
            std::string prefix = temp.file("cached" + std::to_string(megabytes) + "_" + std::to_string(nodes));
            {
                WithoutMemoryViews off;
                BTreeIndex index(type, prefix, WriteOptions(megabytes, nodes));
                for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(keys.Insert(index, i));
                EXPECT_LE(index.CachedNodes(), index.CacheCapacity());
                EXPECT_EQ(index.CachedNodes() > 0, megabytes > 0 || nodes > 0);
                ASSERT_TRUE(index.WriteHeader());
            }
            EXPECT_TRUE(ReadBytes(prefix + ".tmp") == reference_bytes);
        }

        std::vector<int64_t> ascending = WalkFile(reference, type, true);
        ASSERT_EQ(ascending.size(), keys.size());
        std::vector<int64_t> seen = ascending;
        std::sort(seen.begin(), seen.end());
        std::vector<int64_t> all(keys.size());
        std::iota(all.begin(), all.end(), 0);
        EXPECT_EQ(seen, all);
        for (size_t i = 1; i < ascending.size(); ++i)
            ASSERT_FALSE(keys.Less(static_cast<size_t>(ascending[i]), static_cast<size_t>(ascending[i - 1])));
        std::vector<int64_t> descending = WalkFile(reference, type, false);
        EXPECT_EQ(descending, std::vector<int64_t>(ascending.rbegin(), ascending.rend()));
    }
}

TEST(BTreeIndexTest, DamagedFilesEndTheWalkWithTheirMessage) {
    TempFolder temp;
    const std::string prefix = temp.file("isize");
    Keys keys = RandomKeys(KeyType::kSize, 200, 7);
    Build(prefix, keys, WriteOptions());
    const std::vector<uint8_t> good = ReadBytes(prefix + ".ind");
    const std::vector<int64_t> full_walk = WalkFile(prefix, KeyType::kSize, true);
    ASSERT_EQ(full_walk.size(), 200u);

    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> bytes;
        std::string message;  // LastDatabaseError afterwards; empty: none expected
    };
    const std::vector<Case> cases = {
        {"short header", [] { return std::vector<uint8_t>{8, 0, 0, 0}; },
         "Error read top of BTree from index file \"" + prefix + "\": No error"},
        {"header of an unfinished build",
         [&] {
             auto b = good;
             PutI64(b, 0, 0);
             return b;
         },
         "Error: incorrect position in index file \"" + prefix + "\": Invalid argument"},
        {"root beyond the end",
         [&] {
             auto b = good;
             PutI64(b, 0, 1 << 20);
             return b;
         },
         "Error read block from index file \"" + prefix + "\": No error"},
        {"last block cut short",
         [&] { return std::vector<uint8_t>(good.begin(), good.end() - 100); },
         "Error read block from index file \"" + prefix + "\": No error"},
        {"root count above 9 is an empty block",
         [&] {
             auto b = good;
             PutU32(b, static_cast<size_t>(I64At(good, 0)), 10);
             return b;
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(prefix + ".ind", c.bytes());
        SetLastDatabaseError("");
        std::vector<int64_t> walk = WalkFile(prefix, KeyType::kSize, true);
        EXPECT_LT(walk.size(), full_walk.size());
        // What the walk returned before it stopped is the start of the full walk.
        EXPECT_TRUE(std::equal(walk.begin(), walk.end(), full_walk.begin()));
        EXPECT_EQ(LastDatabaseError(), c.message);
    }
}

TEST(BTreeIndexTest, UnusableIndexesFailWithoutTouchingFiles) {
    TempFolder temp;
    // Write mode in a missing folder: the first insertion fails.
    BTreeIndex writer(KeyType::kText, temp.file("missing/ifile"), WriteOptions());
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_FALSE(writer.Insert(TextKey("a"), 0));
    EXPECT_EQ(LastDatabaseError(), "Error: incorrect position in index file \"" + temp.file("missing/ifile") +
                                       "\": Bad file descriptor");
    // A key of another type is refused.
    BTreeIndex sizes(KeyType::kSize, temp.file("isize"), WriteOptions());
    EXPECT_FALSE(sizes.Insert(TextKey("a"), 0));
    // Read mode without the file: no rows.
    BTreeIndex reader(KeyType::kText, temp.file("ifolder"), ReadOptions());
    EXPECT_FALSE(reader.IsOpen());
    TraversalStack stack;
    int64_t value;
    EXPECT_FALSE(reader.First(stack, true, &value));
    EXPECT_FALSE(reader.Next(stack, &value));
}

}  // namespace
}  // namespace tovak
