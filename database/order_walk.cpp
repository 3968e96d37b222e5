// The walks of the files in the order of an index: GetFirstItem and
// GetNextItem over the seven indexes (database/order_walk.h).
//
// station.dat and file.dat are read through whole-file views when they can be
// mapped (a record walk visits file.dat at random places, one record per
// item), else through the search's file handles. Offsets come from the index
// entries and the records; a read that starts before the file is a position
// error, one that ends past the file's end is a read error.
#include <algorithm>
#include <cstring>
#include <string>

#include "database/database_error.h"
#include "database/file_database.h"
#include "database/little_endian.h"
#include "database/order_walk.h"
#include "platform/error.h"

namespace tovak {

namespace {

constexpr int64_t kRecordSize = static_cast<int64_t>(kFileRecordSize);
constexpr size_t kStationFieldBytes = kNameSize + 8;  // name and scanTime
constexpr size_t kRecordBodyBytes = kFileRecordSize - 8;  // after the stationOffset
constexpr uint32_t kNegativeSeek = 131;

// One record file as the walks read it.
class Source {
public:
    Source(platform::File& file, const platform::FileView& view) : file_(file), view_(view) {}

    // Makes `*data` point at up to `size` bytes at `offset` (in the view, or
    // in `scratch` read through the handle). Returns the number of bytes
    // there (fewer at the end of the file), or -1 on a failed read with the
    // error in *code.
    int64_t Get(int64_t offset, size_t size, const uint8_t** data, uint8_t* scratch, uint32_t* code) const {
        if (const uint8_t* base = view_.Data()) {
            int64_t end = view_.Size();
            if (offset >= end) return 0;
            *data = base + offset;
            return std::min<int64_t>(static_cast<int64_t>(size), end - offset);
        }
        int64_t n = file_.ReadAt(offset, scratch, size);
        if (n < 0) {
            *code = platform::LastError();
            return -1;
        }
        *data = scratch;
        return n;
    }

private:
    platform::File& file_;
    const platform::FileView& view_;
};

// The text of the last I/O error for a read that came back short (no error)
// or failed.
std::string ReadErrorText(int64_t got, uint32_t code) {
    return IoErrorText(got < 0 ? code : platform::kErrorSuccess);
}

// Stores the first `length` bytes of `text` in a text field, zero-filling
// the rest (`length` is at most 259).
inline void PutField(char (&field)[kNameSize], const char* text, size_t length) {
    std::memcpy(field, text, length);
    std::memset(field + length, 0, kNameSize - length);
}

// The length of a stored text field (up to its terminator, at most 259).
inline size_t FieldLength(const uint8_t* field) {
    const void* end = std::memchr(field, 0, kNameSize - 1);
    return end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - field) : kNameSize - 1;
}

// Where a stored path of `length` bytes splits into folder and name: the
// position of its last backslash, or npos.
inline size_t LastBackslash(const uint8_t* path, size_t length) {
    for (size_t i = length; i-- > 0;)
        if (path[i] == '\\') return i;
    return std::string_view::npos;
}

}  // namespace

// The steps of the walks, with access to the database's files. Records are
// decoded straight into the caller's item; the cursor holds the station
// whose name and scan time the records of the walk carry.
class OrderWalk {
public:
    OrderWalk(FileDatabase& db, ResultCursor& cursor)
        : db_(db),
          cursor_(cursor),
          stations_(db.station_file_, db.station_view_),
          files_(db.file_file_, db.file_view_) {}

