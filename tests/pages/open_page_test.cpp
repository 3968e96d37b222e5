// "Open" through the real HTTP server: files of a folder network streamed
// with the person's account, ranges (also of a 5 GiB sparse file, of which
// only the asked part is read), HEAD, refusals, identifiers that name nothing
// any more, and a folder's list.
#include "pages/open_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "base/logs.h"
#include "database/file_database.h"
#include "database/item_id.h"
#include "database/records.h"
#include "http/document_factory.h"
#include "http/http_server.h"
#include "pages/page_routes.h"
#include "platform/file.h"
#include "platform/text.h"
#include "scanning/folder_network.h"
#include "search/item_lookup.h"
#include "service/service_context.h"
#include "tests/http/http_test_client.h"
#include "tests/support/samba_server.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

namespace fs = std::filesystem;
using testing::HttpAnswer;
using testing::HttpTestClient;

// Counts what is read from the shares, and the largest single read.
class CountingReader : public platform::ShareReader {
public:
    explicit CountingReader(std::unique_ptr<platform::ShareReader> inner) : inner_(std::move(inner)) {}
    // A file that opens is wrapped so that its later reads pass through the counters. A failing
    // code goes back unchanged and *file is not touched, so the page sees the same refusal the
    // inner reader gave.
    uint32_t OpenFile(const std::u16string& path, const platform::ShareAccount& account,
                      std::unique_ptr<platform::ShareFile>* file) override {
        std::unique_ptr<platform::ShareFile> opened;
        const uint32_t code = inner_->OpenFile(path, account, &opened);
        if (code == 0) *file = std::make_unique<Counted>(std::move(opened), *this);
        return code;
    }
    // Atomic because the server's threads add to them while the test's own thread reads them. They
    // run on for the life of the reader, so a test that wants the cost of one request takes the
    // difference of two readings.
    std::atomic<uint64_t> bytes{0};
    std::atomic<size_t> largest{0};

private:
    class Counted : public platform::ShareFile {
    public:
        Counted(std::unique_ptr<platform::ShareFile> inner, CountingReader& owner)
            : inner_(std::move(inner)), owner_(owner) {}
        uint64_t Size() const override { return inner_->Size(); }
        // The two counters measure different things: bytes grows by what was delivered, largest
        // keeps the size asked for. A short read near the end of a file therefore still shows how
        // big a buffer the caller used.
        uint32_t ReadAt(uint64_t offset, void* buffer, size_t size, size_t* read) override {
            const uint32_t code = inner_->ReadAt(offset, buffer, size, read);
            owner_.bytes += *read;
            if (size > owner_.largest) owner_.largest = size;
            return code;
        }

    private:
        std::unique_ptr<platform::ShareFile> inner_;
        // A plain reference, so the reader has to outlive the files it handed out.
        CountingReader& owner_;
    };
    std::unique_ptr<platform::ShareReader> inner_;
};

// "/open" with the account a request names in its test header
// "X-Person: user:password"; no header, nobody signed in.
class TestPages : public DocumentFactory {
public:
    std::unique_ptr<HttpDocument> Create(std::string_view path, const RequestLines& request) const override {
        // Other paths go to the ordinary page factory; "/open" is built here because its account
        // comes from the header and not from a session.
        if (path != kOpenPath) return pages_.Create(path, request);
        std::string person;
        std::optional<platform::ShareAccount> account;
        if (FindHeaderValue(request, "X-Person", &person)) {
            // The first colon splits the value: "alice:alice-pw" gives the user alice and the
            // password alice-pw, and further colons would stay in the password. The value must
            // contain a colon.
            const size_t colon = person.find(':');
            account = platform::ShareAccount{u"", platform::Utf8ToWide(person.substr(0, colon)),
                                             platform::Utf8ToWide(person.substr(colon + 1))};
        }
        // The account is captured by copy, because the document calls the function after the local
        // variable here may be gone. An empty optional is how the document learns that nobody is
        // signed in.
        return std::make_unique<OpenDocument>(request, [account](const Session*) { return account; });
    }

private:
    PageFactory pages_;
};

