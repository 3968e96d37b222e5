/*
 * Copies a site's file records from the local database into the cluster and swaps them in as one
 * partition. SendSnapshot prepares the tables, picks the home shard, fills a staging table there
 * through a callback that produces one piece of text per call, and then replaces the site's
 * partition. Each record is joined with its station, split into folder and name, and turned into a
 * line by AppendItemRow. The database is held open only while rows are streamed. Failures before
 * the swap end the send, while later ones are only noted in the outcome.
 */
#include "cluster/snapshot_sender.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include "cluster/cluster_sql.h"
#include "database/file_database.h"
#include "database/records.h"
#include "database/search_query.h"
#include "platform/text.h"

namespace tovak {
namespace {

constexpr size_t kRecordsPerPiece = 4096;

// Escapes what TabSeparated treats specially. Without it a tab in a name would shift the columns
// after it, and the folder C:\new would be read with a line feed in place of \n; it is sent as
// C:\\new.
void AppendEscaped(std::string_view text, std::string* out) {
    for (const char c : text) {
        switch (c) {
            case '\\': *out += "\\\\"; break;
            case '\t': *out += "\\t"; break;
            case '\n': *out += "\\n"; break;
            case '\r': *out += "\\r"; break;
            case '\0': *out += "\\0"; break;
            default: out->push_back(c);
        }
    }
}

// The text in lower case as the local match sees it.
void AppendLowered(std::string_view text, std::string* out) {
    // Pure ASCII text, the cheap case, is escaped straight into the output and lowered there.
    // Other text goes through wide characters, because lowering single UTF-8 bytes cannot change
    // letters outside ASCII; it is lowered first and escaped afterwards.
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        // Lowering starts here, so the columns already in the row keep their case.
        const size_t start = out->size();
        AppendEscaped(text, out);
        for (size_t i = start; i < out->size(); ++i) {
            char& c = (*out)[i];
            // Escapes are "\\" and a lower-case letter or digit: untouched.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        return;
    }
    AppendEscaped(platform::WideToUtf8(platform::ToLower(ItemWideText(text))), out);
}

void AppendNumber(uint64_t value, std::string* out) {
    // The largest 64-bit value has 20 digits, so with the terminator it fits in 24 bytes.
    char buffer[24];
    const int n = std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(value));
    out->append(buffer, static_cast<size_t>(n));
}

// Reads the live database piece by piece inside the read gate.
class LiveReader {
public:
    // The gate is entered before the files are opened, so the open itself is covered too. A failed
    // open still leaves the gate entered; the destructor ends it either way.
    explicit LiveReader(const std::string& folder) {
        FileDatabase::BeginRead();
        db_ = std::make_unique<FileDatabase>(folder);
        open_ = db_->OpenForSearch();
    }
    ~LiveReader() {
        // Members are destroyed only after the destructor's body, so without this reset the files
        // would still be open when the gate is released.
        db_.reset();
        FileDatabase::EndRead();
    }
    // A copy would call EndRead a second time for a single BeginRead.
    LiveReader(const LiveReader&) = delete;
    LiveReader& operator=(const LiveReader&) = delete;

    bool Open() const { return open_; }
    FileDatabase& Db() { return *db_; }

private:
    std::unique_ptr<FileDatabase> db_;
    bool open_ = false;
};

// The name depends on the site alone, so the next send finds and drops a table that an interrupted
// one left behind. Hashing to 16 hex digits keeps it a plain identifier whatever characters the
// site's name has.
std::string StageTable(const std::string& site) {
    char name[48];
    std::snprintf(name, sizeof name, "tovak_stage_%016llx", static_cast<unsigned long long>(SiteHash(site)));
    return name;
}

}  // namespace

