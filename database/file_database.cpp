#include "database/file_database.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "base/logs.h"
#include "base/text_helpers.h"
#include "database/database_error.h"
#include "database/database_generation.h"
#include "database/little_endian.h"
#include "platform/error.h"
#include "platform/sync.h"

namespace tovak {

namespace {

constexpr int64_t kStationNameOffset = 8;                    // in a StationRecord
constexpr int64_t kStationStep = kStationRecordSize - kNameSize;  // scanTime + next firstFileOffset
constexpr size_t kCopyChunkRecords = 1024;

std::atomic<int64_t> g_files_added{0};
std::atomic<int64_t> g_folders_added{0};
std::atomic<int64_t> g_write_limit{-1};
std::atomic<IndexBuild> g_index_build{IndexBuild::kSorted};

// The gate between searches and the commit: two manual-reset events and the
// count of active readers, changed together under one lock.
struct ReadGateState {
    std::mutex mutex;
    platform::Event read_gate{true, true};     // signalled while searches may start
    platform::Event readers_idle{true, true};  // signalled while no search holds the database
    int readers = 0;
    std::atomic<bool> commit_waiting{false};
};

ReadGateState& Gate() {
    static ReadGateState state;
    return state;
}

// Serialises the completion of interrupted commits within the process.
std::mutex& RollForwardMutex() {
    static std::mutex mutex;
    return mutex;
}

bool IsSeparator(char c) { return c == '/' || c == platform::PathSeparator(); }

std::string WithSeparator(std::string folder) {
    if (folder.empty() || !IsSeparator(folder.back())) folder += platform::PathSeparator();
    return folder;
}

// One rename of a commit: temporary file, live file, and the message of its
// failure (the system error text is appended).
struct CommitRename {
    std::string from;
    std::string to;
    std::string message;
};

std::vector<CommitRename> CommitRenames(const std::string& folder) {
    std::vector<CommitRename> renames;
    renames.push_back({folder + kStationTempName, folder + kStationFileName,
                       "Error rename statins.tmp to statins.dat: "});
    renames.push_back({folder + kFileTempName, folder + kFileFileName, "Error rename files.tmp to files.dat: "});
    for (int i = 0; i < kIndexCount; ++i) {
        std::string name = IndexFileName(static_cast<IndexKind>(i));
        renames.push_back({folder + name + ".tmp", folder + name + ".ind",
                           "Error rename index file " + name + ".tmp to " + name + ".ind: "});
    }
    return renames;
}

std::function<void(int)>& RenameHook() {
    static std::function<void(int)> hook;
    return hook;
}

// Performs the renames; with `only_present`, a temporary file that no longer
// exists counts as already moved. True when every rename succeeded.
bool RunRenames(const std::string& folder, bool only_present) {
    bool ok = true;
    int done = 0;
    for (const CommitRename& rename : CommitRenames(folder)) {
        if (only_present && !platform::FileExists(rename.from)) continue;
        if (!platform::ReplaceFileByRename(rename.from, rename.to)) {
            ReportDatabaseError(rename.message + SystemErrorText(platform::LastError()), false);
            ok = false;
        } else if (!only_present && RenameHook()) {
            RenameHook()(++done);
        }
    }
    return ok;
}

bool WriteCommitMarker(const std::string& folder) {
    std::string path = folder + kCommitMarkerName;
    std::string text = "Tovak database commit: rename every file below that still exists.\r\n";
    for (const CommitRename& rename : CommitRenames(folder)) {
        auto name = [](const std::string& p) { return p.substr(p.find_last_of("/\\") + 1); };
        text += name(rename.from) + " -> " + name(rename.to) + "\r\n";
    }
    platform::File marker;
    if (marker.Open(path, platform::FileAccess::kWrite, platform::FileCreation::kCreateAlways, platform::kShareRead) &&
        marker.Write(text.data(), text.size()) && marker.Sync()) {
        return true;
    }
    ReportDatabaseError("Error creating commit marker " + path + ": " + SystemErrorText(platform::LastError()), true);
    marker.Close();
    platform::RemoveFile(path);
    return false;
}

}  // namespace

// ---- lifetime ----------------------------------------------------------------------

FileDatabase::FileDatabase(const std::string& folder) : folder_(WithSeparator(folder)) {
    Gate();  // the gate exists from the first database on
    for (auto& index : indexes_) index = std::make_unique<BTreeIndex>();
}

FileDatabase::~FileDatabase() {
    CloseAll();
    if (rebuild_mode_ && !committed_) DiscardTemporaryFiles();
}

void FileDatabase::CloseAll() {
    builder_.reset();  // before the indexes it fills
    sort_.reset();
    unopened_indexes_ = 0;
    station_view_.Unmap();
    file_view_.Unmap();
    station_file_.Close();
    file_file_.Close();
    station_temp_.Close();
    file_temp_.Close();
    for (auto& index : indexes_) index->Close();
    std::vector<uint8_t>().swap(station_buffer_);
    std::vector<uint8_t>().swap(file_buffer_);
}

void FileDatabase::DiscardTemporaryFiles() {
    for (const CommitRename& rename : CommitRenames(folder_)) {
        if (platform::FileExists(rename.from)) platform::RemoveFile(rename.from);
    }
}

std::string FileDatabase::IndexPrefix(int index) const {
    return folder_ + IndexFileName(static_cast<IndexKind>(index));
}

bool FileDatabase::FinishPendingCommit(const std::string& folder) {
    std::string base = WithSeparator(folder);
    std::string marker = base + kCommitMarkerName;
    std::lock_guard<std::mutex> lock(RollForwardMutex());
    if (!platform::FileExists(marker)) return true;
    if (!RunRenames(base, true)) {
        SetLastDatabaseError("Error: an interrupted commit of the database in " + base +
                             " could not be completed; see the rename errors");
        return false;
    }
    platform::RemoveFile(marker);
    PublishDatabaseGeneration(base);
    return true;
}

// ---- searching -----------------------------------------------------------------------

bool FileDatabase::OpenForSearch() {
    open_error_ = 0;
    if (!FinishPendingCommit(folder_)) return false;
    return OpenForReading(false);
}

bool FileDatabase::OpenPendingForSearch() {
    open_error_ = 0;
    return OpenForReading(true);
}

bool FileDatabase::OpenForReading(bool pending) {
    pending_ = pending;
    if (!station_file_.Open(PathOf(pending ? kStationTempName : kStationFileName), platform::FileAccess::kRead,
                            platform::FileCreation::kOpenExisting, platform::kShareRead)) {
        open_error_ = platform::LastError();
        ReportDatabaseError("Error opening \"stations\" database file for reeding; details: " + IoErrorText(open_error_),
                            false);
        return false;
    }
    if (!file_file_.Open(PathOf(pending ? kFileTempName : kFileFileName), platform::FileAccess::kRead,
                         platform::FileCreation::kOpenExisting, platform::kShareRead)) {
        open_error_ = platform::LastError();
        ReportDatabaseError("Error opening \"files\" database file for reeding; details: " + IoErrorText(open_error_),
                            false);
        station_file_.Close();
        return false;
    }
    // Opened on first use: opening and mapping seven files for every search
    // costs more than most searches (and the mappings serialise the
    // threads), and a search answered from memory needs none.
    for (auto& index : indexes_) index = std::make_unique<BTreeIndex>();
    unopened_indexes_ = (1u << kIndexCount) - 1;
    return true;
}

BTreeIndex& FileDatabase::Index(IndexKind kind) {
    const int i = static_cast<int>(kind);
    if (unopened_indexes_ & (1u << i)) {
        unopened_indexes_ &= ~(1u << i);
        BTreeIndex::Options options;
        options.mode = BTreeIndex::Mode::kRead;
        options.pending = pending_;
        indexes_[i] = std::make_unique<BTreeIndex>(KeyTypeOf(kind), IndexPrefix(i), options);
    }
    return *indexes_[i];
}

void FileDatabase::BeginRead() {
    ReadGateState& gate = Gate();
    for (;;) {
        gate.read_gate.Wait();
        std::lock_guard<std::mutex> lock(gate.mutex);
        // The gate may have closed between the wait and the lock.
        if (!gate.read_gate.IsSet()) continue;
        if (++gate.readers == 1) gate.readers_idle.Reset();
        return;
    }
}

void FileDatabase::EndRead() {
    ReadGateState& gate = Gate();
    std::lock_guard<std::mutex> lock(gate.mutex);
    if (gate.readers > 0 && --gate.readers == 0) gate.readers_idle.Set();
}

int FileDatabase::ActiveReaders() {
    std::lock_guard<std::mutex> lock(Gate().mutex);
    return Gate().readers;
}

bool FileDatabase::CommitWaitingForReaders() { return Gate().commit_waiting.load(); }

// ---- rebuilding --------------------------------------------------------------------------

bool FileDatabase::OpenForRebuild(int cache_megabytes) {
    BTreeIndex::Options options;
    options.mode = BTreeIndex::Mode::kWrite;
    options.cache_megabytes = cache_megabytes;
    return OpenForRebuildImpl(options);
}

bool FileDatabase::OpenForRebuildWithCacheNodes(size_t cache_nodes) {
    BTreeIndex::Options options;
    options.mode = BTreeIndex::Mode::kWrite;
    options.cache_nodes = cache_nodes;
    return OpenForRebuildImpl(options);
}

bool FileDatabase::OpenForRebuildImpl(const BTreeIndex::Options& index_options) {
    // The temporary files of an interrupted commit are the live database to
    // be: move them first, never truncate them.
    if (!FinishPendingCommit(folder_)) return false;
    rebuild_mode_ = true;
    unopened_indexes_ = 0;

    std::string station_temp = PathOf(kStationTempName);
    std::string file_temp = PathOf(kFileTempName);
    if (!station_temp_.Open(station_temp, platform::FileAccess::kReadWrite, platform::FileCreation::kCreateAlways,
                            platform::kShareAll) ||
        !file_temp_.Open(file_temp, platform::FileAccess::kReadWrite, platform::FileCreation::kCreateAlways,
                         platform::kShareAll)) {
        ReportDatabaseError("Error creating temp DB files " + station_temp + " , " + file_temp +
                                " for writing: " + SystemErrorText(platform::LastError()),
                            true);
        return false;
    }

    for (int i = 0; i < kIndexCount; ++i)
        indexes_[i] =
            std::make_unique<BTreeIndex>(KeyTypeOf(static_cast<IndexKind>(i)), IndexPrefix(i), index_options);

    std::string station_path = PathOf(kStationFileName);
    std::string file_path = PathOf(kFileFileName);
    const unsigned share = platform::kShareRead | platform::kShareWrite;
    if (!station_file_.Open(station_path, platform::FileAccess::kRead, platform::FileCreation::kOpenAlways, share) ||
        !file_file_.Open(file_path, platform::FileAccess::kRead, platform::FileCreation::kOpenAlways, share)) {
        ReportDatabaseError("Error opening DB files " + station_path + " , " + file_path +
                                " for coping: " + SystemErrorText(platform::LastError()),
                            true);
        return false;
    }

    have_station_ = false;
    have_folder_ = false;
    SetText(previous_station_, "");
    SetText(previous_folder_, "");
    next_file_offset_ = 0;
    for (int64_t& entries : index_entries_) entries = 0;
    folder_runs_ = records_added_ = unreadable_records_ = 0;
    current_station_offset_ = 0;
    stations_appended_ = 0;
    station_written_ = 0;
    file_written_ = 0;
    broken_reason_.clear();
    committed_ = false;
    station_buffer_.clear();
    file_buffer_.clear();
    station_buffer_.reserve(kStationBufferRecords * kStationRecordSize);
    file_buffer_.reserve(kFileBufferRecords * kFileRecordSize);
    sort_.reset();
    builder_.reset();
    if (g_index_build == IndexBuild::kSorted) {
        // The keys are kept and every index is written whole at the commit.
        sort_ = std::make_unique<IndexSort>();
        return true;
    }
    // Insertion: the largest index and one time index are filled on a
    // second thread; without it every index is filled here.
    builder_ = std::make_unique<IndexBuilder>(Index(IndexKind::kFile), Index(IndexKind::kCreateTime));
    if (!builder_->Start()) builder_.reset();
    return true;
}

bool FileDatabase::AddItem(FileItem& item) {
    if (!rebuild_mode_ || committed_) return false;
    std::string_view station = TextOf(item.station);
    std::string_view folder = TextOf(item.folder);
    std::string_view name = TextOf(item.name);
    // The first item always starts a station and a folder run.
    bool station_changed = !have_station_ || station != TextOf(previous_station_);
    bool folder_changed = !have_folder_ || folder != TextOf(previous_folder_);

    if (folder_changed) {
        if (sort_) {
            if (!sort_->AddFolderRun(folder, next_file_offset_)) return false;
        } else {
            if (!Index(IndexKind::kFolder).Insert(TextKey(folder), next_file_offset_)) return false;
            ++index_entries_[static_cast<int>(IndexKind::kFolder)];
        }
        ++folder_runs_;
        SetText(previous_folder_, folder);
        have_folder_ = true;
        ++g_folders_added;
    }

    if (station_changed) {
        current_station_offset_ = static_cast<int64_t>(kStationRecordSize) * stations_appended_;
        StationRecord record;
        record.firstFileOffset = next_file_offset_;
        SetText(record.name, station);
        record.scanTime = item.scanTime;
        size_t at = station_buffer_.size();
        station_buffer_.resize(at + kStationRecordSize);
        EncodeStationRecord(record, station_buffer_.data() + at);
        ++stations_appended_;
        if (sort_) {
            if (!sort_->AddStation(station, item.scanTime, current_station_offset_)) return false;
        } else {
            if (!Index(IndexKind::kStation).Insert(TextKey(station), current_station_offset_)) return false;
            ++index_entries_[static_cast<int>(IndexKind::kStation)];
            if (!Index(IndexKind::kScanTime).Insert(TimeKey(item.scanTime), current_station_offset_)) return false;
            ++index_entries_[static_cast<int>(IndexKind::kScanTime)];
        }
        SetText(previous_station_, station);
        have_station_ = true;
    }

    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder).append("\\").append(name);
    SetText(item.path, path);
    {
        // A name holding the separator, or a path cut inside its folder,
        // reads back as another folder: the walks by folder would lose the
        // records after it. (A name cut at the end of the field keeps its
        // folder.)
        char read_folder[kNameSize];
        char read_name[kNameSize];
        SplitPath(item.path, read_folder, read_name);
        if (TextOf(read_folder) != folder) ++unreadable_records_;
    }
    ++records_added_;