// The C++ standard fixes the sequence of mt19937, so the same seed gives the same bytes in each
// run and a failed comparison can be repeated.
std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// 5368709120 bytes, more than 32 bits can hold, so an offset cut to 32 bits anywhere on the way
// would show. The LL is needed: 5 << 30 in a 32-bit int would overflow.
constexpr int64_t kBig = 5LL << 30;
const std::string kMark = "the end of five gigabytes";

// The name "." stands for the folder itself; that is the item whose identifier opens a folder's
// list.
struct Entry {
    std::string station, folder, name;
};
// A new generation of the database in `db` with these items, in this order;
// their identifiers by "station\folder\name".
std::map<std::string, std::string> BuildOpenDatabase(const std::string& db, const std::vector<Entry>& entries) {
    fs::create_directories(db);
    FileDatabase database(db);
    std::map<std::string, std::string> ids;
    // EXPECT and not ASSERT, here and below: gtest's ASSERT macros return without a value and so
    // do not compile in a function that returns a map.
    EXPECT_TRUE(database.OpenForRebuildWithCacheNodes(16));
    // The identifiers are worked out beside the database, not asked from it. They rest on records
    // of a fixed size lying in the order of AddItem from offset 0: the third entry is at 2 *
    // kFileRecordSize. Changing that layout breaks the lookups in these tests.
    int64_t offset = 0;
    for (const Entry& entry : entries) {
        FileItem item;
        SetText(item.station, entry.station);
        SetText(item.folder, entry.folder);
        SetText(item.name, entry.name);
        // Not the real size: report.pdf has 300000 bytes. The tests expect the real length in the
        // answers, so a page that took the size from the index would fail them.
        item.size = 1;
        item.lastWriteTime = item.creationTime = item.scanTime = 133000000000000000LL;
        EXPECT_TRUE(database.AddItem(item));
        const std::string path = entry.folder + "\\" + entry.name;
        ids[entry.station + "\\" + path] = ItemIdText(offset, entry.station, path);
        offset += static_cast<int64_t>(kFileRecordSize);
    }
    EXPECT_TRUE(database.CommitRebuild());
    return ids;
}

