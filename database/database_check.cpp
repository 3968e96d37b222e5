#include "database/database_check.h"

#include <cstring>
#include <functional>
#include <map>
#include <string_view>

#include "base/text_helpers.h"
#include "database/btree_index.h"
#include "database/file_database.h"
#include "database/little_endian.h"
#include "database/records.h"
#include "platform/error.h"
#include "platform/file.h"

namespace tovak {

namespace {

constexpr int64_t kHeaderBytes = 8;
constexpr size_t kEntriesAt = 88;
constexpr int kShownPerKind = 5;
constexpr int kMaxDepth = 64;
constexpr int64_t kStationSize = static_cast<int64_t>(kStationRecordSize);
constexpr int64_t kRecordSize = static_cast<int64_t>(kFileRecordSize);

// Problems grouped by kind; only the first few of a kind are spelled out.
class Collector {
public:
    void Add(const std::string& kind, const std::string& text) {
        int& n = counts_[kind];
        if (++n <= kShownPerKind) problems_.push_back(text);
    }
    std::vector<std::string> Finish() const {
        std::vector<std::string> out = problems_;
        for (const auto& [kind, n] : counts_) {
            if (n > kShownPerKind)
                out.push_back(std::to_string(n - kShownPerKind) + " more problems of the kind \"" + kind + "\"");
        }
        return out;
    }

private:
    std::map<std::string, int> counts_;
    std::vector<std::string> problems_;
};

std::string OffsetText(int64_t value) { return std::to_string(value); }

// A fixed text field: the text up to its terminator; `sound` tells whether
// the field has a terminator and only zero bytes after it.
std::string_view FieldText(const uint8_t* field, bool* sound) {
    const void* end = std::memchr(field, 0, kNameSize);
    if (end == nullptr) {
        *sound = false;
        return std::string_view(reinterpret_cast<const char*>(field), kNameSize - 1);
    }
    size_t n = static_cast<size_t>(static_cast<const uint8_t*>(end) - field);
    *sound = true;
    for (size_t i = n; i < kNameSize; ++i) {
        if (field[i] != 0) {
            *sound = false;
            break;
        }
    }
    return std::string_view(reinterpret_cast<const char*>(field), n);
}

// A file record's path split as a search splits it. `whole` is false when
// the path fills its field: the folder and name it was built from may have
// been cut, so they cannot be compared with index keys.
struct RecordPath {
    std::string_view folder;
    std::string_view name;
    bool whole = true;
};

RecordPath SplitRecordPath(const uint8_t* record) {
    bool sound;
    std::string_view path = FieldText(record + 8, &sound);
    RecordPath out;
    out.whole = path.size() < kNameSize - 1;
    size_t slash = path.rfind('\\');
    if (slash == std::string_view::npos) {
        out.name = path;
    } else {
        out.folder = path.substr(0, slash);
        out.name = path.substr(slash + 1);
    }
    return out;
}

struct IndexEntry {
    const uint8_t* key;
    int64_t value;
};

int CompareKeys(KeyType type, const uint8_t* a, const uint8_t* b) {
    switch (type) {
        case KeyType::kText:
            for (size_t i = 0; i < kTextKeyBytes; ++i) {
                if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
                if (a[i] == 0) return 0;
            }
            return 0;
        case KeyType::kTime: {
            uint64_t x = le::GetU64(a), y = le::GetU64(b);
            return x < y ? -1 : x > y ? 1 : 0;
        }
        case KeyType::kSize: break;
    }
    int64_t x = le::GetI64(a), y = le::GetI64(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// The structural walk of one index file: every block once, in order.
class TreeWalk {
public:
    TreeWalk(const platform::FileView& view, KeyType type, const std::string& name, Collector& problems)
        : view_(view),
          type_(type),
          name_(name),
          problems_(problems),
          block_(static_cast<int64_t>(BlockSizeOf(type))),
          key_bytes_(type == KeyType::kText ? kTextKeyBytes : kNumberKeyBytes) {}

    // False when the tree cannot be walked as a whole.
    bool Run(std::vector<IndexEntry>* entries) {
        int64_t size = view_.Size();
        if (size < kHeaderBytes + block_ || (size - kHeaderBytes) % block_ != 0) {
            problems_.Add("index length", name_ + ": length " + std::to_string(size) +
                                              " is not the header and a whole number of blocks of " +
                                              std::to_string(block_) + " bytes");
            return false;
        }
        visited_.assign(static_cast<size_t>((size - kHeaderBytes) / block_), false);
        int64_t root = le::GetI64(view_.Data());
        if (!BlockOffsetSound(root, "root")) return false;
        entries_ = entries;
        return Visit(root, 0);
    }

private:
    bool BlockOffsetSound(int64_t offset, const char* what) {
        if (offset < kHeaderBytes || offset + block_ > view_.Size() || (offset - kHeaderBytes) % block_ != 0) {
            problems_.Add("index offset", name_ + ": " + what + " offset " + OffsetText(offset) +
                                              " is not a block of the file");
            return false;
        }
        return true;
    }

    bool Visit(int64_t offset, int depth) {
        if (depth >= kMaxDepth) {
            problems_.Add("index depth", name_ + ": the tree is deeper than " + std::to_string(kMaxDepth) +
                                             " levels (a cycle)");
            return false;
        }
        size_t slot = static_cast<size_t>((offset - kHeaderBytes) / block_);
        if (visited_[slot]) {
            problems_.Add("index block", name_ + ": block " + OffsetText(offset) + " is reached twice");
            return false;
        }
        visited_[slot] = true;
        const uint8_t* block = view_.Data() + offset;
        uint32_t count = le::GetU32(block);
        uint32_t leaf = le::GetU32(block + 4);
        if (count > static_cast<uint32_t>(kMaxEntries)) {
            problems_.Add("index count", name_ + ": block " + OffsetText(offset) + " has the count " +
                                             std::to_string(count));
            return false;
        }
        if (leaf > 1) {
            problems_.Add("index leaf flag", name_ + ": block " + OffsetText(offset) + " has the leaf flag " +
                                                 std::to_string(leaf));
            return false;
        }
        if (leaf == 1) {
            if (leaf_depth_ < 0) leaf_depth_ = depth;
            if (depth != leaf_depth_) {
                problems_.Add("index leaf depth", name_ + ": leaf " + OffsetText(offset) + " lies at depth " +
                                                      std::to_string(depth) + ", another at " +
                                                      std::to_string(leaf_depth_));
                return false;
            }
        } else if (count == 0) {
            problems_.Add("index count", name_ + ": inner block " + OffsetText(offset) + " has no entries");
            return false;
        }
        for (uint32_t i = 0; i <= count; ++i) {
            if (leaf == 0) {
                int64_t child = le::GetI64(block + 8 + 8 * i);
                if (!BlockOffsetSound(child, "child") || !Visit(child, depth + 1)) return false;
            }
            if (i < count) {
                const uint8_t* entry = block + kEntriesAt + i * (key_bytes_ + 8);
                entries_->push_back({entry, le::GetI64(entry + key_bytes_)});
            }
        }
        return true;
    }

    const platform::FileView& view_;
    KeyType type_;
    std::string name_;
    Collector& problems_;
    int64_t block_;
    size_t key_bytes_;
    std::vector<bool> visited_;
    int leaf_depth_ = -1;
    std::vector<IndexEntry>* entries_ = nullptr;
};

class Checker {
public:
    explicit Checker(const std::string& folder) : db_(folder) {}

    DatabaseCheckReport Run() {
        DatabaseCheckReport report;
        bool records_sound = CheckRecordFiles();
        if (records_sound) {
            for (int i = 0; i < kIndexCount; ++i) CheckIndex(static_cast<IndexKind>(i));
        }
        CheckLeftovers(&report);
        report.problems = problems_.Finish();
        report.stations = station_count_;
        report.records = record_count_;
        return report;
    }

private:
    bool MapFile(const char* name, platform::FileView* view) {
        if (!view->Map(db_.PathOf(name))) {
            problems_.Add("record file", std::string(name) + " cannot be read: " +
                                             SystemErrorText(platform::LastError()));
            return false;
        }
        return true;
    }

    const uint8_t* Station(int64_t k) const { return stations_.Data() + k * kStationSize; }
    const uint8_t* Record(int64_t r) const { return files_.Data() + r * kRecordSize; }

    // False when the record files cannot be read at all.
    bool CheckRecordFiles() {
        bool mapped = MapFile(kStationFileName, &stations_);
        mapped = MapFile(kFileFileName, &files_) && mapped;
        if (!mapped) return false;
        if (stations_.Size() % kStationSize != 0)
            problems_.Add("record length", std::string(kStationFileName) + ": length " +
                                               std::to_string(stations_.Size()) + " is not a multiple of " +
                                               std::to_string(kStationSize));
        if (files_.Size() % kRecordSize != 0)
            problems_.Add("record length", std::string(kFileFileName) + ": length " +
                                               std::to_string(files_.Size()) + " is not a multiple of " +
                                               std::to_string(kRecordSize));
        station_count_ = stations_.Size() / kStationSize;
        record_count_ = files_.Size() / kRecordSize;

        // Stations: their runs start at 0 and follow one another.
        int64_t previous_first = -1;
        for (int64_t k = 0; k < station_count_; ++k) {
            const uint8_t* s = Station(k);
            int64_t first = le::GetI64(s);
            std::string where = std::string(kStationFileName) + " record at " + OffsetText(k * kStationSize);
            bool sound;
            FieldText(s + 8, &sound);
            if (!sound) problems_.Add("station name", where + ": the name field is not a terminated text");
            if (first < 0 || first >= files_.Size() || first % kRecordSize != 0) {
                problems_.Add("station offset", where + ": firstFileOffset " + OffsetText(first) +
                                                    " is not a record of " + kFileFileName);
            } else if (first <= previous_first || (k == 0 && first != 0)) {
                problems_.Add("station order", where + ": firstFileOffset " + OffsetText(first) +
                                                   " does not follow the previous station's records");
            }
            if (first > previous_first) previous_first = first;
        }
        if (station_count_ == 0 && record_count_ > 0)
            problems_.Add("station offset", std::string(kFileFileName) + " holds records but " + kStationFileName +
                                                " holds no station");

        // Records: each names the station whose run holds it.
        int64_t station = -1;
        for (int64_t r = 0; r < record_count_; ++r) {
            while (station + 1 < station_count_ && le::GetI64(Station(station + 1)) <= r * kRecordSize) ++station;
            const uint8_t* record = Record(r);
            int64_t named = le::GetI64(record);
            std::string where = std::string(kFileFileName) + " record at " + OffsetText(r * kRecordSize);
            bool sound;
            FieldText(record + 8, &sound);
            if (!sound) problems_.Add("record path", where + ": the path field is not a terminated text");
            if (named < 0 || named >= station_count_ * kStationSize || named % kStationSize != 0) {
                problems_.Add("record station", where + ": stationOffset " + OffsetText(named) + " is not a record of " +
                                                    kStationFileName);
            } else if (station >= 0 && named != station * kStationSize) {
                problems_.Add("record station", where + ": stationOffset " + OffsetText(named) +
                                                    " is not the station whose records surround it (" +
                                                    OffsetText(station * kStationSize) + ")");
            }
        }
        return true;
    }

    // The expected key of an index entry, or false when it cannot be known.
    bool ExpectedKey(IndexKind kind, int64_t slot, uint8_t* key) {
        std::memset(key, 0, kTextKeyBytes);
        switch (kind) {
            case IndexKind::kStation: std::memcpy(key, Station(slot) + 8, kNameSize); return true;
            case IndexKind::kScanTime: std::memcpy(key, Station(slot) + 268, 8); return true;
            case IndexKind::kFolder:
            case IndexKind::kFile: {
                RecordPath path = SplitRecordPath(Record(slot));
                if (!path.whole) return false;
                std::string_view text = kind == IndexKind::kFolder ? path.folder : path.name;
                std::memcpy(key, text.data(), std::min(text.size(), kTextKeyBytes - 1));
                return true;
            }
            case IndexKind::kSize: std::memcpy(key, Record(slot) + 292, 8); return true;
            case IndexKind::kCreateTime: std::memcpy(key, Record(slot) + 268, 8); return true;
            case IndexKind::kWriteTime: std::memcpy(key, Record(slot) + 284, 8); return true;
        }
        return false;
    }

    // Whether record r starts a run of one folder: true, false, or -1 when
    // that cannot be known (a path that fills its field).
    int StartsFolderRun(int64_t r) {
        if (r == 0) return 1;
        RecordPath here = SplitRecordPath(Record(r));
        RecordPath before = SplitRecordPath(Record(r - 1));
        if (!here.whole || !before.whole) return -1;
        return here.folder != before.folder ? 1 : 0;
    }

    void CheckIndex(IndexKind kind) {
        const std::string name = std::string(IndexFileName(kind)) + ".ind";
        const KeyType type = KeyTypeOf(kind);
        platform::FileView view;
        if (!view.Map(db_.PathOf(name))) {
            problems_.Add("index file", name + " cannot be read: " + SystemErrorText(platform::LastError()));
            return;
        }
        std::vector<IndexEntry> entries;
        if (!TreeWalk(view, type, name, problems_).Run(&entries)) return;

        for (size_t i = 1; i < entries.size(); ++i) {
            if (CompareKeys(type, entries[i].key, entries[i - 1].key) < 0)
                problems_.Add("index order", name + ": entry " + std::to_string(i) + " has a key below its predecessor");
        }
        CompareWalks(kind, name, entries);

        const bool of_stations = kind == IndexKind::kStation || kind == IndexKind::kScanTime;
        const int64_t unit = of_stations ? kStationSize : kRecordSize;
        const int64_t slots = of_stations ? station_count_ : record_count_;
        const char* target = of_stations ? kStationFileName : kFileFileName;
        std::vector<uint8_t> seen(static_cast<size_t>(slots), 0);
        uint8_t expected[kTextKeyBytes];
        for (size_t i = 0; i < entries.size(); ++i) {
            int64_t value = entries[i].value;
            std::string where = name + " entry " + std::to_string(i);
            if (value < 0 || value % unit != 0 || value / unit >= slots) {
                problems_.Add("index value", where + ": value " + OffsetText(value) + " is not a record of " + target);
                continue;
            }
            int64_t slot = value / unit;
            if (seen[static_cast<size_t>(slot)] < 2) ++seen[static_cast<size_t>(slot)];
            if (kind == IndexKind::kFolder && StartsFolderRun(slot) == 0)
                problems_.Add("index value", where + ": record " + OffsetText(value) + " does not start a folder run");
            if (ExpectedKey(kind, slot, expected) && CompareKeys(type, entries[i].key, expected) != 0)
                problems_.Add("index key", where + ": the key differs from that of record " + OffsetText(value));
        }
        for (int64_t slot = 0; slot < slots; ++slot) {
            int start = kind == IndexKind::kFolder ? StartsFolderRun(slot) : 1;
            bool wanted = start == 1;
            bool optional = start == -1;
            uint8_t n = seen[static_cast<size_t>(slot)];
            if (optional ? n > 1 : n != (wanted ? 1 : 0)) {
                problems_.Add("index coverage", name + ": record " + OffsetText(slot * unit) + " of " + target + " has " +
                                                    std::to_string(n) + (n > 1 ? " or more" : "") + " entries, " +
                                                    (wanted ? "1" : "0") + " expected");
            }
        }
    }

    // The walks of the index code give the tree's entries in order, and
    // descending in the exact reverse order.
    void CompareWalks(IndexKind kind, const std::string& name, const std::vector<IndexEntry>& entries) {
        BTreeIndex::Options options;
        options.mode = BTreeIndex::Mode::kRead;
        BTreeIndex index(KeyTypeOf(kind), db_.PathOf(IndexFileName(kind)), options);
        for (bool ascending : {true, false}) {
            TraversalStack stack;
            int64_t value;
            size_t n = 0;
            bool more = index.First(stack, ascending, &value);
            for (; more; more = index.Next(stack, &value), ++n) {
                size_t at = ascending ? n : entries.size() - 1 - n;
                if (n >= entries.size() || entries[at].value != value) break;
            }
            if (more || n != entries.size())
                problems_.Add("index walk", name + ": the " + (ascending ? "ascending" : "descending") +
                                                " walk leaves the tree's order at entry " + std::to_string(n));
        }
    }

    void CheckLeftovers(DatabaseCheckReport* report) {
        if (platform::FileExists(db_.PathOf(kCommitMarkerName)))
            problems_.Add("commit", std::string(kCommitMarkerName) + ": an interrupted commit is pending");
        std::vector<std::string> temporary = {kStationTempName, kFileTempName};
        for (int i = 0; i < kIndexCount; ++i)
            temporary.push_back(std::string(IndexFileName(static_cast<IndexKind>(i))) + ".tmp");
        for (const std::string& file : temporary) {
            if (platform::FileExists(db_.PathOf(file)))
                report->notes.push_back(file + " is left from a rebuild that did not commit; the next rebuild "
                                               "replaces it");
        }
    }

    FileDatabase db_;  // for the file names only; nothing is opened through it
    Collector problems_;
    platform::FileView stations_;
    platform::FileView files_;
    int64_t station_count_ = 0;
    int64_t record_count_ = 0;
};

}  // namespace

DatabaseCheckReport CheckDatabase(const std::string& folder) { return Checker(folder).Run(); }

}  // namespace tovak