    FileRecord record;
    record.stationOffset = current_station_offset_;
    std::memcpy(record.path, item.path, kNameSize);
    record.creationTime = item.creationTime;
    record.lastAccessTime = item.lastAccessTime;
    record.lastWriteTime = item.lastWriteTime;
    record.size = item.size;
    size_t at = file_buffer_.size();
    file_buffer_.resize(at + kFileRecordSize);
    EncodeFileRecord(record, file_buffer_.data() + at);
    int64_t offset = next_file_offset_;
    next_file_offset_ += kFileRecordSize;

    if (sort_) {
        if (!sort_->AddRecord(name, item.size, item.creationTime, item.lastWriteTime)) return false;
        if (!folder_changed) ++g_files_added;
        if (station_buffer_.size() >= kStationBufferRecords * kStationRecordSize) FlushStations();
        if (file_buffer_.size() >= kFileBufferRecords * kFileRecordSize) FlushFiles();
        return true;
    }
    if (builder_) {
        if (!builder_->Add(name, item.creationTime, offset)) return false;
    } else {
        if (!Index(IndexKind::kFile).Insert(TextKey(name), offset)) return false;
        if (!Index(IndexKind::kCreateTime).Insert(TimeKey(item.creationTime), offset)) return false;
    }
    ++index_entries_[static_cast<int>(IndexKind::kFile)];
    ++index_entries_[static_cast<int>(IndexKind::kCreateTime)];
    if (!Index(IndexKind::kSize).Insert(SizeKey(item.size), offset)) return false;
    ++index_entries_[static_cast<int>(IndexKind::kSize)];
    if (!Index(IndexKind::kWriteTime).Insert(TimeKey(item.lastWriteTime), offset)) return false;
    ++index_entries_[static_cast<int>(IndexKind::kWriteTime)];