// gtest makes a new fixture object for each test, so the folder, database, server and counters
// start fresh. Within one test the requests sent through client_ share a single connection.
class OpenPageTest : public ::testing::Test {
protected:
    // The order matters: logs first, then profile, share files, reader and database, and the
    // server last, because it works on context_ and may answer as soon as it has started.
    void SetUp() override {
        ASSERT_TRUE(OpenLogs(folder_.path()));
        Switches().access = true;
        Switches().error = true;
        context_.program_folder = folder_.path();
        ASSERT_TRUE(context_.main_profile.OpenIn(folder_.path()));
        // The levels below "lan" are group, station, share and then the path inside the share.
        // "OFFICE" does not appear in the items, which begin with the station.
        const fs::path lan = fs::path(folder_.path()) / "lan" / "OFFICE";
        Write(lan / "PC1" / "docs" / "report.pdf", report_);
        // The name as UTF-8 on both targets (a narrow path is the ANSI code
        // page on Windows).
        Write(lan / "PC1" / "docs" / fs::path(u8"n\u00e4me 'q' 100%;.txt"), "quoted");
        Write(lan / "PC1" / "docs" / "sub" / "inner.txt", "inner");
        Write(lan / "PC1" / "other" / "x.txt", "other share");
        // The mark file makes VAULT accept this user and password alone. PC1 has no such file,
        // which is why "bob:any" opens its files.
        Write(lan / "VAULT" / FolderNetwork::kAccountMark, "alice\nalice-pw\n");
        Write(lan / "VAULT" / "private" / "secret.txt", "secret");
        {
            // The block ends the life of the file object before the server opens the same file for
            // reading.
            platform::File big;
            ASSERT_TRUE(big.Open((lan / "PC1" / "docs" / "big.bin").string(), platform::FileAccess::kWrite,
                                 platform::FileCreation::kCreateNew));
            ASSERT_TRUE(big.Truncate(kBig));  // sparse
            // The mark is 25 bytes long and starts 100 bytes before the end, so 75 zero bytes
            // follow it and the file keeps its size of kBig.
            ASSERT_TRUE(big.WriteAt(kBig - 100, kMark.data(), kMark.size()));
        }
        auto reader = std::make_unique<CountingReader>(
            std::make_unique<FolderNetwork>((fs::path(folder_.path()) / "lan").string()));
        // context_ becomes the owner in the next line; this plain pointer only gives the tests
        // access to the counters and is valid as long as context_ keeps the reader.
        reader_ = reader.get();
        context_.share_reader = std::move(reader);
        // The order decides the record offsets, and the test on later generations relies on
        // report.pdf being the second record. The files of docs are deliberately not in order of
        // name, so the sorted folder list has to come from the page.
        BuildDatabase({{"PC1", "docs", "."},
                       {"PC1", "docs", "report.pdf"},
                       {"PC1", "docs", "n\xc3\xa4me 'q' 100%;.txt"},
                       {"PC1", "docs", "big.bin"},
                       {"PC1", "docs\\sub", "."},
                       {"PC1", "docs\\sub", "inner.txt"},
                       {"PC1", "other", "x.txt"},
                       {"VAULT", "private", "secret.txt"}});
        server_ = std::make_unique<HttpServer>(context_, &pages_);
        // Port 0 lets the system choose a free port, so test runs side by side do not collide;
        // Port() then tells which one it was.
        ASSERT_TRUE(server_->Start(0));
        ASSERT_TRUE(client_.Connect(server_->Port()));
    }
    void TearDown() override {
        // The server goes first, since its requests write to the logs that are closed next.
        server_.reset();
        CloseLogs();
    }

    static void Write(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        // Binary mode keeps "\n" from becoming two bytes on Windows, which would change the
        // expected sizes. The temporary stream is closed at the end of the statement, so the
        // content is written when the function returns.
        std::ofstream(path, std::ios::binary) << content;
    }

    // Replaces ids_ as a whole. A test that needs an identifier of the earlier generation must
    // copy it before calling this.
    void BuildDatabase(const std::vector<Entry>& entries) {
        ids_ = BuildOpenDatabase((fs::path(folder_.path()) / "DB Files").string(), entries);
    }

    // more_headers holds complete lines, each with its own "\r\n"; the last "\r\n" added here is
    // the blank line that ends the head. An empty person leaves the header out, which means nobody
    // is signed in.
    HttpAnswer Get(const std::string& target, const std::string& person, const std::string& more_headers = "",
                   const std::string& method = "GET") {
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n";
        if (!person.empty()) request += "X-Person: " + person + "\r\n";
        request += more_headers + "\r\n";
        HttpAnswer answer;
        EXPECT_TRUE(client_.Send(request));
        EXPECT_TRUE(client_.Read(&answer)) << method << " " << target << " " << more_headers;
        return answer;
    }
    HttpAnswer Open(const std::string& item, const std::string& person, const std::string& more_headers = "") {
        // at() throws for an item that is not in the map, so a mistyped path fails the test
        // instead of asking for an empty identifier.
        return Get("/open?item=" + ids_.at(item), person, more_headers);
    }

    static std::string Header(const HttpAnswer& answer, const std::string& name) {
        // Starting at "\r\n" ties the match to the beginning of a header line, so a name that
        // merely ends the same way is not taken. The 4 added below covers "\r\n" and ": ". The
        // case must match, and a missing header gives an empty string.
        const size_t at = answer.head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return std::string();
        const size_t from = at + name.size() + 4;
        return answer.head.substr(from, answer.head.find("\r\n", from) - from);
    }

