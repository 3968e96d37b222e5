// The search pages as the server builds them: the form and its defaults,
// refilled values and escaping, the count memo on the page, sorting, the
// paging bar's thresholds, the truncated page without a database, and the
// JSON API with its errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database/file_database.h"
#include "http/api_document.h"
#include "http/login.h"
#include "http/network_sign_in.h"
#include "pages/open_page.h"
#include "pages/page_escaping.h"
#include "pages/search_api.h"
#include "pages/search_html.h"
#include "scanning/folder_network.h"
#include "platform/text.h"
#include "scanning/station_settings.h"
#include "search/search_memo.h"
#include "search/search_statistics.h"
#include "tests/pages/page_test_support.h"

namespace tovak {
namespace {

struct Item {
    std::string station;
    std::string folder;
    std::string name;
};

class SearchPageTest : public ::testing::Test, public testing::PageFixture {
protected:
    // `renew`: the count memo is renewed after the commit, as the scan does.
    void BuildDatabase(const std::vector<Item>& items, bool renew = true) {
        const std::string folder = (std::filesystem::path(folder_.path()) / "DB Files").string();
        std::filesystem::create_directories(folder);
        FileDatabase database(folder);
        ASSERT_TRUE(database.OpenForRebuildWithCacheNodes(16));
        int64_t time = 128789568000000000LL;  // 13.02.2009
        for (const Item& entry : items) {
            FileItem item;
            SetText(item.station, entry.station);
            SetText(item.folder, entry.folder);
            SetText(item.name, entry.name);
            item.size = 2048;
            item.creationTime = item.lastWriteTime = item.scanTime = time;
            ASSERT_TRUE(database.AddItem(item));
        }
        ASSERT_TRUE(database.CommitRebuild());
        if (renew) RenewCountMemo({});
    }
    void BuildNumbered(int files, bool renew = true) {
        std::vector<Item> items;
        for (int i = 0; i < files; ++i) items.push_back({"PC1", "share", "file" + std::to_string(1000 + i) + ".txt"});
        BuildDatabase(items, renew);
    }
    std::string Search(const std::string& body) { return Build(PageKind::kSearch, Post("/search.html", body)); }
    static int Rows(const std::string& html) {
        int rows = 0;
        for (size_t at = html.find("<tr class=\"row\">"); at != std::string::npos;
             at = html.find("<tr class=\"row\">", at + 1)) {
            ++rows;
        }
        return rows;
    }
    static bool Has(const std::string& html, const std::string& text) { return html.find(text) != std::string::npos; }
};

TEST_F(SearchPageTest, StartPageOffersTheFormWithEscapedStations) {
    state_.main_profile.WriteString("PC1", "dirs", "all");
    state_.main_profile.WriteString("\"><SCRIPT>ALERT(1)</SCRIPT>", "dirs", "all");
    state_.main_profile.WriteString("OFF", "dirs", "none");
    const std::string html = Build(PageKind::kIndex, Get("/"));
    EXPECT_TRUE(Has(html, "<title>Welcome to TOVAK</title>"));
    EXPECT_TRUE(Has(html, "<option value=\"~@\" selected>&nbsp;all&nbsp;scanned&nbsp;stations"));
    EXPECT_TRUE(Has(html, "<option value=\"~#\">&nbsp;all&nbsp;availible&nbsp;for&nbsp;now&nbsp;stations"));
    // No scan yet: the page says so, and every station is marked.
    EXPECT_TRUE(Has(html, "The file database is not ready"));
    EXPECT_TRUE(Has(html, "<option value=\"PC1\">&nbsp;PC1&nbsp;&nbsp;(no&nbsp;records&nbsp;yet)&nbsp;</option>"));
    EXPECT_FALSE(Has(html, "OFF"));
    EXPECT_FALSE(Has(html, "<SCRIPT>"));
    EXPECT_TRUE(Has(html, "&quot;&gt;&lt;SCRIPT&gt;"));
    EXPECT_TRUE(Has(html, "name=\"is_files\" value=\"1\" checked"));
    EXPECT_TRUE(Has(html, "name=\"is_filesfolders\" value=\"1\">"));
    EXPECT_TRUE(Has(html, "href=\"/opensearch.xml\""));
    EXPECT_TRUE(Has(html, "</html>"));
}

TEST_F(SearchPageTest, MaskIsRefilledAsTypedAndNamesAreEscaped) {
    BuildDatabase({{"PC1", "docs", "annual report.xlsx"},
                   {"PC1", "docs", "\"><img src=x onerror=alert(1)>.txt"},
                   {"pc2", "it's", "x.txt"}});
    std::string html = Search("mask=annual+report&is_files=1&is_folders=1&stations=~@");
    EXPECT_TRUE(Has(html, "<title>annual report - TOVAK - Search results</title>"));
    EXPECT_TRUE(Has(html, "name=\"mask\" id=\"s_f_mask\" size=\"50\" value=\"annual report\""));
    EXPECT_TRUE(Has(html, "<input type=\"hidden\" name=\"mask\" value=\"annual report\">"));
    EXPECT_TRUE(Has(html, "Search&nbsp;results:&nbsp;1</b>&nbsp;entries&nbsp;found;"));
    EXPECT_TRUE(Has(html, "data-path=\"\\\\PC1\\docs\\annual report.xlsx\""));

    html = Search("mask=%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E&is_files=1");
    EXPECT_FALSE(Has(html, "<script>alert"));
    EXPECT_TRUE(Has(html, "value=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\""));

    html = Search("mask=onerror&is_files=1");
    EXPECT_FALSE(Has(html, "<img src=x"));
    EXPECT_TRUE(Has(html, "&quot;&gt;&lt;img src=x <mark class=\"hit\">onerror</mark>=alert(1)&gt;.txt</a>"));

    html = Search("mask=x.txt&is_files=1&stations=PC2");
    EXPECT_TRUE(Has(html, "Search&nbsp;results:&nbsp;1</b>"));
    EXPECT_TRUE(Has(html, "<option value=\"~@\">"));
    EXPECT_TRUE(Has(html, "<td class=\"station\" data-label=\"Computer\">pc2</td>"));
    EXPECT_TRUE(Has(html, "it&#39;s"));
}

TEST_F(SearchPageTest, DefaultsAndAbsentMask) {
    BuildNumbered(3);
    const std::string html = Search("");
    // Nothing wanted: neither files nor folders were posted.
    EXPECT_TRUE(Has(html, "Search&nbsp;results:&nbsp;0</b>"));
    EXPECT_TRUE(Has(html, "value=\"*.*\""));
    EXPECT_TRUE(Has(html, "<input type=\"hidden\" name=\"file_count\" value=\"0\">"));
    const std::string all = Search("is_files=1&is_folders=1");
    EXPECT_TRUE(Has(all, "Search&nbsp;results:&nbsp;3</b>"));
    EXPECT_TRUE(Has(all, "</html>"));
}

TEST_F(SearchPageTest, PagingBarFromFiftyEntries) {
    struct Case {
        int files;
        const char* page_num;
        int rows;
        bool bar;
        const char* text;
    } cases[] = {
        {49, "0", 49, false, ""},
        {50, "0", 50, true, "Page <b>1</b> from <b>1</b>"},
        {51, "0", 50, true, "return goto_page(1);\">2</a>"},
        {120, "1", 50, true, "Page <b>2</b> from <b>3</b>"},
        {120, "2", 20, true, "Page <b>3</b> from <b>3</b>"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(std::filesystem::path(folder_.path()) / "DB Files");
        std::filesystem::remove(std::filesystem::path(folder_.path()) / "SearchRes.ini");
        BuildNumbered(c.files);
        const std::string html = Search(std::string("mask=file&is_files=1&sort_column=2&page_num=") + c.page_num);
        EXPECT_EQ(Rows(html), c.rows) << c.files;
        EXPECT_EQ(Has(html, "Page <b>"), c.bar) << c.files;
        EXPECT_TRUE(Has(html, c.text)) << c.files;
        if (c.files == 50) {
            EXPECT_FALSE(Has(html, "return goto_page(")) << "no links on one page";
        }
    }
    // Page 2 of 120 lists entries 51 to 100.
    const std::string html = Search("mask=file&is_files=1&sort_column=2&page_num=1&file_count=120");
    EXPECT_TRUE(Has(html, "file1050.txt"));
    EXPECT_TRUE(Has(html, "file1099.txt"));
    EXPECT_FALSE(Has(html, "file1049.txt"));
    EXPECT_FALSE(Has(html, "file1100.txt"));
}

TEST_F(SearchPageTest, SortHeadingTogglesTheArrow) {
    BuildNumbered(3);
    const auto arrow_of = [&](const std::string& body) {
        const std::string html = Search("mask=file&is_files=1&" + body);
        // The heading after the one arrow: its column, and which arrow.
        const size_t at = html.find("class=\"arrow\"><a href=\"");
        if (at == std::string::npos) return std::string("none");
        const size_t call = html.find("set_sort(", at);
        const size_t down = html.rfind("arrowdown.gif", at);
        const size_t up = html.rfind("arrowup.gif", at);
        const bool is_down = down != std::string::npos && (up == std::string::npos || down > up);
        return std::string(is_down ? "down" : "up") + html[call + 9];
    };
    EXPECT_EQ(arrow_of("sort_column=3"), "down3");
    EXPECT_EQ(arrow_of("sort_column=3&old_sort_column=3&p_sort=1&direction=0"), "up3");
    EXPECT_EQ(arrow_of("sort_column=3&old_sort_column=3&p_sort=1&direction=1"), "down3");
    EXPECT_EQ(arrow_of("sort_column=4&old_sort_column=3&p_sort=1&direction=1"), "down4");
    EXPECT_EQ(arrow_of("sort_column=4&old_sort_column=4&p_sort=0&direction=1"), "up4");
    const std::string descending = Search("mask=file&is_files=1&sort_column=2&direction=1");
    EXPECT_LT(descending.find("file1002.txt"), descending.find("file1000.txt"));
    EXPECT_TRUE(Has(descending, "<input type=\"hidden\" name=\"direction\" value=\"1\">"));
}

TEST_F(SearchPageTest, ACountOfTheDatabaseBeforeACommitIsNeitherShownNorStoredUntilTheMemoIsRenewed) {
    const auto count_of = [&](const std::string& body) {
        const std::string html = Search(body);
        const size_t at = html.find("Search&nbsp;results:&nbsp;");
        return at == std::string::npos ? std::string("none") : html.substr(at + 26, html.find('<', at) - at - 26);
    };
    BuildNumbered(5);
    EXPECT_EQ(count_of("mask=file&is_files=1&is_folders=1"), "5");
    EXPECT_EQ(count_of("mask=*.*&is_files=1"), "5");  // counted: the fixture wrote no scan totals
    Configure("totalnumberofscanedfiles", "5");
    // The next database goes live; the scan has not yet renewed the memo.
    BuildNumbered(8, false);
    EXPECT_EQ(count_of("mask=file&is_files=1&is_folders=1"), "8");
    EXPECT_EQ(count_of("mask=*.*&is_files=1"), "8");
    EXPECT_EQ(state_.stats_profile.GetInt("#~GENERAL~#*FILE*;", "totalnumberofscaneditems", -1), 5);
    // Renewed (the scan drops the counts and writes its totals): stored again.
    RenewCountMemo([&] {
        state_.stats_profile.WriteString("#~GENERAL~#*FILE*;", "totalnumberofscaneditems", "");
        Configure("totalnumberofscanedfiles", "8");
    });
    EXPECT_EQ(count_of("mask=file&is_files=1&is_folders=1"), "8");
    EXPECT_EQ(state_.stats_profile.GetInt("#~GENERAL~#*FILE*;", "totalnumberofscaneditems", -1), 8);
    EXPECT_EQ(count_of("mask=*.*&is_files=1"), "8");
}

TEST_F(SearchPageTest, CountMemoOnThePage) {
    BuildNumbered(5);
    Search("mask=file&is_files=1&is_folders=1");
    EXPECT_EQ(state_.stats_profile.GetInt("#~GENERAL~#*FILE*;", "totalnumberofscaneditems", -1), 5);
    // A station named like the all-stations section neither reads nor
    // spoils the all-stations count.
    const std::string general = Search("mask=file&is_files=1&is_folders=1&stations=GENERAL");
    EXPECT_TRUE(Has(general, "Search&nbsp;results:&nbsp;0</b>"));
    EXPECT_EQ(state_.stats_profile.GetInt("#~GENERAL~#*FILE*;", "totalnumberofscaneditems", -1), 5);
    // The memo answers the next first page.
    state_.stats_profile.WriteString("#~GENERAL~#*FILE*;", "totalnumberofscaneditems", "77");
    EXPECT_TRUE(Has(Search("mask=file&is_files=1&is_folders=1"), "Search&nbsp;results:&nbsp;77</b>"));
    // "*.*" with files only reads the scan's total.
    Configure("totalnumberofscanedfiles", "1234");
    EXPECT_TRUE(Has(Search("mask=*.*&is_files=1"), "Search&nbsp;results:&nbsp;1234</b>"));
    // Three lookups: the search of "GENERAL" asked no memo. The counters
    // reach the file in the background.
    SearchStatistics::FlushAll();
    EXPECT_EQ(state_.stats_profile.GetInt("#~GENERAL~#", "statistic", 0), 3);
}

TEST_F(SearchPageTest, FolderOnlyRowsAreFolderRows) {
    BuildDatabase({{"PC1", "docs", "a report.txt"}, {"PC1", "docs", "b report.txt"}, {"PC1", "old", "c report.txt"}});
    const std::string html = Search("mask=report&is_files=1&is_filesfolders=1");
    EXPECT_EQ(Rows(html), 2);
    EXPECT_FALSE(Has(html, "set_sort(2)"));  // no file columns
    EXPECT_TRUE(Has(html, "<input type=\"hidden\" name=\"is_filesfolders\" value=\"1\">"));
    EXPECT_TRUE(Has(html, "data-path=\"\\\\PC1\\docs\""));
}

TEST_F(SearchPageTest, WithoutDatabaseThePageSaysSoAndEnds) {
    const std::string html = Search("mask=x&is_files=1");
    EXPECT_TRUE(Has(html, "<form method=\"POST\" action=\"search.html\" name=\"f\">"));
    EXPECT_FALSE(Has(html, "Search&nbsp;results"));
    EXPECT_TRUE(Has(html, "The file database is not ready"));
    EXPECT_TRUE(Has(html, "</html>"));
    EXPECT_EQ(FileDatabase::ActiveReaders(), 0);
}

TEST_F(SearchPageTest, NothingFoundSaysWhatToTry) {
    BuildDatabase({{"PC1", "docs", "a.txt"}});
    state_.main_profile.WriteString("PC1", "dirs", "all");
    state_.main_profile.WriteString("PC9", "dirs", "all");
    // Zero results: the mask, the language in a line, the help.
    std::string html = Search("mask=zzz&is_files=1&is_folders=1");
    EXPECT_TRUE(Has(html, "Search&nbsp;results:&nbsp;0</b>"));
    EXPECT_TRUE(Has(html, "No file or folder matches <code>zzz</code>"));
    EXPECT_TRUE(Has(html, "f_help.html#search"));
    // A station with records is plain in the list, one without is marked.
    EXPECT_TRUE(Has(html, "<option value=\"PC1\">&nbsp;PC1&nbsp;&nbsp;</option>"));
    EXPECT_TRUE(Has(html, "&nbsp;PC9&nbsp;&nbsp;(no&nbsp;records&nbsp;yet)"));
    html = Search("mask=a&is_files=1&stations=PC9");
    EXPECT_TRUE(Has(html, "The station <b>PC9</b> has no records yet"));
    // Both boxes unticked.
    html = Search("mask=a");
    EXPECT_TRUE(Has(html, "neither Files nor Folders is ticked"));
    EXPECT_FALSE(Has(html, "No file or folder matches"));
    // A found entry gets no message.
    EXPECT_FALSE(Has(Search("mask=a&is_files=1"), "class=\"message"));
}

TEST_F(SearchPageTest, NothingFoundNamesTheFoldersTheLastScanCouldNotRead) {
    BuildDatabase({{"PC1", "docs", "a.txt"}});
    // Records of the last scan: share~#items~#start~#elapsed~#status.
    state_.main_profile.WriteString("PC1", "scan_data",
                                    "Private~#0~#1.01.2025~#0:00~#Access is denied. (0x0005)~@"
                                    "docs~#1~#1.01.2025~#0:00~#complete successfully");
    state_.main_profile.WriteString("PC1", "dirs", "all");
    const std::string html = Search("mask=zzz&is_files=1");
    EXPECT_TRUE(Has(html, "<li>\\\\PC1\\Private: Access is denied. (0x0005)</li>"));
    EXPECT_FALSE(Has(html, "\\\\PC1\\docs:"));
}

TEST_F(SearchPageTest, TheAddressGivesTheSamePageAsTheForm) {
    BuildNumbered(120);
    const std::string posted = Search("mask=file&is_files=1&is_folders=1&sort_column=2&direction=1&page_num=1");
    const std::string addressed = Build(PageKind::kSearch, Get("/search?q=file&sort=name&desc=1&page=2"));
    const auto rows = [](const std::string& html) {
        std::vector<std::string> names;
        for (size_t at = html.find("data-path=\""); at != std::string::npos; at = html.find("data-path=\"", at + 1)) {
            names.push_back(html.substr(at, html.find('"', at + 11) - at));
        }
        return names;
    };
    EXPECT_EQ(rows(posted).size(), 50u);
    EXPECT_EQ(rows(posted), rows(addressed));
    EXPECT_TRUE(Has(addressed, "<title>file - TOVAK - Search results</title>"));
    // Each page names its own address, its headings and page links theirs.
    for (const std::string& html : {posted, addressed}) {
        EXPECT_TRUE(Has(html, "<a id=\"address\" class=\"address\" href=\"/search?q=file&amp;sort=name&amp;desc=1&amp;page=2\">"));
        EXPECT_TRUE(Has(html, "href=\"/search?q=file&amp;sort=name&amp;page=2\" OnClick=\"return set_sort(2);"));
        EXPECT_TRUE(Has(html, "href=\"/search?q=file&amp;sort=size&amp;page=2\" OnClick=\"return set_sort(3);"));
        EXPECT_TRUE(Has(html, "href=\"/search?q=file&amp;sort=name&amp;desc=1&amp;page=3\" OnClick=\"return goto_page(2);"));
    }
    // The defaults, other selectors and hostile masks make the round trip.
    const std::string odd = Build(PageKind::kSearch, Get("/search?q=%22%3C%26&files=0&station=~%23&sort=bogus&page=-4"));
    EXPECT_TRUE(Has(odd, "href=\"/search?q=%22%3C%26&amp;files=0&amp;station=~%23\""));
    EXPECT_TRUE(Has(odd, "name=\"is_files\" value=\"1\">"));  // not checked
}

std::string ApiBody(const ApiDocument& document) { return testing::PageFixture::BodyText(document); }

// A private share's items are found by the signed-in administrator only:
// the page, its count and the API leave them out for everyone else, and the
// count memo the administrator's search stored is neither read nor written
// by the others.
TEST_F(SearchPageTest, PrivateSharesAreFoundByTheSignedInAdministratorOnly) {
    BuildDatabase({{"ACCOUNTING", "books", "."}, {"ACCOUNTING", "books", "report 2026.xlsx"},
                   {"ACCOUNTING", "public", "report public.txt"}, {"PC1", "books", "report pc1.txt"}});
    ASSERT_TRUE(state_.main_profile.WriteString("ACCOUNTING", "private_shares", "Books, payroll"));
    Configure("user", "admin");
    Configure("password", "Secret");
    const auto api = [&](const std::string& query) {
        ApiPageDocument document(Get(query), ApiKind::kSearch);
        document.SetSession(session_);
        document.SetServiceState(&state_);
        document.BuildBody();
        return ApiBody(document);
    };
    const char* const form = "mask=report&is_files=1&is_folders=1";
    const auto expect_trimmed = [&] {
        const std::string html = Search(form);
        EXPECT_TRUE(Has(html, "Search&nbsp;results:&nbsp;2</b>"));
        EXPECT_EQ(Rows(html), 2);
        EXPECT_FALSE(Has(html, "report 2026.xlsx"));
        const std::string json = api("/api/search?q=report");
        EXPECT_EQ(json.substr(0, 11), "{\"count\":2,");
        EXPECT_FALSE(Has(json, "2026"));
        EXPECT_TRUE(Has(json, "report public.txt"));
        EXPECT_TRUE(Has(api("/api/search?q=report&station=accounting"), "{\"count\":1,"));
    };
    // Signed out, before any memo: nothing is stored for the trimmed count.
    expect_trimmed();
    EXPECT_EQ(state_.stats_profile.GetInt("#~GENERAL~#*REPORT*;", "totalnumberofscaneditems", -1), -1);
    // The administrator finds all three and warms the memo.
    ASSERT_EQ(LogIn(session_.get(), state_.main_profile, "admin", "Secret", "127.0.0.1").outcome,
              LogInResult::Outcome::kLoggedIn);
    const std::string all = Search(form);
    EXPECT_TRUE(Has(all, "Search&nbsp;results:&nbsp;3</b>"));
    EXPECT_TRUE(Has(all, "report 2026.xlsx"));
    EXPECT_TRUE(Has(api("/api/search?q=report"), "{\"count\":3,"));
    EXPECT_EQ(state_.stats_profile.GetInt("#~GENERAL~#*REPORT*;", "totalnumberofscaneditems", -1), 3);
    // Signed out again: the warmed memo does not leak its count.
    EndSession(*session_);
    std::string id;
    session_ = sessions_.FindOrCreate(&id).session;
    expect_trimmed();
    // Nor does the count the administrator's result page carried to its
    // next pages.
    EXPECT_TRUE(Has(Search(std::string(form) + "&file_count=3&page_num=0"), "Search&nbsp;results:&nbsp;2</b>"));
}

// A person signed in with a network account finds the private shares that
// account may open, on the page, in its count and in the API; a count
// warmed by one who sees everything does not reach the next.
TEST_F(SearchPageTest, SignedInPeopleFindThePrivateSharesTheirAccountOpens) {
    BuildDatabase({{"ACCOUNTING", "books", "report books.txt"}, {"ACCOUNTING", "payroll", "report payroll.txt"},
                   {"ACCOUNTING", "public", "report public.txt"}, {"PC1", "books", "report pc1.txt"}});
    const std::filesystem::path station = std::filesystem::path(folder_.path()) / "lan/OFFICE/ACCOUNTING";
    for (const char* share : {"books", "payroll", "public"}) std::filesystem::create_directories(station / share);
    std::ofstream(station / ".tovak-users.books") << "alice:wonder\nbob:builder\n";
    std::ofstream(station / ".tovak-users.payroll") << "alice:wonder\n";
    state_.network = std::make_unique<FolderNetwork>((std::filesystem::path(folder_.path()) / "lan").string());
    ASSERT_TRUE(state_.main_profile.WriteString("ACCOUNTING", "private_shares", "books,payroll"));
    const auto count = [&](const std::string& query) {
        ApiPageDocument document(Get(query), ApiKind::kSearch);
        document.SetSession(session_);
        document.SetServiceState(&state_);
        document.BuildBody();
        const std::string json = ApiBody(document);
        return json.substr(0, json.find(','));
    };
    const auto sign_in = [&](const char* name, const char* password) {
        std::string id;
        session_ = sessions_.FindOrCreate(&id).session;
        ASSERT_EQ(SignIn(session_.get(), state_, name, password, "127.0.0.1").outcome,
                  SignInResult::Outcome::kSignedIn);
    };
    const char* const form = "mask=report&is_files=1&is_folders=1";
    struct Person {
        const char* name;
        const char* password;
        int count;
        std::vector<const char*> seen, unseen;
    };
    const Person people[] = {
        {"alice", "wonder", 4, {"report books.txt", "report payroll.txt"}, {}},
        {"bob", "builder", 3, {"report books.txt"}, {"report payroll.txt"}},
        {nullptr, nullptr, 2, {"report public.txt"}, {"report books.txt", "report payroll.txt"}},
    };
    for (const Person& person : people) {
        const std::string label = person.name != nullptr ? person.name : "signed out";
        if (person.name != nullptr) {
            sign_in(person.name, person.password);
        } else {
            std::string id;
            session_ = sessions_.FindOrCreate(&id).session;
        }
        const std::string html = Search(form);
        EXPECT_TRUE(Has(html, "Search&nbsp;results:&nbsp;" + std::to_string(person.count) + "</b>")) << label;
        EXPECT_EQ(Rows(html), person.count) << label;
        for (const char* name : person.seen) EXPECT_TRUE(Has(html, name)) << label << " " << name;
        for (const char* name : person.unseen) EXPECT_FALSE(Has(html, name)) << label << " " << name;
        EXPECT_EQ(count("/api/search?q=report"), "{\"count\":" + std::to_string(person.count)) << label;
        EXPECT_EQ(count("/api/search?q=report&station=ACCOUNTING"), "{\"count\":" + std::to_string(person.count - 1))
            << label;
    }
    // Alice may open every share: her count, the whole one, warmed the memo
    // the others did not read.
    EXPECT_EQ(state_.stats_profile.GetInt("#~GENERAL~#*REPORT*;", "totalnumberofscaneditems", -1), 4);
}

// "Open" as the person signed in with the network sign-in: the result rows
// and the API offer the item's identifier, the route opens it with that
// account; signed out, neither.
TEST_F(SearchPageTest, SignedInPeopleAreOfferedOpenAndOpenWithTheirOwnAccount) {
    BuildDatabase({{"ACCOUNTING", "books", "ledger.txt"}, {"ACCOUNTING", "payroll", "pay.txt"}});
    const std::filesystem::path station = std::filesystem::path(folder_.path()) / "lan/OFFICE/ACCOUNTING";
    std::filesystem::create_directories(station / "books");
    std::filesystem::create_directories(station / "payroll");
    std::ofstream(station / "books" / "ledger.txt") << "the ledger";
    std::ofstream(station / "payroll" / "pay.txt") << "the pay";
    std::ofstream(station / ".tovak-users.books") << "alice:wonder\nbob:builder\n";
    std::ofstream(station / ".tovak-users.payroll") << "alice:wonder\n";
    const std::string lan = (std::filesystem::path(folder_.path()) / "lan").string();
    state_.network = std::make_unique<FolderNetwork>(lan);
    state_.share_reader = std::make_unique<FolderNetwork>(lan);
    ASSERT_TRUE(state_.main_profile.WriteString("ACCOUNTING", "private_shares", "books"));

    const auto open = [&](const std::string& id, std::string* body) {
        OpenDocument document(Get("/open?item=" + id));
        document.SetSession(session_);
        document.SetServiceState(&state_);
        document.BuildBody();
        body->clear();
        if (document.StreamsBody()) {
            EXPECT_TRUE(document.StreamBody([&](const void* data, size_t size) {
                body->append(static_cast<const char*>(data), size);
                return true;
            }));
        }
        return document.Status();
    };
    const auto api_id = [&](const std::string& name) {
        ApiPageDocument document(Get("/api/search?q=" + name), ApiKind::kSearch);
        document.SetSession(session_);
        document.SetServiceState(&state_);
        document.BuildBody();
        const std::string json = ApiBody(document);
        const size_t at = json.find("\"id\":\"");
        return at == std::string::npos ? std::string() : json.substr(at + 6, json.find('"', at + 6) - at - 6);
    };

    // Signed out: the public share's item is found, with no Open; the
    // identifier alone opens nothing.
    std::string body;
    const std::string pay = api_id("pay.txt");
    ASSERT_FALSE(pay.empty());
    EXPECT_FALSE(Has(Search("mask=pay.txt&is_files=1"), "/open?item="));
    EXPECT_EQ(open(pay, &body), 403);

    // Bob: offered Open for what he finds; the server lets him have the
    // ledger but not the pay.
    ASSERT_EQ(SignIn(session_.get(), state_, "bob", "builder", "127.0.0.1").outcome, SignInResult::Outcome::kSignedIn);
    const std::string ledger = api_id("ledger.txt");
    ASSERT_FALSE(ledger.empty());
    const std::string html = Search("mask=ledger.txt&is_files=1");
    EXPECT_TRUE(Has(html, "<a class=\"open\" href=\"/open?item=" + ledger + "\" aria-label=\"Open ledger.txt\">Open</a>"))
        << html;
    EXPECT_EQ(open(ledger, &body), 200);
    EXPECT_EQ(body, "the ledger");
    // Folder-only rows stand for the folders of found files: no item of
    // their own to open.
    const std::string folders_only = Search("mask=ledger.txt&is_files=1&is_filesfolders=1");
    EXPECT_EQ(Rows(folders_only), 1);
    EXPECT_FALSE(Has(folders_only, "/open?item="));
    EXPECT_EQ(open(pay, &body), 403);

    // Signed out again: nothing opens.
    SignOut(session_.get(), "127.0.0.1");
    EXPECT_EQ(open(ledger, &body), 403);
}

TEST_F(SearchPageTest, JsonApiAndOpenSearch) {
    BuildNumbered(7);
    const auto call = [&](const std::string& query, ApiKind kind = ApiKind::kSearch) {
        auto document = std::make_unique<ApiPageDocument>(Get(query), kind);
        document->SetServiceState(&state_);
        document->BuildBody();
        return document;
    };
    auto ok = call("/api/search?q=file&sort=name&desc=1&per_page=2&page=1");
    EXPECT_EQ(ok->Status(), 200);
    const std::string body = ApiBody(*ok);
    EXPECT_EQ(body.substr(0, 24), "{\"count\":7,\"page\":1,\"ite");
    EXPECT_LT(body.find("file1004.txt"), body.find("file1003.txt"));
    EXPECT_FALSE(Has(body, "file1005.txt"));
    EXPECT_TRUE(Has(ok->WriteHeader("", false), "Content-Type: application/json; charset=UTF-8"));

    // A POST honours the parameters of its address.
    auto posted = std::make_unique<ApiPageDocument>(Post("/api/search?q=file1003", ""), ApiKind::kSearch);
    posted->SetServiceState(&state_);
    posted->BuildBody();
    EXPECT_EQ(posted->Status(), 200);
    EXPECT_EQ(ApiBody(*posted).substr(0, 11), "{\"count\":1,");
    auto twice = std::make_unique<ApiPageDocument>(Post("/api/search?q=file1003", "q=file"), ApiKind::kSearch);
    twice->SetServiceState(&state_);
    twice->BuildBody();
    EXPECT_EQ(twice->Status(), 400);

    auto bad = call("/api/search?q=file&sort=colour");
    EXPECT_EQ(bad->Status(), 400);
    EXPECT_TRUE(Has(bad->WriteHeader("", false), "HTTP/1.1 400 Bad Request"));
    EXPECT_EQ(ApiBody(*bad).substr(0, 9), "{\"error\":");

    auto open = call("/opensearch.xml", ApiKind::kOpenSearch);
    const std::string xml = ApiBody(*open);
    EXPECT_TRUE(Has(xml, "template=\"http://tovak:2000/search.html?mask={searchTerms}"));
    EXPECT_TRUE(Has(open->WriteHeader("", false), "application/opensearchdescription+xml"));
}

}  // namespace
}  // namespace tovak

namespace tovak {
namespace {

TEST(HighlightedNameTest, MarksWhatTheNameWordsLookForAndEscapesAsBefore) {
    const struct {
        const char* mask;
        const char* name;
        const char* html;
    } cases[] = {
        {"report", "Annual REPORT 2023.pdf", "Annual <mark class=\"hit\">REPORT</mark> 2023.pdf"},
        {"*.pdf", "x.pdf.gz", "x<mark class=\"hit\">.pdf</mark>.gz"},
        {"DSC_????.NEF", "XDSC_1234.NEF.xmp", "X<mark class=\"hit\">DSC_</mark>1234<mark class=\"hit\">.NEF</mark>.xmp"},
        {"a ~b", "<a&b>", "&lt;<mark class=\"hit\">a</mark>&amp;b&gt;"},
        {"\\\\PC1 \\docs\\", "docs.txt", "docs.txt"},
        {"caf\xc3\xa9", "CAF\xc3\x89 au lait", "<mark class=\"hit\">CAF\xc3\x89</mark> au lait"},
        {"\"it's\"", "it's here", "<mark class=\"hit\">it&#39;s</mark> here"},
        {"*.*", "x.txt", "x.txt"},
    };
    for (const auto& c : cases) {
        SearchQuery query;
        query.Compile(platform::Utf8ToWide(c.mask));
        EXPECT_EQ(HighlightedName(c.name, query), c.html) << c.mask;
    }
}

}  // namespace
}  // namespace tovak

namespace tovak {
namespace {

class SearchFilterPageTest : public ::testing::Test, public testing::PageFixture {
protected:
    void SetUp() override {
        const std::string folder = (std::filesystem::path(folder_.path()) / "DB Files").string();
        std::filesystem::create_directories(folder);
        FileDatabase database(folder);
        ASSERT_TRUE(database.OpenForRebuildWithCacheNodes(16));
        const struct {
            const char* name;
            int64_t size;
        } files[] = {{"file1.txt", 2048}, {"file2.pdf", 3 << 20}, {"file3.jpg", 100}, {".", 0}};
        for (const auto& file : files) {
            FileItem item;
            SetText(item.station, "PC1");
            SetText(item.folder, "share\\files");
            SetText(item.name, file.name);
            item.size = file.size;
            item.creationTime = item.lastWriteTime = item.scanTime = 128789568000000000LL;  // 13.02.2009
            ASSERT_TRUE(database.AddItem(item));
        }
        ASSERT_TRUE(database.CommitRebuild());
    }
    std::string Found(const std::string& html) {
        const size_t at = html.find("Search&nbsp;results:&nbsp;");
        return at == std::string::npos ? "none" : html.substr(at + 26, html.find('<', at + 26) - at - 26);
    }
    std::string Page(const std::string& body) { return Build(PageKind::kSearch, Post("/search.html", body)); }
    static bool Has(const std::string& html, const std::string& text) { return html.find(text) != std::string::npos; }
};

TEST_F(SearchFilterPageTest, ControlsAndWordsFilterThePageTheAddressAndTheApi) {
    const struct {
        const char* body;
        const char* found;
    } cases[] = {
        {"mask=file&is_files=1&is_folders=1", "4"},
        {"mask=file&is_files=1&is_folders=1&size=%3E1kb", "2"},
        {"mask=file&is_files=1&is_folders=1&size=%3E1mb", "1"},
        {"mask=file+size:%3E1mb&is_files=1&is_folders=1", "1"},
        {"mask=file+~size:%3E1mb&is_files=1&is_folders=1", "3"},  // the folder passes a negated size
        {"mask=file&is_files=1&is_folders=1&kind=documents", "2"},
        {"mask=file&is_files=1&is_folders=1&kind=images", "1"},
        {"mask=*.*&is_files=1&is_folders=1&kind=images", "1"},
        {"mask=file1;file3&is_files=1&is_folders=1&size=%3C1kb", "1"},  // the control joins every alternative
        {"mask=file&is_files=1&is_folders=1&modified=2009-02-13", "4"},
        {"mask=file&is_files=1&is_folders=1&modified=%3C2009", "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Found(Page(c.body)), c.found) << c.body;

    // The controls come back filled in, in form f and in the address.
    const std::string html = Page("mask=file&is_files=1&is_folders=1&size=%3E1kb&kind=documents");
    EXPECT_TRUE(Has(html, "name=\"size\" size=\"12\" value=\"&gt;1kb\""));
    EXPECT_TRUE(Has(html, "<option value=\"documents\" selected>documents</option>"));
    EXPECT_TRUE(Has(html, "<input type=\"hidden\" name=\"size\" value=\"&gt;1kb\">"));
    EXPECT_TRUE(Has(html, "href=\"/search?q=file&amp;size=%3E1kb&amp;kind=documents\""));
    EXPECT_EQ(Found(Build(PageKind::kSearch, Get("/search?q=file&size=%3E1kb&kind=documents"))), "2");

    // A word that cannot be read finds nothing and is named.
    const std::string odd = Page("mask=size:big&is_files=1");
    EXPECT_EQ(Found(odd), "0");
    EXPECT_TRUE(Has(odd, "These filter words could not be read, so they find nothing: <code>size:big</code>"));

    const auto api = [&](const std::string& query) {
        auto document = std::make_unique<ApiPageDocument>(Get(query), ApiKind::kSearch);
        document->SetServiceState(&state_);
        document->BuildBody();
        return std::make_pair(document->Status(), testing::PageFixture::BodyText(*document));
    };
    EXPECT_EQ(api("/api/search?q=file&size=%3E1kb").second.substr(0, 11), "{\"count\":2,");
    EXPECT_EQ(api("/api/search?q=file&ext=pdf%7Cjpg").second.substr(0, 11), "{\"count\":2,");
    EXPECT_EQ(api("/api/search?q=file&folders=0&kind=images").second.substr(0, 11), "{\"count\":1,");
    EXPECT_EQ(api("/api/search?q=file&folder_only=1").second.substr(0, 11), "{\"count\":1,");
    EXPECT_EQ(api("/api/search?q=file&kind=films").first, 400);
    const auto unread = api("/api/search?q=size:lots");
    EXPECT_EQ(unread.first, 400);
    EXPECT_EQ(unread.second, "{\"error\":\"filter word not understood: size:lots\"}");
}

}  // namespace
}  // namespace tovak