    if (!folder_changed) ++g_files_added;

    if (station_buffer_.size() >= kStationBufferRecords * kStationRecordSize) FlushStations();
    if (file_buffer_.size() >= kFileBufferRecords * kFileRecordSize) FlushFiles();
    return true;
}

bool FileDatabase::FlushStations() {
    return FlushBuffer(station_buffer_, station_temp_, &station_written_, kStationTempName);
}

bool FileDatabase::FlushFiles() { return FlushBuffer(file_buffer_, file_temp_, &file_written_, kFileTempName); }

bool FileDatabase::FlushBuffer(std::vector<uint8_t>& buffer, platform::File& file, int64_t* written,
                               const char* name) {
    if (buffer.empty()) return true;
    bool ok;
    uint32_t code = platform::kErrorSuccess;
    int64_t limit = g_write_limit.load();
    int64_t size = static_cast<int64_t>(buffer.size());
    if (limit >= 0 && *written + size > limit) {
        int64_t room = std::max<int64_t>(0, limit - *written);
        if (room > 0 && file.Write(buffer.data(), static_cast<size_t>(room))) *written += room;
        ok = false;
        code = platform::kErrorDiskFull;
    } else {
        ok = file.Write(buffer.data(), buffer.size());
        if (ok)
            *written += size;
        else
            code = file.IsOpen() ? platform::LastError() : platform::kErrorInvalidHandle;
    }
    buffer.clear();
    if (!ok) {
        std::string message = std::string("Error write to ") + name + ": " + IoErrorText(code);
        ReportDatabaseError(message, true);
        if (broken_reason_.empty()) broken_reason_ = message;
    }
    return ok;
}