    // Declared first and so destroyed last, after the members that work inside it. For the same
    // reason server_ stands after context_ and pages_, which it uses.
    testing::TempFolder folder_;
    const std::string report_ = RandomBytes(300000, 11);
    ServiceContext context_;
    CountingReader* reader_ = nullptr;
    TestPages pages_;
    std::unique_ptr<HttpServer> server_;
    HttpTestClient client_;
    std::map<std::string, std::string> ids_;
};

TEST_F(OpenPageTest, StreamsTheExactBytesWholeInRangesAndAsHead) {
    HttpAnswer answer = Open("PC1\\docs\\report.pdf", "bob:any");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, report_);
    EXPECT_EQ(Header(answer, "Content-Type"), "application/pdf");
    EXPECT_EQ(Header(answer, "Content-Disposition"), "inline; filename=\"report.pdf\"; filename*=UTF-8''report.pdf");
    EXPECT_EQ(Header(answer, "Accept-Ranges"), "bytes");
    EXPECT_EQ(Header(answer, "Cache-Control"), "no-store");
    EXPECT_NE(answer.head.find("Content-Security-Policy: sandbox"), std::string::npos);
    // Never more than one piece in memory at a time.
    EXPECT_LE(reader_->largest.load(), OpenDocument::kPieceSize);

    // The forms of a range over 300000 bytes. "bytes=-7" means the last seven, so it starts at
    // 299993; "200000-999999" runs past the end and is cut at 299999, which leaves 100000 bytes.
    const struct {
        const char* range;
        size_t first;
        size_t length;
    } parts[] = {{"bytes=100-199", 100, 100}, {"bytes=299990-", 299990, 10}, {"bytes=-7", 299993, 7},
                 {"bytes=200000-999999", 200000, 100000}};
    for (const auto& part : parts) {
        answer = Open("PC1\\docs\\report.pdf", "bob:any", std::string("Range: ") + part.range + "\r\n");
        ASSERT_EQ(answer.status, 206) << part.range;
        EXPECT_EQ(answer.body, report_.substr(part.first, part.length)) << part.range;
        // The last position in Content-Range is inclusive, hence the minus one: first 100 with
        // length 100 gives "bytes 100-199/300000".
        EXPECT_EQ(Header(answer, "Content-Range"), "bytes " + std::to_string(part.first) + "-" +
                                                       std::to_string(part.first + part.length - 1) + "/300000");
    }
    // Positions count from 0, so 299999 is the last one and 300000 already lies outside. The
    // refusal still tells the full size, with a star in place of the range.
    answer = Open("PC1\\docs\\report.pdf", "bob:any", "Range: bytes=300000-\r\n");
    EXPECT_EQ(answer.status, 416);
    EXPECT_EQ(Header(answer, "Content-Range"), "bytes */300000");
    // A resumed download of a file that changed since gets the whole file.
    answer = Open("PC1\\docs\\report.pdf", "bob:any", "Range: bytes=10-\r\nIf-Range: Mon, 01 Jan 2001 00:00:00 GMT\r\n");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.size(), report_.size());

    // HEAD: the head alone, and the connection goes on.
    const uint64_t read_before = reader_->bytes;
    // A raw socket, because the answer to HEAD announces 300000 bytes that never follow; a client
    // that goes by Content-Length would wait for them. Both requests leave in one send, so the
    // second answer also shows that the server found the right start of the next request.
    platform::Socket raw;
    ASSERT_TRUE(raw.Connect(platform::kLoopbackAddress, server_->Port()));
    const std::string head_then_get = "HEAD /open?item=" + ids_.at("PC1\\docs\\report.pdf") +
                                      " HTTP/1.1\r\nHost: localhost\r\nX-Person: bob:any\r\n\r\nGET /open?item=" +
                                      ids_.at("PC1\\docs\\sub\\inner.txt") +
                                      " HTTP/1.1\r\nHost: localhost\r\nX-Person: bob:any\r\nConnection: close\r\n\r\n";
    ASSERT_TRUE(raw.SendAll(head_then_get.data(), head_then_get.size()));
    std::string both;
    char chunk[4096];
    // The second request asks for "Connection: close", so the end of the stream ends this loop.
    // Without that the loop would sit until the deadline.
    for (int count; (count = raw.Receive(chunk, sizeof chunk, HttpTestClient::kDeadlineMs)) > 0;) both.append(chunk, count);
    // The first answer begins with "HTTP/1.1", which is 8 characters long; searching from 8 skips
    // it and finds the start of the second answer.
    const size_t second = both.find("HTTP/1.1", 8);
    ASSERT_NE(second, std::string::npos) << both;
    EXPECT_NE(both.substr(0, second).find("Content-Length: 300000\r\n\r\n"), std::string::npos) << both;
    EXPECT_TRUE(both.substr(0, second).ends_with("\r\n\r\n"));
    EXPECT_TRUE(both.ends_with("\r\n\r\ninner"));
    // The five bytes are "inner" from the GET. HEAD learned the size without reading any content.
    EXPECT_EQ(reader_->bytes - read_before, 5u);

    // A name a header cannot carry as it is.
    answer = Open("PC1\\docs\\n\xc3\xa4me 'q' 100%;.txt", "bob:any");
    EXPECT_EQ(answer.body, "quoted");
    EXPECT_EQ(Header(answer, "Content-Type"), "text/plain");
    // The plain name gets one underscore for each byte it cannot carry, so the two UTF-8 bytes of
    // the umlaut become two and the percent sign one, while the semicolon may stay inside the
    // quotes. The second form keeps the true name, percent-encoded byte by byte.
    EXPECT_EQ(Header(answer, "Content-Disposition"),
              "inline; filename=\"n__me 'q' 100_;.txt\"; filename*=UTF-8''n%C3%A4me%20%27q%27%20100%25%3B.txt");

    // The access log names path and person, never the password.
    std::string log;
    // The log line can reach the file later than the answer reaches the client, so the test waits
    // for it before it reads the whole log.
    ASSERT_TRUE(testing::WaitForFileText(LogPath(LogFile::kAccess), "inner.txt, person: bob"));
    platform::ReadWholeFile(LogPath(LogFile::kAccess), &log);
    EXPECT_NE(log.find("): \\\\PC1\\docs\\report.pdf, person: bob, bytes 100-199 of 300000"),
              std::string::npos);
    EXPECT_NE(log.find("File looked at (HEAD) ("), std::string::npos);
    EXPECT_EQ(log.find(":any"), std::string::npos);
}

