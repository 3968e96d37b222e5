// tovak-db run as a real process: build, walk and check round trips, damage
// found by check, and rebuilds killed at any moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "database/file_database.h"
#include "database/order_walk.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "tests/database/database_test_support.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

using testing::PutI64;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

constexpr uint32_t kToolTimeoutMs = 180000;

std::string ToolProgram() {
    for (const std::string& folder : {platform::ProgramFolder(), std::string(TOVAK_BINARY_DIR)}) {
        for (const char* suffix : {"", ".exe"}) {
            const std::string path = platform::JoinPath(folder, std::string("tovak-db") + suffix);
            if (!folder.empty() && platform::FileExists(path)) return path;
        }
    }
    return std::string();
}

// Runs tovak-db; the exit code, or -1 when it did not run or end in time.
int RunTool(const std::vector<std::string>& args) {
    uint32_t exit_code = 0;
    if (!platform::RunProcess(ToolProgram(), args, kToolTimeoutMs, &exit_code)) return -1;
    return static_cast<int>(exit_code);
}

std::string ReadText(const std::string& path) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string Line(const std::string& station, const std::string& folder, const std::string& name, uint64_t created,
                 int64_t size, uint64_t scan_time) {
    return station + "\t" + folder + "\t" + name + "\t" + std::to_string(created) + "\t" +
           std::to_string(created + 1) + "\t" + std::to_string(created + 2) + "\t" + std::to_string(size) + "\t" +
           std::to_string(scan_time) + "\n";
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(ToolProgram().empty()) << "tovak-db not built"; }

    // `walk` output of DIR with the given options.
    std::string WalkOutput(const std::string& dir, std::vector<std::string> options, int* exit_code = nullptr) {
        std::string out = temp_.file("walk.out");
        std::vector<std::string> args = {"walk", dir, "--output", out};
        args.insert(args.end(), options.begin(), options.end());
        int code = RunTool(args);
        if (exit_code != nullptr) *exit_code = code;
        else EXPECT_EQ(code, 0);
        return ReadText(out);
    }

    TempFolder temp_;
};

// Fifteen files of one name: the default build walks them in input order,
// --insertion in the order the tree's splits leave them.
TEST_F(ToolTest, BuildSortsByDefaultAndInsertsWithTheOption) {
    std::vector<std::string> lines;
    for (int i = 0; i < 15; ++i) lines.push_back(Line("PC", "\\f", "same", 100 + i, i, 900));
    std::string input;
    for (const std::string& line : lines) input += line;
    WriteText(temp_.file("same.tsv"), input);
    const std::string sorted = temp_.file("sorted");
    const std::string inserted = temp_.file("inserted");
    ASSERT_EQ(RunTool({"build", sorted, "--input", temp_.file("same.tsv")}), 0);
    ASSERT_EQ(RunTool({"build", inserted, "--insertion", "--input", temp_.file("same.tsv")}), 0);
    EXPECT_EQ(WalkOutput(sorted, {"--index", "3"}), input);
    std::string by_splits;
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 14, 9, 10, 11, 12, 13}) by_splits += lines[static_cast<size_t>(i)];
    EXPECT_EQ(WalkOutput(inserted, {"--index", "3"}), by_splits);
}

