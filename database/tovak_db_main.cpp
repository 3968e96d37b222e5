// tovak-db: builds, walks and checks a file database from the command line.
//
//   tovak-db build DIR [--cache MB] [--insertion] [--input FILE]
//   tovak-db walk DIR --index N [--desc] [--station NAME]
//                     [--mask MASK [--files] [--folders]] [--count] [--output FILE]
//   tovak-db check DIR [--output FILE]
//
// Items are lines of eight tab-separated columns: station, folder, name,
// creation, last access and last write time (decimal FILETIMEs), size (signed
// decimal) and scan time. docs/tovak-db.md describes the commands.
//
// Database messages go to standard error; the tool opens no log files.
// Exit codes: 0 done, 1 a database failure or (check) a problem found, 2 bad
// command line or input.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/database_check.h"
#include "database/database_error.h"
#include "database/file_database.h"
#include "database/order_walk.h"
#include "database/search_query.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/text.h"

namespace {

using tovak::FileItem;

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char* const kUsageText =
    "usage:\n"
    "  tovak-db build DIR [--cache MB] [--insertion] [--input FILE]   (items from standard input or FILE)\n"
    "  tovak-db walk DIR --index N [--desc] [--station NAME] [--mask MASK [--files] [--folders]]\n"
    "                    [--count] [--output FILE]\n"
    "  tovak-db check DIR [--output FILE]\n";

int Usage(const std::string& why) {
    std::cerr << "tovak-db: " << why << "\n" << kUsageText;
    return kUsage;
}

// Database messages, counted so that a walk that ended on an error fails.
int g_messages = 0;

void InstallMessageSink() {
    tovak::SetDatabaseMessageSink([](const std::string& message) {
        ++g_messages;
        std::cerr << message << "\n";
    });
}

// Where the results go: standard output or a file (written whole at the end
// of each chunk).
class Output {
public:
    bool Open(const std::string& path) {
        if (path.empty()) return true;
        to_file_ = true;
        if (file_.Open(path, platform::FileAccess::kWrite, platform::FileCreation::kCreateAlways)) return true;
        std::cerr << "tovak-db: cannot create " << path << "\n";
        return false;
    }
    void Add(std::string_view text) {
        buffer_.append(text);
        if (buffer_.size() >= (1u << 16)) Flush();
    }
    bool Flush() {
        bool ok = true;
        if (to_file_) {
            ok = file_.Write(buffer_.data(), buffer_.size());
        } else {
            ok = std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) == buffer_.size();
            std::fflush(stdout);
        }
        buffer_.clear();
        return ok;
    }

private:
    bool to_file_ = false;
    platform::File file_;
    std::string buffer_;
};

template <class T>
bool ParseNumber(std::string_view text, T* value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto result = std::from_chars(text.data(), end, *value);
    return result.ec == std::errc() && result.ptr == end;
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> columns;
    for (;;) {
        size_t tab = line.find('\t');
        columns.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return columns;
        line.remove_prefix(tab + 1);
    }
}

// The texts of an item line: a tab, line feed or carriage return is written
// "\t", "\n", "\r", and a backslash that would be read as one of these
// (before "t", "n", "r" or a backslash) is written "\\"; every other
// backslash stands for itself, so that the folder paths read as they are.
bool IsEscapeLetter(char c) { return c == 't' || c == 'n' || c == 'r' || c == '\\'; }

void AppendEscaped(std::string_view text, std::string* out) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\t') {
            out->append("\\t");
        } else if (c == '\n') {
            out->append("\\n");
        } else if (c == '\r') {
            out->append("\\r");
        } else if (c == '\\' && i + 1 < text.size() && (IsEscapeLetter(text[i + 1]) || text[i + 1] == '\t' ||
                                                      text[i + 1] == '\n' || text[i + 1] == '\r')) {
            out->append("\\\\");
        } else {
            out->push_back(c);
        }
    }
}