TEST_F(OpenPageTest, ReadsOnlyTheAskedRangeOfAFiveGigabyteSparseFile) {
    const uint64_t before = reader_->bytes;
    const HttpAnswer answer = Open("PC1\\docs\\big.bin", "bob:any",
                                   "Range: bytes=" + std::to_string(kBig - 200) + "-" + std::to_string(kBig - 1) +
                                       "\r\n");
    // The range is the last 200 bytes, 5368708920 to 5368709119. The mark starts 100 bytes before
    // the end and so at 100 in the body; the 100 bytes before it lie in the hole of the sparse
    // file and read as zeros.
    ASSERT_EQ(answer.status, 206);
    ASSERT_EQ(answer.body.size(), 200u);
    EXPECT_EQ(answer.body.substr(100, kMark.size()), kMark);
    EXPECT_EQ(answer.body.substr(0, 100), std::string(100, '\0'));
    // Exact equality: neither the 5 GiB in front nor a rounded-up block may be read.
    EXPECT_EQ(reader_->bytes - before, 200u);
    EXPECT_EQ(Header(answer, "Content-Range"), "bytes 5368708920-5368709119/5368709120");
    EXPECT_EQ(Header(answer, "Content-Type"), "application/octet-stream");
    // A type without a known way of showing it is offered for saving, where the PDF above was
    // "inline".
    EXPECT_EQ(Header(answer, "Content-Disposition").substr(0, 11), "attachment;");
}