TEST_F(ToolTest, BuildWalkAndCheckRoundTrip) {
    const std::string db = temp_.file("db");
    // Stations in name order, so that the station walk gives the input back.
    const std::string alpha = Line("ALPHA", "\\share", ".", 100, 0, 900) + Line("ALPHA", "\\share", "a b.txt", 101, -7, 900) +
                              Line("ALPHA", "\\share\\sub", "Report.DOC", 102, 30, 900);
    const std::string beta = Line("BETA", "\\docs", ".", 200, 0, 500) + Line("BETA", "\\docs", "notes.txt", 201, 5, 500);
    WriteText(temp_.file("items.tsv"), "# a comment line\r\n" + alpha + beta);
    ASSERT_EQ(RunTool({"build", db, "--input", temp_.file("items.tsv"), "--cache", "1"}), 0);

    EXPECT_EQ(WalkOutput(db, {"--index", "0"}), alpha + beta);
    EXPECT_EQ(WalkOutput(db, {"--index", "1"}), beta + alpha);  // BETA was scanned first
    EXPECT_EQ(WalkOutput(db, {"--index", "0", "--desc", "--station", "ALPHA"}), alpha);
    EXPECT_EQ(WalkOutput(db, {"--index", "4", "--station", "BETA"}),
              Line("BETA", "\\docs", ".", 200, 0, 500) + Line("BETA", "\\docs", "notes.txt", 201, 5, 500));
    EXPECT_EQ(WalkOutput(db, {"--index", "3", "--mask", ".txt", "--files", "--count"}), "2\n");
    EXPECT_EQ(WalkOutput(db, {"--index", "2", "--mask", "share", "--folders", "--count"}), "1\n");
    EXPECT_EQ(WalkOutput(db, {"--index", "3", "--mask", "report ~\\\\beta"}),
              Line("ALPHA", "\\share\\sub", "Report.DOC", 102, 30, 900));
    int code = 0;
    WalkOutput(db, {"--index", "7"}, &code);
    EXPECT_EQ(code, 1);  // the illegal index message

    std::string report = temp_.file("check.out");
    EXPECT_EQ(RunTool({"check", db, "--output", report}), 0) << ReadText(report);
    EXPECT_NE(ReadText(report).find("2 stations, 5 records: no problems"), std::string::npos);

    // A new scan of ALPHA that keeps BETA's records from before: BETA keeps
    // its older scan time and still sorts first by scan time.
    const std::string alpha2 = Line("ALPHA", "\\share", ".", 300, 0, 1000) + Line("ALPHA", "\\share", "c.txt", 301, 1, 1000);
    WriteText(temp_.file("items2.tsv"), alpha2 + "#copy BETA\n");
    ASSERT_EQ(RunTool({"build", db, "--input", temp_.file("items2.tsv")}), 0);
    EXPECT_EQ(WalkOutput(db, {"--index", "1"}), beta + alpha2);
    EXPECT_EQ(RunTool({"check", db}), 0);

    // Bad input is refused and leaves the database as it was.
    WriteText(temp_.file("bad.tsv"), alpha2 + "ALPHA\tonly three\tcolumns\n");
    EXPECT_EQ(RunTool({"build", db, "--input", temp_.file("bad.tsv")}), 2);
    EXPECT_EQ(WalkOutput(db, {"--index", "1"}), beta + alpha2);
    EXPECT_FALSE(platform::FileExists(db + "/file.tmp"));
}

// Names that hold a tab, a line end or a backslash: the walk writes them so
// that each item stays one line of eight columns and reads back exactly, and
// build reads that form back into the same texts.
TEST_F(ToolTest, WalkEscapesTabsLineEndsAndBackslashesSoThatItsLinesReadBack) {
    const std::string db = temp_.file("db");
    // Raw texts and how an item line writes them (a name never holds a
    // backslash: the database refuses to commit one, its folder would not
    // read back).
    struct Text {
        std::string folder, name, written_folder, written_name;
    };
    const std::vector<Text> texts = {
        {"\\share", "tab\there", "\\share", "tab\\there"},
        {"\\share", "line\nfeed\r", "\\share", "line\\nfeed\\r"},
        {"\\share\\tools\\new", ".", "\\share\\\\tools\\\\new", "."},
    };
    std::string input;
    std::vector<std::string> raw;
    for (const Text& text : texts) {
        input += Line("PC1", text.written_folder, text.written_name, 0, 0, 900);
        raw.push_back(text.folder + "|" + text.name);
    }
    WriteText(temp_.file("items.tsv"), input);
    ASSERT_EQ(RunTool({"build", db, "--input", temp_.file("items.tsv")}), 0);
    // The database holds the raw texts; the walk writes them back as read.
    std::vector<std::string> stored;
    FileDatabase::BeginRead();
    {
        FileDatabase database(db + "/");
        ASSERT_TRUE(database.OpenForSearch());
        ResultCursor cursor;
        FileItem item;
        for (bool more = database.GetFirstItem(true, 0, item, cursor, ""); more;
             more = database.GetNextItem(item, cursor, "")) {
            stored.push_back(std::string(TextOf(item.folder)) + "|" + std::string(TextOf(item.name)));
        }
    }
    FileDatabase::EndRead();
    EXPECT_EQ(stored, raw);
    EXPECT_EQ(WalkOutput(db, {"--index", "0"}), input);
}