// The original spelling goes into the first columns and the lowered copies into the m_ columns.
// Field order must follow kItemColumns.
void AppendItemRow(const std::string& site, uint64_t seq, const FileItem& item, bool is_private, std::string* out) {
    const std::string_view station = TextOf(item.station);
    const std::string_view folder = TextOf(item.folder);
    const std::string_view name = TextOf(item.name);
    const bool is_folder = name == ".";
    AppendEscaped(site, out);
    out->push_back('\t');
    AppendNumber(seq, out);
    out->push_back('\t');
    AppendEscaped(station, out);
    out->push_back('\t');
    AppendEscaped(folder, out);
    out->push_back('\t');
    AppendEscaped(name, out);
    *out += is_folder ? "\t1\t" : "\t0\t";
    *out += std::to_string(item.size);
    out->push_back('\t');
    AppendNumber(item.creationTime, out);
    out->push_back('\t');
    AppendNumber(item.lastWriteTime, out);
    out->push_back('\t');
    AppendNumber(item.scanTime, out);
    out->push_back('\t');
    AppendLowered(station, out);
    out->push_back('\t');
    // A folder's own item is matched by its parent folder and its last
    // component, as the local match does.
    std::string_view match_folder = folder;
    std::string_view match_name = name;
    if (is_folder) {
        // The folder D:\Data\Reports with the name "." is matched as folder d:\data and name
        // reports. A folder without a backslash, such as D:, gets an empty match folder and is
        // itself the name.
        const size_t cut = folder.rfind('\\');
        match_folder = cut == std::string_view::npos ? std::string_view() : folder.substr(0, cut);
        match_name = cut == std::string_view::npos ? folder : folder.substr(cut + 1);
    }
    AppendLowered(match_folder, out);
    out->push_back('\t');
    AppendLowered(match_name, out);
    *out += is_private ? "\t1\t" : "\t0\t";
    AppendLowered(ShareOfFolder(folder), out);
    out->push_back('\n');
}