TEST_F(OpenPageTest, RefusesWithoutSignInWithoutRightsAndForIdentifiersThatNameNothing) {
    // The success comes first: it shows that the file and its identifier are good, so the refusals
    // that follow can only come from the account.
    EXPECT_EQ(Open("VAULT\\private\\secret.txt", "alice:alice-pw").body, "secret");
    // The right password under the wrong user name, so both parts must belong together.
    HttpAnswer answer = Open("VAULT\\private\\secret.txt", "bob:alice-pw");
    EXPECT_EQ(answer.status, 403);
    EXPECT_NE(answer.body.find("Access denied"), std::string::npos);
    // The same status as for missing rights, but the text asks the person to sign in.
    answer = Open("VAULT\\private\\secret.txt", "");
    EXPECT_EQ(answer.status, 403);
    EXPECT_NE(answer.body.find("sign in"), std::string::npos);
    EXPECT_TRUE(testing::WaitForFileText(LogPath(LogFile::kAccess),
                                         "): \\\\VAULT\\private\\secret.txt, person: bob, "
                                         "details: "));

    // The record of one item with the check of another (another share's
    // item here), forged or mistyped identifiers, and paths: nothing opens.
    const std::string secret = ids_.at("VAULT\\private\\secret.txt");
    const std::string other = ids_.at("PC1\\other\\x.txt");
    // An identifier is a record part, a hyphen and a check part. This one joins the record of
    // x.txt to the check of secret.txt; both halves are genuine, but they do not belong together.
    const std::string forged = other.substr(0, other.find('-')) + secret.substr(secret.find('-'));
    for (const std::string& id : {forged, std::string("99-") + secret.substr(secret.find('-') + 1), std::string("x"),
                                  std::string(""), std::string("\\\\PC1\\other\\x.txt"), secret + "0"}) {
        // Asked as alice, who may open secret.txt, so a 404 is due to the identifier and not to
        // her rights.
        answer = Get("/open?item=" + id, "alice:alice-pw");
        EXPECT_EQ(answer.status, 404) << id;
        EXPECT_EQ(answer.body.find("secret"), std::string::npos);
    }

    // A later generation puts another item at the record: the old
    // identifier opens nothing, the new one the item.
    const std::string old_report = ids_.at("PC1\\docs\\report.pdf");
    BuildDatabase({{"PC1", "docs", "report.pdf"}, {"PC1", "other", "x.txt"}});
    // The server was not restarted: it has to notice the new generation by itself.
    EXPECT_EQ(Get("/open?item=" + old_report, "bob:any").status, 404);
    EXPECT_EQ(Open("PC1\\other\\x.txt", "bob:any").body, "other share");
    EXPECT_EQ(Open("PC1\\docs\\report.pdf", "bob:any").body, report_);

    // An item gone from its share since the scan.
    fs::remove(fs::path(folder_.path()) / "lan" / "OFFICE" / "PC1" / "other" / "x.txt");
    // The index still holds the item, so the identifier is good and the 404 comes from opening the
    // file on the share.
    EXPECT_EQ(Open("PC1\\other\\x.txt", "bob:any").status, 404);
}

TEST_F(OpenPageTest, AFolderListsItsContentsFromTheIndexWithOpenLinks) {
    HttpAnswer answer = Open("PC1\\docs\\.", "bob:any");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(Header(answer, "Content-Type"), "text/html; charset=UTF-8");
    const std::string& html = answer.body;
    EXPECT_NE(html.find("\\\\PC1\\docs"), std::string::npos);
    // The subfolder first, then the files by name; the other share not.
    const size_t sub = html.find(">sub\\</a>");
    const size_t big = html.find(">big.bin</a>");
    const size_t name = html.find(">n\xc3\xa4me &#39;q&#39; 100%;.txt</a>");
    const size_t report = html.find(">report.pdf</a>");
    ASSERT_NE(sub, std::string::npos);
    ASSERT_NE(name, std::string::npos);
    EXPECT_LT(sub, big);
    EXPECT_LT(big, name);
    EXPECT_LT(name, report);
    EXPECT_EQ(html.find("x.txt"), std::string::npos);
    // inner.txt lies in docs\sub: the list shows direct contents and does not go down into
    // subfolders.
    EXPECT_EQ(html.find("inner.txt"), std::string::npos);
    EXPECT_NE(html.find("href=\"/open?item=" + ids_.at("PC1\\docs\\report.pdf") + "\""), std::string::npos);
    // The subfolder's link carries the identifier of its "." item, so following it gives another
    // list.
    EXPECT_NE(html.find("href=\"/open?item=" + ids_.at("PC1\\docs\\sub\\.") + "\""), std::string::npos);
}