bool FileDatabase::CopyStationItems(const std::string& station, int* count) {
    if (!station_file_.IsOpen() || !file_file_.IsOpen()) return true;

    // Find the station's record in the previous station.dat.
    std::vector<uint8_t> chunk(kCopyChunkRecords * kFileRecordSize);
    StationRecord found;
    int64_t found_offset = -1;
    for (int64_t offset = 0; found_offset < 0;) {
        int64_t n = station_file_.ReadAt(offset, chunk.data(), kCopyChunkRecords * kStationRecordSize);
        if (n < 0) {
            ReportDatabaseError("Error reading DB file " + PathOf(kStationFileName) +
                                    " for coping: " + SystemErrorText(platform::LastError()),
                                true);
            return false;
        }
        size_t records = static_cast<size_t>(n) / kStationRecordSize;
        for (size_t i = 0; i < records; ++i) {
            StationRecord record;
            DecodeStationRecord(chunk.data() + i * kStationRecordSize, &record);
            if (TextOf(record.name) == station) {
                found = record;
                found_offset = offset + static_cast<int64_t>(i * kStationRecordSize);
                break;
            }
        }
        if (records < kCopyChunkRecords) break;
        offset += static_cast<int64_t>(records * kStationRecordSize);
    }
    if (found_offset < 0) return true;

    // Copy its contiguous run of FileRecords.
    FileItem item;
    SetText(item.station, TextOf(found.name));
    item.scanTime = found.scanTime;
    for (int64_t offset = found.firstFileOffset;;) {
        int64_t n = file_file_.ReadAt(offset, chunk.data(), chunk.size());
        if (n < 0) {
            ReportDatabaseError("Error reading DB file " + PathOf(kFileFileName) +
                                    " for coping: " + SystemErrorText(platform::LastError()),
                                true);
            return false;
        }
        size_t records = static_cast<size_t>(n) / kFileRecordSize;
        for (size_t i = 0; i < records; ++i) {
            const uint8_t* bytes = chunk.data() + i * kFileRecordSize;
            if (le::GetI64(bytes) != found_offset) return true;
            FileRecord record;
            DecodeFileRecord(bytes, &record);
            SplitPath(record.path, item.folder, item.name);
            item.creationTime = record.creationTime;
            item.lastAccessTime = record.lastAccessTime;
            item.lastWriteTime = record.lastWriteTime;
            item.size = record.size;
            if (!AddItem(item)) return false;
            ++*count;
        }
        if (records < kCopyChunkRecords) return true;
        offset += static_cast<int64_t>(records * kFileRecordSize);
    }
}