    // Station step (indexes 0 and 1).
    bool StationStep(FileItem& item, std::string_view filter) {
        ResultCursor& c = cursor_;
        if (c.run_offset_ >= 0 && c.next_station_offset_ >= 0 && c.next_station_offset_ == c.station_offset_)
            return ReadRunRecord(c.run_offset_, "0x01", item);
        BTreeIndex& index = db_.Index(static_cast<IndexKind>(db_.search_index_));
        TraversalStack& stack = db_.search_index_ == 0 ? c.text_stack_ : c.number_stack_;
        for (;;) {
            int64_t value;
            if (c.pending_) {
                c.pending_ = false;
                value = c.pending_value_;
            } else if (!index.Next(stack, &value)) {
                c.run_offset_ = -1;
                return false;
            }
            c.run_offset_ = -1;
            if (value < 0) return Fail("Error: incorrect position in \"stations\" database file; details: ",
                                       IoErrorText(kNegativeSeek), "0x02");
            uint8_t scratch[kStationFieldBytes];
            const uint8_t* data = nullptr;
            uint32_t code = 0;
            int64_t got = stations_.Get(value, 8, &data, scratch, &code);
            if (got != 8)
                return Fail("Error: read \"stations\" database file failed; details: ", ReadErrorText(got, code),
                            "0x07");
            int64_t first_file = le::GetI64(data);
            got = stations_.Get(value + 8, kStationFieldBytes, &data, scratch, &code);
            if (got != static_cast<int64_t>(kStationFieldBytes))
                return Fail("Error: read \"stations\" database file failed; details: ", ReadErrorText(got, code),
                            "0x08");
            TakeStation(value, data);
            if (!filter.empty() && filter != TextOf(c.working_.station)) continue;
            if (first_file < 0)
                return Fail("Error: incorrect position in \"files\" database file; details: ",
                            IoErrorText(kNegativeSeek), "0x03");
            return ReadRunRecord(first_file, "0x03", item);
        }
    }

    // Folder step (index 2).
    bool FolderStep(FileItem& item) {
        ResultCursor& c = cursor_;
        if (c.run_offset_ >= 0) {
            switch (ReadRecord(c.run_offset_, true, false, item)) {
                case Read::kDone: c.run_offset_ += kRecordSize; return true;
                case Read::kOther: break;  // the folder changed or file.dat ended
                case Read::kFailed: c.run_offset_ = -1; return false;
            }
        }
        c.run_offset_ = -1;
        int64_t value;
        if (c.pending_) {
            c.pending_ = false;
            value = c.pending_value_;
        } else if (!db_.Index(IndexKind::kFolder).Next(c.text_stack_, &value)) {
            return false;
        }
        if (ReadRecord(value, false, true, item) != Read::kDone) return false;
        std::memcpy(c.run_folder_, item.folder, kNameSize);
        c.run_folder_length_ = TextOf(item.folder).size();
        c.run_offset_ = value + kRecordSize;
        return true;
    }

    // One record of a record walk (indexes 3 to 6).
    bool RecordStep(FileItem& item, int64_t offset) { return ReadRecord(offset, false, true, item) == Read::kDone; }

    // Record walks take the index's values a few entries ahead and ask for
    // their records early; a record read then rarely waits for memory.
    void FillAhead(BTreeIndex& index, TraversalStack& stack) {
        ResultCursor& c = cursor_;
        const uint8_t* base = db_.file_view_.Data();
        const int64_t size = db_.file_view_.Size();
        while (c.ahead_count_ < ResultCursor::kAhead && !c.index_ended_) {
            int64_t value;
            if (!index.Next(stack, &value)) {
                c.index_ended_ = true;
                break;
            }
            c.ahead_[(c.ahead_first_ + c.ahead_count_) % ResultCursor::kAhead] = value;
            ++c.ahead_count_;
            if (base != nullptr && value >= 0 && value + kRecordSize <= size) {
                const uint8_t* record = base + value;
                __builtin_prefetch(record);
                __builtin_prefetch(record + 64);
                __builtin_prefetch(record + kRecordSize - 32);
            }
        }
    }

    // The next value of a record walk; false at the end of the index walk.
    bool TakeAhead(BTreeIndex& index, TraversalStack& stack, int64_t* value) {
        ResultCursor& c = cursor_;
        FillAhead(index, stack);
        if (c.ahead_count_ == 0) return false;
        *value = c.ahead_[c.ahead_first_];
        c.ahead_first_ = (c.ahead_first_ + 1) % ResultCursor::kAhead;
        --c.ahead_count_;
        return true;
    }

private:
    enum class Read { kDone, kOther, kFailed };

    bool Fail(const char* message, const std::string& details, const char* tag) {
        ReportDatabaseError(std::string(message) + details + " [STTNS" + tag + "]", false);
        cursor_.run_offset_ = -1;
        return false;
    }