SendOutcome SendSnapshot(const ClusterConfig& config, const std::string& database_folder,
                         const std::function<bool()>& give_up, const HiddenShares& private_shares) {
    SendOutcome outcome;
    std::vector<Shard> shards;
    // ListShards fails on an empty list, so the index computed below is within range. EnsureTables
    // has to come first as well: REPLACE PARTITION needs a target table with the same structure as
    // the staging table.
    if (!ListShards(config, &shards, &outcome.error) || !EnsureTables(config, shards, &outcome.error)) {
        return outcome;
    }
    const size_t home = ShardOfSite(config.site, shards.size());
    ClickHouseClient shard(shards[home].address, EngineAccount{config.user, config.password}, config.time_limit_ms);
    const std::string stage = StageTable(config.site);
    const std::string site = SqlString(config.site);
    if (!shard.Execute("DROP TABLE IF EXISTS " + stage) ||
        !shard.Execute("CREATE TABLE " + stage + " (" + kItemColumns +
                       ") ENGINE = MergeTree PARTITION BY site ORDER BY (site, seq)")) {
        outcome.error = shard.ErrorText();
        return outcome;
    }
    // The result is ignored, since a table that could not be dropped is removed at the start of
    // the site's next send.
    auto drop_stage = [&] {
        ClickHouseClient cleanup = shard;
        cleanup.Execute("DROP TABLE IF EXISTS " + stage);
    };

    int64_t rows = 0;
    {
        LiveReader reader(database_folder);
        if (!reader.Open()) {
            drop_stage();
            outcome.error = "the database could not be opened";
            return outcome;
        }
        FileDatabase& db = reader.Db();
        // The station records, by offset.
        std::unordered_map<int64_t, StationRecord> stations;
        {
            uint8_t record[kStationRecordSize];
            // Stations are keyed by byte offset because a file record names its station that way.
            // The loop ends at the first read that does not return a whole record.
            for (int64_t offset = 0;; offset += kStationRecordSize) {
                if (db.StationFile().ReadAt(offset, record, sizeof record) != static_cast<int64_t>(sizeof record)) {
                    break;
                }
                DecodeStationRecord(record, &stations[offset]);
            }
        }
        std::vector<uint8_t> block(kRecordsPerPiece * kFileRecordSize);
        int64_t offset = 0;
        FileItem item;
        const bool streamed = shard.Stream(
            "INSERT INTO " + stage + " FORMAT TabSeparated",
            [&](std::string* chunk, bool* stop, std::string* reason) {
                // Both checks come before the read, so a piece already begun is finished first.
                // Setting *stop marks an abandoned send; the normal end below also returns false
                // but leaves it alone.
                if (give_up && give_up()) {
                    *stop = true;
                    *reason = "the send was given up";
                    return false;
                }
                if (FileDatabase::CommitWaitingForReaders()) {
                    *stop = true;
                    *reason = "a newer database was committed during the send";
                    return false;
                }
                const int64_t got = db.FileFile().ReadAt(offset, block.data(), block.size());
                if (got < 0) {
                    *stop = true;
                    *reason = "file.dat could not be read";
                    return false;
                }
                // Only whole records count; the division drops a trailing fragment.
                const size_t records = static_cast<size_t>(got) / kFileRecordSize;
                FileRecord record;
                for (size_t i = 0; i < records; ++i) {
                    DecodeFileRecord(block.data() + i * kFileRecordSize, &record);
                    const auto station = stations.find(record.stationOffset);
                    // A record whose station is not found is still sent, with an empty station and
                    // scan time 0. Both must be set, because item is reused and would otherwise
                    // carry the previous record's values.
                    if (station == stations.end()) {
                        SetText(item.station, "");
                        item.scanTime = 0;
                    } else {
                        SetText(item.station, TextOf(station->second.name));
                        item.scanTime = station->second.scanTime;
                    }
                    SetText(item.path, TextOf(record.path));
                    SplitPath(item.path, item.folder, item.name);
                    item.creationTime = record.creationTime;
                    item.lastAccessTime = record.lastAccessTime;
                    item.lastWriteTime = record.lastWriteTime;
                    item.size = record.size;
                    // The running row count doubles as seq, so numbering starts at 0 and continues
                    // across pieces.
                    AppendItemRow(config.site, static_cast<uint64_t>(rows), item,
                                  private_shares.Hides(TextOf(item.station), TextOf(item.folder)), chunk);
                    ++rows;
                }
                offset += static_cast<int64_t>(records * kFileRecordSize);
                // A short piece is the last one. 10000 records come as 4096, 4096 and 1808;
                // exactly 8192 need a third call that reads nothing and ends the stream.
                return records == kRecordsPerPiece;
            });
        if (!streamed) {
            outcome.error = shard.ErrorText();
            drop_stage();
            return outcome;
        }
    }

    // An empty database leaves the staging table without a partition to take over, so the site's
    // old partition is dropped instead.
    const std::string replace = rows > 0 ? "ALTER TABLE " + std::string(kItemsTable) + " REPLACE PARTITION " + site +
                                               " FROM " + stage
                                         : "ALTER TABLE " + std::string(kItemsTable) + " DROP PARTITION " + site;
    if (!shard.Execute(replace)) {
        outcome.error = shard.ErrorText();
        drop_stage();
        return outcome;
    }
    drop_stage();
    outcome.sent = true;
    outcome.rows = rows;
    // The snapshot is in place; what follows tidies up and records it.
    for (size_t i = 0; i < shards.size(); ++i) {
        // The home shard must be skipped, or the snapshot just put in place would be deleted.
        if (i == home) continue;
        ClickHouseClient other(shards[i].address, EngineAccount{config.user, config.password}, config.time_limit_ms);
        // A failure does not stop the loop, and a later one overwrites its text. The outcome can
        // thus have sent true and an error as well.
        if (!other.Execute("ALTER TABLE " + std::string(kItemsTable) + " DROP PARTITION " + site)) {
            outcome.error = other.ErrorText();
        }
    }
    ClickHouseClient front({}, {}, 0);
    std::string error;
    if (FrontClient(config, &front, &error)) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        // ReplacingMergeTree keeps the row with the highest version for a site, so a later send's
        // microsecond count supersedes the earlier row.
        const long long version = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
        if (!front.Execute("INSERT INTO " + std::string(kSitesTable) + " VALUES (" + site + ", " +
                           std::to_string(shards[home].number) + ", " + std::to_string(rows) + ", now(), " +
                           std::to_string(version) + ")")) {
            outcome.error = front.ErrorText();
        }
    }
    return outcome;
}

}  // namespace tovak