bool FileDatabase::ReadStationName(int64_t offset, std::string* name, const char* operation) {
    if (!station_file_.IsOpen()) return false;
    int64_t size = station_file_.Size();
    if (size < 0) {
        ReportDatabaseError(std::string("Error: incorrect position in DB Statoins (") + operation + ")", false);
        return false;
    }
    if (offset >= size) return false;
    char field[kNameSize];
    if (station_file_.ReadAt(offset, field, kNameSize) != static_cast<int64_t>(kNameSize)) {
        ReportDatabaseError(std::string("Error: can not read DB Stations (") + operation + ")", false);
        return false;
    }
    *name = std::string(TextOf(field));
    return true;
}

bool FileDatabase::GetFirstStation(std::string* name) {
    station_cursor_ = kStationNameOffset;
    return ReadStationName(station_cursor_, name, "GetFirstStation");
}

bool FileDatabase::GetNextStation(std::string* name) {
    station_cursor_ += kNameSize + kStationStep;
    return ReadStationName(station_cursor_, name, "GetNextStation");
}

std::string FileDatabase::CountMismatch() const {
    std::string mismatch;
    const auto expect = [&](IndexKind kind, int64_t wanted) {
        // The sorted build: what it holds to write.
        const int64_t held = sort_ ? sort_->Entries(kind) : index_entries_[static_cast<int>(kind)];
        if (held == wanted) return;
        if (!mismatch.empty()) mismatch += ", ";
        mismatch += indexes_[static_cast<int>(kind)]->FilePath() + " holds " + std::to_string(held) + " of " + std::to_string(wanted);
    };
    expect(IndexKind::kStation, stations_appended_);
    expect(IndexKind::kScanTime, stations_appended_);
    expect(IndexKind::kFolder, folder_runs_);
    for (IndexKind kind : {IndexKind::kFile, IndexKind::kSize, IndexKind::kCreateTime, IndexKind::kWriteTime}) {
        expect(kind, records_added_);
    }
    const int64_t records_in_file = next_file_offset_ / static_cast<int64_t>(kFileRecordSize);
    if (records_in_file != records_added_) {
        if (!mismatch.empty()) mismatch += ", ";
        mismatch += "file.tmp holds " + std::to_string(records_in_file) + " records of " + std::to_string(records_added_);
    }
    if (unreadable_records_ > 0) {
        if (!mismatch.empty()) mismatch += ", ";
        mismatch += std::to_string(unreadable_records_) + " records whose path does not read back as their folder";
    }
    return mismatch;
}