// The route over a real Samba server of the test's own: two people, two
// shares, one of them for one person only.
TEST(OpenPageSamba, StreamsWithEachPersonsOwnRightsFromARealServer) {
    platform::LanOptions options;
    options.smb_port = 445;
    // This reader is made just to learn whether the build has one, and is dropped again. The one
    // the test uses is made further down, once the server's port is known.
    if (platform::CreateLanShareReader(options) == nullptr || !platform::FileExists(testing::kSmbd)) {
        GTEST_SKIP() << "needs the SMB reader and smbd (Linux, Debian package samba)";
    }
    testing::TempFolder folder;
    ASSERT_TRUE(OpenLogs(folder.path()));
    const fs::path team = fs::path(folder.path()) / "team", hr = fs::path(folder.path()) / "hr";
    fs::create_directories(team);
    fs::create_directories(hr);
    const std::string plan = RandomBytes(150000, 5);
    std::ofstream(team / "plan.bin", std::ios::binary) << plan;
    std::ofstream(hr / "salaries.txt", std::ios::binary) << "confidential";
    const uint16_t port = testing::FreePort();
    ASSERT_NE(port, 0);
    testing::SambaServer samba(fs::path(folder.path()) / "samba", port);
    // The names to sign in with are those the helper returns, so they are kept in variables and
    // never written out.
    const std::string bob = samba.AddUser("b");
    const std::string alice = samba.User();
    samba.AllowOnly("team", {alice, bob});
    samba.AllowOnly("hr", {alice});
    // Start gives an empty string on success; comparing with "" puts any other text into the
    // failure message.
    ASSERT_EQ(samba.Start({{"team", team, false}, {"hr", hr, false}}), "");

    ServiceContext context;
    context.program_folder = folder.path();
    ASSERT_TRUE(context.main_profile.OpenIn(folder.path()));
    options.smb_port = port;
    options.timeout_ms = 3000;
    context.share_reader = platform::CreateLanShareReader(options);
    // The station is an address here, because the reader connects to the station an item names.
    const std::map<std::string, std::string> ids = BuildOpenDatabase(
        (fs::path(folder.path()) / "DB Files").string(),
        {{"127.0.0.1", "team", "plan.bin"}, {"127.0.0.1", "hr", "salaries.txt"}});
    TestPages pages;
    HttpServer server(context, &pages);
    ASSERT_TRUE(server.Start(0));
    HttpTestClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    // Both people send the same password, so when bob is refused on "hr" the reason is the share's
    // list of users and not a failed sign-in.
    const auto open = [&](const std::string& item, const std::string& person, const std::string& headers = "") {
        HttpAnswer answer;
        EXPECT_TRUE(client.Send("GET /open?item=" + ids.at(item) + " HTTP/1.1\r\nHost: localhost\r\nX-Person: " +
                                person + ":" + testing::kSambaPassword + "\r\n" + headers + "\r\n"));
        EXPECT_TRUE(client.Read(&answer));
        return answer;
    };
    // Ready once the server answers.
    const int64_t deadline = platform::MonotonicMs() + 30000;
    HttpAnswer answer;
    while ((answer = open("127.0.0.1\\team\\plan.bin", alice)).status != 200) {
        ASSERT_LT(platform::MonotonicMs(), deadline) << "Samba did not answer on 127.0.0.1:" << port;
        platform::SleepMs(100);
    }
    EXPECT_EQ(answer.body, plan);
    // The last 1000 of 150000 bytes, so ranges also work through the SMB reader.
    EXPECT_EQ(open("127.0.0.1\\team\\plan.bin", bob, "Range: bytes=149000-\r\n").body, plan.substr(149000));
    EXPECT_EQ(open("127.0.0.1\\hr\\salaries.txt", alice).body, "confidential");
    answer = open("127.0.0.1\\hr\\salaries.txt", bob);
    EXPECT_EQ(answer.status, 403);
    EXPECT_NE(answer.body.find("Access denied"), std::string::npos);
    EXPECT_EQ(answer.body.find("confidential"), std::string::npos);
    // From the front to the back: the page server uses Samba and both can still cause log lines,
    // so the logs close last.
    server.Stop();
    samba.Stop();
    CloseLogs();
}