std::string Unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && IsEscapeLetter(text[i + 1])) {
            const char c = text[++i];
            out.push_back(c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : '\\');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool ParseItem(std::string_view line, FileItem* item) {
    std::vector<std::string_view> c = SplitTabs(line);
    if (c.size() != 8) return false;
    *item = FileItem();
    tovak::SetText(item->station, Unescaped(c[0]));
    tovak::SetText(item->folder, Unescaped(c[1]));
    tovak::SetText(item->name, Unescaped(c[2]));
    return ParseNumber(c[3], &item->creationTime) && ParseNumber(c[4], &item->lastAccessTime) &&
           ParseNumber(c[5], &item->lastWriteTime) && ParseNumber(c[6], &item->size) &&
           ParseNumber(c[7], &item->scanTime);
}

void FormatItem(const FileItem& item, std::string* out) {
    out->clear();
    auto text = [&](const char (&field)[tovak::kNameSize]) { AppendEscaped(tovak::TextOf(field), out); };
    auto tab = [&] { out->push_back('\t'); };
    text(item.station);
    tab();
    text(item.folder);
    tab();
    text(item.name);
    tab();
    for (auto number : {item.creationTime, item.lastAccessTime, item.lastWriteTime}) {
        out->append(std::to_string(number));
        tab();
    }
    out->append(std::to_string(item.size));
    tab();
    out->append(std::to_string(item.scanTime));
    out->push_back('\n');
}

// The value after option `args[*i]`, moving past it.
bool OptionValue(const std::vector<std::string>& args, size_t* i, std::string* value) {
    if (*i + 1 >= args.size()) return false;
    *value = args[++*i];
    return true;
}

// ---- build --------------------------------------------------------------------

int Build(const std::string& folder, const std::vector<std::string>& args) {
    int cache = 0;
    std::string input_path;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == "--cache" && OptionValue(args, &i, &value)) {
            if (!ParseNumber(std::string_view(value), &cache) || cache < 0) return Usage("bad --cache " + value);
        } else if (args[i] == "--input" && OptionValue(args, &i, &value)) {
            input_path = value;
        } else if (args[i] == "--insertion") {
            tovak::FileDatabase::SetIndexBuild(tovak::IndexBuild::kInsertion);
        } else if (args[i] == "--test-stall-after-rename" && i + 2 < args.size()) {
            // For the crash tests: after the N-th rename of the commit,
            // create FILE and wait until the process is ended from outside.
            int after = 0;
            if (!ParseNumber(std::string_view(args[i + 1]), &after)) return Usage("bad rename number");
            std::string signal = args[i + 2];
            i += 2;
            tovak::FileDatabase::SetCommitRenameHookForTesting([after, signal](int done) {
                if (done != after) return;
                platform::File marker;
                marker.Open(signal, platform::FileAccess::kWrite, platform::FileCreation::kCreateAlways);
                marker.Close();
                for (;;) platform::SleepMs(1000);
            });
        } else {
            return Usage("unknown argument " + args[i]);
        }
    }
    std::string input;
    if (!input_path.empty()) {
        if (!platform::ReadWholeFile(input_path, &input)) {
            std::cerr << "tovak-db: cannot read " << input_path << "\n";
            return kUsage;
        }
    } else {
        input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }

    platform::CreateFolder(folder);
    auto db = std::make_unique<tovak::FileDatabase>(folder);
    if (!db->OpenForRebuild(cache)) return kFailed;
    int64_t added = 0;
    int copied = 0;
    int64_t line_number = 0;
    std::string_view rest(input);
    FileItem item;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\t') != std::string_view::npos) {
            if (!ParseItem(line, &item)) {
                std::cerr << "tovak-db: line " << line_number << ": not eight columns of an item\n";
                return kUsage;  // the rebuild is discarded
            }
            if (!db->AddItem(item)) return kFailed;
            ++added;
        } else if (line.substr(0, 6) == "#copy ") {
            if (!db->CopyStationItems(std::string(line.substr(6)), &copied)) return kFailed;
        } else if (!line.empty() && line[0] != '#') {
            std::cerr << "tovak-db: line " << line_number << ": neither an item nor #copy STATION\n";
            return kUsage;
        }
    }
    if (!db->CommitRebuild()) return kFailed;
    db.reset();
    std::cout << "added " << added << " items, copied " << copied << " items\n";
    return kDone;
}

// ---- walk ---------------------------------------------------------------------