TEST_F(ToolTest, CheckFindsDamage) {
    struct Case {
        const char* what;
        const char* file;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const std::vector<Case> cases = {
        {"a record cut short", "file.dat", [](std::vector<uint8_t>& b) { b.resize(b.size() - 10); }},
        {"a record naming no station", "file.dat", [](std::vector<uint8_t>& b) { PutI64(b, 300, 5 * 276); }},
        {"a record naming another station", "file.dat", [](std::vector<uint8_t>& b) { PutI64(b, 300, 276); }},
        {"a station beyond file.dat", "station.dat", [](std::vector<uint8_t>& b) { PutI64(b, 276, 3000); }},
        {"a size key changed", "isize.ind", [](std::vector<uint8_t>& b) { PutI64(b, 8 + 88, 12345); }},
        {"an index root off its blocks", "ifile.ind", [](std::vector<uint8_t>& b) { PutI64(b, 0, 9); }},
        {"an index cut short", "ifolder.ind", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }},
        {"a record value off its boundary", "iwritetime.ind", [](std::vector<uint8_t>& b) { PutI64(b, 8 + 88 + 8, 301); }},
    };
    std::string items;
    for (int i = 0; i < 4; ++i) items += Line("ALPHA", "\\a", "f" + std::to_string(i), 10 + i, i, 1);
    for (int i = 0; i < 4; ++i) items += Line("BETA", "\\b" + std::to_string(i % 2), "g" + std::to_string(i), 20 + i, i, 2);
    WriteText(temp_.file("items.tsv"), items);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string db = temp_.file(std::string("db-") + c.file + std::to_string(&c - cases.data()));
        ASSERT_EQ(RunTool({"build", db, "--input", temp_.file("items.tsv")}), 0);
        ASSERT_EQ(RunTool({"check", db}), 0);
        std::string path = db + "/" + c.file;
        std::vector<uint8_t> bytes = ReadBytes(path);
        c.damage(bytes);
        WriteBytes(path, bytes);
        std::string report = temp_.file("check.out");
        EXPECT_EQ(RunTool({"check", db, "--output", report}), 1);
        EXPECT_NE(ReadText(report).find("problem: "), std::string::npos) << ReadText(report);
    }
}

// Items of `stations` stations with `per_station` items each; `variant`
// changes names, sizes and times so that two variants differ everywhere.
std::string SyntheticItems(int stations, int per_station, int variant) {
    std::string text;
    for (int s = 0; s < stations; ++s) {
        std::string station = "PC" + std::to_string(variant) + "-" + std::to_string(s);
        for (int i = 0; i < per_station; ++i) {
            std::string folder = "\\share\\d" + std::to_string(i / 20);
            std::string name = i % 20 == 0 ? "." : "file" + std::to_string((i * 7 + variant) % 97) + ".txt";
            text += Line(station, folder, name, 1000 + static_cast<uint64_t>((i * 31 + variant) % 1000),
                         (i * 13 + variant) % 5000 - 100, 5000 + static_cast<uint64_t>(variant * 10 + s));
        }
    }
    return text;
}