bool FileDatabase::CommitRebuild() {
    if (!rebuild_mode_ || committed_) return false;
    ReadGateState& gate = Gate();
    // The guard for the whole class of faults that leave an index out of
    // step with the records: such a database is never made live.
    if (broken_reason_.empty()) {
        const std::string mismatch = CountMismatch();
        if (!mismatch.empty()) {
            broken_reason_ = "Error: the new database does not hold the same number of entries in its indexes and "
                             "records (" + mismatch + ")";
            ReportDatabaseError(broken_reason_, true);
        }
    }

    // 1. The last records, and the last insertions of the second thread
    // (or the sorted indexes written whole).
    FlushStations();
    FlushFiles();
    if (sort_) {
        BTreeIndex* indexes[kIndexCount];
        for (int i = 0; i < kIndexCount; ++i) indexes[i] = indexes_[i].get();
        if (broken_reason_.empty()) {
            if (!sort_->WriteAll(indexes)) {
                broken_reason_ = LastDatabaseError();
                if (broken_reason_.empty()) broken_reason_ = "Error: the index files could not be written";
            }
        }
        sort_.reset();
    }
    // The second thread writes out its indexes while this one writes the
    // others (blocks, header, sync; repeated below at no cost).
    if (builder_) builder_->StartWriting();
    for (int i = 0; i < kIndexCount && broken_reason_.empty(); ++i) {
        const auto kind = static_cast<IndexKind>(i);
        if (builder_ && (kind == IndexKind::kFile || kind == IndexKind::kCreateTime)) continue;
        BTreeIndex& index = Index(kind);
        if (index.IsOpen() && index.RootOffset() >= 0 && !(index.WriteHeader() && index.Sync()))
            broken_reason_ = LastDatabaseError();
    }
    if (builder_ && !builder_->Finish() && broken_reason_.empty()) {
        broken_reason_ = LastDatabaseError();
        if (broken_reason_.empty()) broken_reason_ = "Error: index file " + Index(IndexKind::kFile).FilePath() +
                                                     " or " + Index(IndexKind::kCreateTime).FilePath() +
                                                     " could not be written";
    }
    builder_.reset();
    std::vector<uint8_t>().swap(station_buffer_);
    std::vector<uint8_t>().swap(file_buffer_);

    // 2. The roots into the headers; everything onto the disk before the
    // commit is recorded. Searches go on reading the live files.
    std::string reason = broken_reason_;
    for (auto& index : indexes_) {
        if (!reason.empty()) break;
        if (!index->IsOpen() || index->RootOffset() < 0) {
            reason = "Error: index file " + index->FilePath() + " is missing or unusable";
        } else if (!index->WriteHeader() || !index->Sync()) {
            reason = LastDatabaseError();
        }
    }
    if (reason.empty() && !station_temp_.Sync()) reason = "Error write to station.tmp: " + IoErrorText(platform::LastError());
    if (reason.empty() && !file_temp_.Sync()) reason = "Error write to file.tmp: " + IoErrorText(platform::LastError());

    // 3. Close every file.
    CloseAll();

    if (!reason.empty()) {
        ReportDatabaseError("Error: the new database is incomplete and does not replace the live one; details: " + reason,
                            false);
        SetLastDatabaseError(reason);
        return false;
    }

    // 4. Whoever keeps something made from the live files makes the next
    // one from the new files now (the in-memory search index), while the
    // searches still read the live ones; the files are closed again before
    // the renames.
    {
        FileDatabase pending(folder_);
        if (pending.OpenPendingForSearch()) PrepareDatabaseGeneration(folder_, pending);
    }

    // 5. New searches wait from here on, until no search holds the database.
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.read_gate.Reset();
    }
    gate.commit_waiting = true;
    gate.readers_idle.Wait();
    gate.commit_waiting = false;

    // 6, 7. Record the commit, then rename the new files over the live ones.
    if (!WriteCommitMarker(folder_)) {
        gate.read_gate.Set();
        return false;
    }
    committed_ = true;
    {
        std::lock_guard<std::mutex> lock(RollForwardMutex());
        // A failed rename keeps the marker: the next open completes the commit.
        if (RunRenames(folder_, false)) platform::RemoveFile(PathOf(kCommitMarkerName));
    }
    PublishDatabaseGeneration(folder_);

    // 8. Searches may start again.
    gate.read_gate.Set();
    return true;
}

// ---- counters and seams ------------------------------------------------------------

int64_t FileDatabase::FilesAdded() { return g_files_added.load(); }
int64_t FileDatabase::FoldersAdded() { return g_folders_added.load(); }
void FileDatabase::ResetAddedCounters() {
    g_files_added = 0;
    g_folders_added = 0;
}

void FileDatabase::SetRecordWriteLimitForTesting(int64_t bytes) { g_write_limit = bytes; }

void FileDatabase::SetIndexBuild(IndexBuild build) { g_index_build = build; }
IndexBuild FileDatabase::CurrentIndexBuild() { return g_index_build.load(); }

void FileDatabase::SetCommitRenameHookForTesting(std::function<void(int)> hook) { RenameHook() = std::move(hook); }

}  // namespace tovak