int Walk(const std::string& folder, const std::vector<std::string>& args) {
    int index = -1;
    bool have_index = false;
    bool ascending = true;
    bool count_only = false;
    bool files = false;
    bool folders = false;
    bool have_mask = false;
    std::string station;
    std::string mask;
    std::string output_path;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == "--index" && OptionValue(args, &i, &value)) {
            if (!ParseNumber(std::string_view(value), &index)) return Usage("bad --index " + value);
            have_index = true;
        } else if (args[i] == "--desc") {
            ascending = false;
        } else if (args[i] == "--count") {
            count_only = true;
        } else if (args[i] == "--files") {
            files = true;
        } else if (args[i] == "--folders") {
            folders = true;
        } else if (args[i] == "--station" && OptionValue(args, &i, &station)) {
        } else if (args[i] == "--mask" && OptionValue(args, &i, &mask)) {
            have_mask = true;
        } else if (args[i] == "--output" && OptionValue(args, &i, &output_path)) {
        } else {
            return Usage("unknown argument " + args[i]);
        }
    }
    if (!have_index) return Usage("walk needs --index N");
    if ((files || folders) && !have_mask) return Usage("--files and --folders go with --mask");
    if (have_mask && !files && !folders) files = folders = true;

    Output output;
    if (!output.Open(output_path)) return kUsage;

    tovak::SearchQuery filter;
    std::u16string mask_text = platform::Utf8ToWide(mask);
    if (have_mask) filter.Compile(mask_text);

    int64_t count = 0;
    bool opened;
    tovak::FileDatabase::BeginRead();
    {
        tovak::FileDatabase db(folder);
        opened = db.OpenForSearch();
        if (!opened && db.OpenErrorCode() != 0) std::cerr << "tovak-db: system error code " << db.OpenErrorCode() << "\n";
        if (opened) {
            tovak::ResultCursor cursor;
            FileItem item;
            std::string line;
            for (bool more = db.GetFirstItem(ascending, index, item, cursor, station); more;
                 more = db.GetNextItem(item, cursor, station)) {
                if (!station.empty() && tovak::TextOf(item.station) != station) continue;
                if (have_mask) {
                    if (!tovak::Matches(filter, item, files, folders, mask_text)) continue;
                }
                ++count;
                if (!count_only) {
                    FormatItem(item, &line);
                    output.Add(line);
                }
            }
        }
    }
    tovak::FileDatabase::EndRead();
    if (count_only) output.Add(std::to_string(count) + "\n");
    bool written = output.Flush();
    if (!opened || g_messages > 0 || !written) return kFailed;
    return kDone;
}

// ---- check --------------------------------------------------------------------

int Check(const std::string& folder, const std::vector<std::string>& args) {
    std::string output_path;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--output" && OptionValue(args, &i, &output_path)) continue;
        return Usage("unknown argument " + args[i]);
    }
    Output output;
    if (!output.Open(output_path)) return kUsage;
    // A search would first complete a commit that was interrupted; so does
    // the check, then it looks at what searches see.
    if (platform::FileExists(tovak::FileDatabase(folder).PathOf(tovak::kCommitMarkerName))) {
        output.Add("completing an interrupted commit\n");
        tovak::FileDatabase::FinishPendingCommit(folder);
    }
    tovak::DatabaseCheckReport report = tovak::CheckDatabase(folder);
    for (const std::string& note : report.notes) output.Add("note: " + note + "\n");
    for (const std::string& problem : report.problems) output.Add("problem: " + problem + "\n");
    output.Add(std::to_string(report.stations) + " stations, " + std::to_string(report.records) + " records: " +
               (report.problems.empty() ? std::string("no problems") : "problems found") + "\n");
    output.Flush();
    return report.problems.empty() ? kDone : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
    // The arguments come in the system code page (UTF-8 on Linux).
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(platform::SystemToUtf8(argv[i]));
    if (args.size() < 2) return Usage("a command and a database folder are needed");
    InstallMessageSink();
    const std::string command = args[0];
    const std::string folder = args[1];
    std::vector<std::string> options(args.begin() + 2, args.end());
    if (command == "build") return Build(folder, options);
    if (command == "walk") return Walk(folder, options);
    if (command == "check") return Check(folder, options);
    return Usage("unknown command " + command);
}