bool HasLeftovers(const std::string& db) {
    for (const char* name : {"station.tmp", "file.tmp", "istation.tmp", "iscantime.tmp", "ifolder.tmp", "ifile.tmp",
                             "isize.tmp", "icreatetime.tmp", "iwritetime.tmp", "commit.mrk"}) {
        if (platform::FileExists(db + "/" + name)) return true;
    }
    return false;
}

TEST_F(ToolTest, KilledRebuildsNeverLeaveAnUnreadableOrMixedDatabase) {
    // Two contents; each rebuild replaces one with the other.
    const std::string inputs[2] = {temp_.file("a.tsv"), temp_.file("b.tsv")};
    WriteText(inputs[0], SyntheticItems(6, 400, 1));
    WriteText(inputs[1], SyntheticItems(5, 500, 2));
    std::string walks[2];
    for (int v = 0; v < 2; ++v) {
        const std::string reference = temp_.file("reference" + std::to_string(v));
        ASSERT_EQ(RunTool({"build", reference, "--input", inputs[v]}), 0);
        walks[v] = WalkOutput(reference, {"--index", "3"});
        ASSERT_FALSE(walks[v].empty());
    }
    ASSERT_NE(walks[0], walks[1]);

    const std::string db = temp_.file("db");
    ASSERT_EQ(RunTool({"build", db, "--input", inputs[0]}), 0);
    int live = 0;  // which content the database holds

    // After a kill the database must check clean and hold one whole content.
    auto verify = [&](const std::string& when) -> int {
        SCOPED_TRACE(when);
        std::string report = temp_.file("check.out");
        EXPECT_EQ(RunTool({"check", db, "--output", report}), 0) << ReadText(report);
        std::string walk = WalkOutput(db, {"--index", "3"});
        EXPECT_TRUE(walk == walks[0] || walk == walks[1]) << "a mixed or damaged database";
        return walk == walks[1] ? 1 : 0;
    };

    // Kills after each rename of the commit: the commit completes at the next
    // open, so the new content is live.
    for (int renames = 1; renames <= 9; ++renames) {
        const int next = 1 - live;
        const std::string signal = temp_.file("stalled" + std::to_string(renames));
        platform::Process child;
        ASSERT_TRUE(child.Start(ToolProgram(), {"build", db, "--input", inputs[next], "--test-stall-after-rename",
                                                std::to_string(renames), signal}));
        ASSERT_TRUE(testing::WaitFor([&] { return platform::FileExists(signal) || !child.Running(); }, 120000));
        ASSERT_TRUE(platform::FileExists(signal)) << "the child ended before its stall";
        child.Kill();
        live = verify("killed after rename " + std::to_string(renames));
        EXPECT_EQ(live, next);
    }

    // Kills at random moments of the whole rebuild, spread over about one
    // and a half times the length of an undisturbed one.
    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const int64_t start = platform::MonotonicMs();
    ASSERT_EQ(RunTool({"build", db, "--input", inputs[1 - live]}), 0);
    live = 1 - live;
    const int64_t span = std::max<int64_t>(20, (platform::MonotonicMs() - start) * 3 / 2);
    for (int round = 0; round < 10; ++round) {
        platform::Process child;
        ASSERT_TRUE(child.Start(ToolProgram(), {"build", db, "--input", inputs[1 - live]}));
        const auto delay = static_cast<uint32_t>(random() % static_cast<uint32_t>(span));
        if (!child.Wait(delay)) child.Kill();
        live = verify("killed after " + std::to_string(delay) + " ms");
    }

    // The next undisturbed rebuild leaves no temporary file behind.
    ASSERT_EQ(RunTool({"build", db, "--input", inputs[1 - live]}), 0);
    EXPECT_FALSE(HasLeftovers(db));
    EXPECT_EQ(verify("after a whole rebuild"), 1 - live);
}

}  // namespace
}  // namespace tovak