    // Holds the station record's name and scan time in the cursor.
    void TakeStation(int64_t offset, const uint8_t* fields) {
        FileItem& w = cursor_.working_;
        cursor_.station_length_ = FieldLength(fields);
        PutField(w.station, reinterpret_cast<const char*>(fields), cursor_.station_length_);
        w.scanTime = le::GetU64(fields + kNameSize);
        cursor_.station_offset_ = offset;
        ++cursor_.station_reads_;
    }

    // Fills the item from the 292 bytes of a record after its stationOffset
    // and from the station held in the cursor.
    void FillItem(const uint8_t* body, FileItem& item) {
        const FileItem& w = cursor_.working_;
        PutField(item.station, w.station, cursor_.station_length_);
        item.scanTime = w.scanTime;
        const size_t length = FieldLength(body);
        const char* path = reinterpret_cast<const char*>(body);
        PutField(item.path, path, length);
        const size_t cut = LastBackslash(body, length);
        if (cut == std::string_view::npos) {
            PutField(item.folder, path, 0);
            PutField(item.name, path, length);
        } else {
            PutField(item.folder, path, cut);
            PutField(item.name, path + cut + 1, length - cut - 1);
        }
        item.creationTime = le::GetU64(body + kNameSize);
        item.lastAccessTime = le::GetU64(body + kNameSize + 8);
        item.lastWriteTime = le::GetU64(body + kNameSize + 16);
        item.size = le::GetI64(body + kNameSize + 24);
    }

    // The record of a station run at `offset`, whose stationOffset was read
    // ahead (or is the station's own, for its first record): its 292 bytes,
    // then the stationOffset of the record after it. `seek_tag` names the
    // step for a position error.
    bool ReadRunRecord(int64_t offset, const char* seek_tag, FileItem& item) {
        ResultCursor& c = cursor_;
        if (offset < 0)
            return Fail("Error: incorrect position in \"files\" database file; details: ", IoErrorText(kNegativeSeek),
                        seek_tag);
        uint8_t scratch[kFileRecordSize];
        const uint8_t* data = nullptr;
        uint32_t code = 0;
        int64_t got = files_.Get(offset + 8, kRecordBodyBytes, &data, scratch, &code);
        if (got != static_cast<int64_t>(kRecordBodyBytes))
            return Fail("Error: read \"files\" database file failed; details: ", ReadErrorText(got, code), "0x09");
        const uint8_t* body = data;
        uint8_t body_copy[kRecordBodyBytes];
        if (body == scratch) {  // the read-ahead below reuses the scratch buffer
            std::memcpy(body_copy, scratch, kRecordBodyBytes);
            body = body_copy;
        }
        int64_t next = offset + kRecordSize;
        got = files_.Get(next, 8, &data, scratch, &code);
        if (got == 0) {
            c.next_station_offset_ = -1;  // the end of file.dat
        } else if (got != 8) {
            return Fail("Error: read \"files\" database file failed; details: ", ReadErrorText(got, code), "0x0A");
        } else {
            c.next_station_offset_ = le::GetI64(data);
        }
        FillItem(body, item);
        c.run_offset_ = next;
        c.record_offset_ = offset;
        return true;
    }

    // Reads the record at `offset` into the item, with its station (read
    // from station.dat only when it is not the one held). With
    // `same_folder`, a record of another folder than the run's or the end of
    // file.dat gives kOther and leaves the item as it was. `seek_message`
    // logs a position error.
    Read ReadRecord(int64_t offset, bool same_folder, bool seek_message, FileItem& item) {
        ResultCursor& c = cursor_;
        if (offset < 0) {
            if (seek_message)
                ReportDatabaseError("Error: incorrect position in \"files\" database file; details: " +
                                        IoErrorText(kNegativeSeek),
                                    false);
            return Read::kFailed;
        }
        uint8_t scratch[kFileRecordSize];
        const uint8_t* data = nullptr;
        uint32_t code = 0;
        int64_t got = files_.Get(offset, kFileRecordSize, &data, scratch, &code);
        if (same_folder && got == 0) return Read::kOther;
        if (got != kRecordSize) return Read::kFailed;
        if (same_folder) {
            const uint8_t* path = data + 8;
            size_t cut = LastBackslash(path, FieldLength(path));
            size_t folder_length = cut == std::string_view::npos ? 0 : cut;
            if (folder_length != c.run_folder_length_ || std::memcmp(path, c.run_folder_, folder_length) != 0)
                return Read::kOther;
        }
        int64_t station = le::GetI64(data);
        if (station != c.station_offset_) {
            uint8_t station_scratch[kStationFieldBytes];
            const uint8_t* fields = nullptr;
            if (station < 0 ||
                stations_.Get(station + 8, kStationFieldBytes, &fields, station_scratch, &code) !=
                    static_cast<int64_t>(kStationFieldBytes)) {
                return Read::kFailed;
            }
            TakeStation(station, fields);
        }
        FillItem(data + 8, item);
        c.record_offset_ = offset;
        return Read::kDone;
    }

