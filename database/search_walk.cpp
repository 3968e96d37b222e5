// The search walks: GetFirstItem and GetNextItem over the seven indexes.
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
#include "database/result_cursor.h"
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

// Splits a record's path into the item's folder and name.
void SplitInto(FileItem& item) { SplitPath(item.path, item.folder, item.name); }

}  // namespace

// The steps of the walks, with access to the database's files.
class SearchWalk {
public:
    SearchWalk(FileDatabase& db, ResultCursor& cursor)
        : db_(db),
          cursor_(cursor),
          stations_(db.station_file_, db.station_view_),
          files_(db.file_file_, db.file_view_) {}

    // Station step (indexes 0 and 1).
    bool StationStep(FileItem& item, std::string_view filter) {
        ResultCursor& c = cursor_;
        if (c.run_offset_ >= 0 && c.next_station_offset_ >= 0 && c.next_station_offset_ == c.station_offset_) {
            if (!ReadRunRecord(c.run_offset_, "0x01")) return false;
            item.AssignData(c.working_);
            return true;
        }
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
            if (!ReadRunRecord(first_file, "0x03")) return false;
            item.AssignData(c.working_);
            return true;
        }
    }

    // Folder step (index 2).
    bool FolderStep(FileItem& item) {
        ResultCursor& c = cursor_;
        if (c.run_offset_ >= 0) {
            switch (ReadRecord(c.run_offset_, c.run_folder_, false)) {
                case Read::kDone:
                    c.run_offset_ += kRecordSize;
                    item.AssignData(c.working_);
                    return true;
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
        if (ReadRecord(value, nullptr, true) != Read::kDone) return false;
        std::memcpy(c.run_folder_, c.working_.folder, kNameSize);
        c.run_offset_ = value + kRecordSize;
        item.AssignData(c.working_);
        return true;
    }

    // One record of a record walk (indexes 3 to 6).
    bool RecordStep(FileItem& item, int64_t offset) {
        if (ReadRecord(offset, nullptr, true) != Read::kDone) return false;
        item.AssignData(cursor_.working_);
        return true;
    }

private:
    enum class Read { kDone, kOther, kFailed };

    bool Fail(const char* message, const std::string& details, const char* tag) {
        ReportDatabaseError(std::string(message) + details + " [STTNS" + tag + "]", false);
        cursor_.run_offset_ = -1;
        return false;
    }

    void TakeStation(int64_t offset, const uint8_t* fields) {
        FileItem& w = cursor_.working_;
        std::memcpy(w.station, fields, kNameSize);
        w.station[kNameSize - 1] = '\0';
        w.scanTime = le::GetU64(fields + kNameSize);
        cursor_.station_offset_ = offset;
        ++cursor_.station_reads_;
    }

    void TakeRecordBody(const uint8_t* body) {
        FileItem& w = cursor_.working_;
        std::memcpy(w.path, body, kNameSize);
        w.path[kNameSize - 1] = '\0';
        SplitInto(w);
        w.creationTime = le::GetU64(body + kNameSize);
        w.lastAccessTime = le::GetU64(body + kNameSize + 8);
        w.lastWriteTime = le::GetU64(body + kNameSize + 16);
        w.size = le::GetI64(body + kNameSize + 24);
    }

    // The record of a station run at `offset`, whose stationOffset was read
    // ahead (or is the station's own, for its first record): its 292 bytes,
    // then the stationOffset of the record after it. `seek_tag` names the
    // step for a position error.
    bool ReadRunRecord(int64_t offset, const char* seek_tag) {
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
        TakeRecordBody(data);
        int64_t next = offset + kRecordSize;
        got = files_.Get(next, 8, &data, scratch, &code);
        if (got == 0) {
            c.next_station_offset_ = -1;  // the end of file.dat
        } else if (got != 8) {
            return Fail("Error: read \"files\" database file failed; details: ", ReadErrorText(got, code), "0x0A");
        } else {
            c.next_station_offset_ = le::GetI64(data);
        }
        c.run_offset_ = next;
        return true;
    }

    // Reads the record at `offset` into the working item, with its station
    // (read from station.dat only when it is not the one held). With
    // `folder`, a record of another folder or the end of file.dat gives
    // kOther and leaves the working item as it was. `seek_message` logs a
    // position error.
    Read ReadRecord(int64_t offset, const char* folder, bool seek_message) {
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
        if (folder != nullptr && got == 0) return Read::kOther;
        if (got != kRecordSize) return Read::kFailed;
        if (folder != nullptr && !SameFolder(data + 8, folder)) return Read::kOther;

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
        TakeRecordBody(data + 8);
        return Read::kDone;
    }

    // Whether the stored path's folder (before its last backslash) is
    // `folder`.
    static bool SameFolder(const uint8_t* path_bytes, const char* folder) {
        char path[kNameSize];
        std::memcpy(path, path_bytes, kNameSize);
        path[kNameSize - 1] = '\0';
        char record_folder[kNameSize];
        char name[kNameSize];
        SplitPath(path, record_folder, name);
        return std::strcmp(record_folder, folder) == 0;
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
    pending_ = false;
    pending_value_ = -1;
}

bool FileDatabase::GetFirstItem(bool ascending, int index, FileItem& item, ResultCursor& cursor,
                                std::string_view station_filter) {
    search_ascending_ = ascending;
    search_index_ = index;
    if (index < 0 || index >= kIndexCount) {
        ReportDatabaseError("Error: illegal number of index file in GetFirstItem " + std::to_string(index), false);
        return false;
    }
    if (!views_made_) {
        // Without a view the walks read through the handles.
        views_made_ = true;
        if (station_file_.IsOpen()) station_view_.Map(PathOf(kStationFileName));
        if (file_file_.IsOpen()) file_view_.Map(PathOf(kFileFileName));
    }
    cursor.Reset();
    KeyType type = KeyTypeOf(static_cast<IndexKind>(index));
    TraversalStack& stack = type == KeyType::kText ? cursor.text_stack_ : cursor.number_stack_;
    int64_t value;
    if (!Index(static_cast<IndexKind>(index)).First(stack, ascending, &value)) return false;

    SearchWalk walk(*this, cursor);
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
            return walk.RecordStep(item, value);
    }
}

bool FileDatabase::GetNextItem(FileItem& item, ResultCursor& cursor, std::string_view station_filter) {
    int index = search_index_;
    if (index < 0 || index >= kIndexCount) {
        ReportDatabaseError("Error: illegal number of index file in GetNextItem " + std::to_string(index), false);
        return false;
    }
    SearchWalk walk(*this, cursor);
    switch (static_cast<IndexKind>(index)) {
        case IndexKind::kStation:
        case IndexKind::kScanTime: return walk.StationStep(item, station_filter);
        case IndexKind::kFolder: return walk.FolderStep(item);
        default: {
            TraversalStack& stack =
                index == static_cast<int>(IndexKind::kFile) ? cursor.text_stack_ : cursor.number_stack_;
            int64_t value;
            if (!Index(static_cast<IndexKind>(index)).Next(stack, &value)) return false;
            return walk.RecordStep(item, value);
        }
    }
}

}  // namespace tovak