TEST(OpenPageParts, RangesDispositionsAndTypes) {
    // first and length are compared for kPart alone; in the other rows they have no effect. A
    // suffix longer than the file, "-20" of 10, is still a part that covers everything. Text that
    // cannot be read as one range, such as a reversed pair, a list or a number beyond 64 bits,
    // counts as no range and gives the whole file.
    const struct {
        const char* header;
        uint64_t size;
        ByteRange::Kind kind;
        uint64_t first;
        uint64_t length;
    } ranges[] = {
        {"bytes=0-0", 10, ByteRange::Kind::kPart, 0, 1},
        {"bytes=5-", 10, ByteRange::Kind::kPart, 5, 5},
        {"bytes=-20", 10, ByteRange::Kind::kPart, 0, 10},
        {"bytes=3-100", 10, ByteRange::Kind::kPart, 3, 7},
        {" bytes = 2 - 4 ", 10, ByteRange::Kind::kWhole, 0, 10},  // "bytes =" is no range unit
        {"bytes=10-", 10, ByteRange::Kind::kUnsatisfiable, 0, 10},
        {"bytes=-0", 10, ByteRange::Kind::kUnsatisfiable, 0, 10},
        {"bytes=0-", 0, ByteRange::Kind::kUnsatisfiable, 0, 0},
        {"bytes=4-2", 10, ByteRange::Kind::kWhole, 0, 10},
        {"bytes=0-1,5-6", 10, ByteRange::Kind::kWhole, 0, 10},
        {"items=0-1", 10, ByteRange::Kind::kWhole, 0, 10},
        {"bytes=x-", 10, ByteRange::Kind::kWhole, 0, 10},
        {"bytes=99999999999999999999-", 10, ByteRange::Kind::kWhole, 0, 10},
        {"bytes=5368709000-", 5368709120, ByteRange::Kind::kPart, 5368709000, 120},
    };
    for (const auto& c : ranges) {
        const ByteRange range = ParseByteRange(c.header, c.size);
        EXPECT_EQ(range.kind, c.kind) << c.header;
        if (range.kind == ByteRange::Kind::kPart) {
            EXPECT_EQ(range.first, c.first) << c.header;
            EXPECT_EQ(range.length, c.length) << c.header;
        }
    }
    // The quote, CR and LF become three underscores, the percent sign and the backslash two more.
    // A CR LF let through would end the header line and let a file name add headers of its own.
    EXPECT_EQ(ContentDisposition("attachment", "a\"\r\nb;c%\\.txt"),
              "attachment; filename=\"a___b;c__.txt\"; filename*=UTF-8''a%22%0D%0Ab%3Bc%25%5C.txt");
    // Types that a browser may run as a page or script count as active. The upper-case endings
    // here and below show that case does not matter, and a name without an ending is treated as
    // active too.
    for (const char* active : {"page.HTML", "x.svg", "x.xhtml", "x.xml", "noextension", "a.js"}) {
        EXPECT_TRUE(ActiveContentType(ContentTypeOf(active))) << active;
    }
    for (const char* shown : {"a.pdf", "b.JPG", "c.txt", "d.mp4"}) {
        EXPECT_FALSE(ActiveContentType(ContentTypeOf(shown))) << shown;
    }
}

}  // namespace
}  // namespace tovak