    FileDatabase& db_;
    ResultCursor& cursor_;
    Source stations_;
    Source files_;
};

ResultCursor::ResultCursor() = default;

void ResultCursor::Reset() {
    text_stack_.Clear();
    number_stack_.Clear();
    station_offset_ = -1;
    next_station_offset_ = -1;
    run_offset_ = -1;
    std::memset(run_folder_, 0, kNameSize);
    run_folder_length_ = 0;
    pending_ = false;
    pending_value_ = -1;
    ahead_first_ = 0;
    ahead_count_ = 0;
    index_ended_ = false;
    record_offset_ = -1;
}

bool FileDatabase::GetFirstItem(bool ascending, int index, FileItem& item, ResultCursor& cursor,
                                std::string_view station_filter) {
    search_ascending_ = ascending;
    search_index_ = index;
    if (index < 0 || index >= kIndexCount) {
        ReportDatabaseError("Error: illegal number of index file in GetFirstItem " + std::to_string(index), false);
        return false;
    }
    if (!views_made_ && MemoryViewsEnabled()) {
        // Without a view the walks read through the handles.
        views_made_ = true;
        if (station_file_.IsOpen()) station_view_.Map(PathOf(pending_ ? kStationTempName : kStationFileName));
        // Every walk reads all of file.dat.
        if (file_file_.IsOpen()) file_view_.Map(PathOf(pending_ ? kFileTempName : kFileFileName), true);
    }
    cursor.Reset();
    KeyType type = KeyTypeOf(static_cast<IndexKind>(index));
    TraversalStack& stack = type == KeyType::kText ? cursor.text_stack_ : cursor.number_stack_;
    int64_t value;
    if (!Index(static_cast<IndexKind>(index)).First(stack, ascending, &value)) return false;

    OrderWalk walk(*this, cursor);
    switch (static_cast<IndexKind>(index)) {
        case IndexKind::kStation:
        case IndexKind::kScanTime:
            cursor.pending_ = true;
            cursor.pending_value_ = value;
            return walk.StationStep(item, station_filter);
        case IndexKind::kFolder:
            cursor.pending_ = true;
            cursor.pending_value_ = value;
            return walk.FolderStep(item);
        default:
            if (value < 0) return false;
            walk.FillAhead(Index(static_cast<IndexKind>(index)), stack);
            return walk.RecordStep(item, value);
    }
}

bool FileDatabase::GetNextItem(FileItem& item, ResultCursor& cursor, std::string_view station_filter) {
    int index = search_index_;
    if (index < 0 || index >= kIndexCount) {
        ReportDatabaseError("Error: illegal number of index file in GetNextItem " + std::to_string(index), false);
        return false;
    }
    OrderWalk walk(*this, cursor);
    switch (static_cast<IndexKind>(index)) {
        case IndexKind::kStation:
        case IndexKind::kScanTime: return walk.StationStep(item, station_filter);
        case IndexKind::kFolder: return walk.FolderStep(item);
        default: {
            TraversalStack& stack =
                index == static_cast<int>(IndexKind::kFile) ? cursor.text_stack_ : cursor.number_stack_;
            int64_t value;
            if (!walk.TakeAhead(Index(static_cast<IndexKind>(index)), stack, &value)) return false;
            return walk.RecordStep(item, value);
        }
    }
}

bool FileDatabase::ReadItemAt(int64_t offset, FileItem& item, ResultCursor& cursor) {
    // A few records (a page's rows): read through the handles (or the views a
    // walk made) rather than mapping all of file.dat for them.
    OrderWalk walk(*this, cursor);
    return walk.RecordStep(item, offset);
}

}  // namespace tovak
