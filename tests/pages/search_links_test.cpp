// File links and UNC paths of result rows; the JSON API's parameters and
// output.
#include <gtest/gtest.h>

#include <string>

#include "http/request_parser.h"
#include "pages/search_api.h"
#include "pages/search_links.h"

namespace tovak {
namespace {

TEST(FileLinkTest, PathsArePercentEncoded) {
    struct Case {
        const char* folder;
        const char* name;
        const char* url;
    } cases[] = {
        {"docs\\2009", "annual report.xlsx", "file:///\\\\PC-1\\docs\\2009\\annual%20report.xlsx"},
        {"a#b", "50%?.txt", "file:///\\\\PC-1\\a%23b\\50%25%3F.txt"},
        {"Müller", "Отчёт.doc", "file:///\\\\PC-1\\M%C3%BCller\\%D0%9E%D1%82%D1%87%D1%91%D1%82.doc"},
        {"x", "\"><script>", "file:///\\\\PC-1\\x\\%22%3E%3Cscript%3E"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileUrl("PC-1", c.folder, c.name), c.url);
    EXPECT_EQ(FileUrl("PC 1", "docs"), "file:///\\\\PC%201\\docs");
    EXPECT_EQ(UncPath("PC-1", "docs\\a b", "c.txt"), "\\\\PC-1\\docs\\a b\\c.txt");
    const std::string long_name(600, 'n');
    EXPECT_EQ(FileUrl("S", "f", long_name).size(), std::string("file:///\\\\S\\f\\").size() + 600);
}

TEST(FileLinkTest, LinkTextIsEscaped) {
    EXPECT_EQ(MakeFileLink("S", "a&b", "<img src=x onerror=alert(1)>"),
              "<a href=\"file:///\\\\S\\a%26b\\%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E\">"
              "&lt;img src=x onerror=alert(1)&gt;</a>");
    EXPECT_EQ(MakeFileLink("S", "it's"), "<a href=\"file:///\\\\S\\it%27s\">it&#39;s</a>");
}

ApiSearchRequest Parse(std::string_view query, bool* ok, std::string* error) {
    ParameterStore store;
    store.ParseQuery(query, false);
    ApiSearchRequest request;
    *ok = ParseApiSearch(store, &request, error);
    return request;
}

TEST(ApiSearchTest, Parameters) {
    bool ok = false;
    std::string error;
    ApiSearchRequest request = Parse("", &ok, &error);
    EXPECT_TRUE(ok);
    EXPECT_EQ(request.mask, "*.*");
    EXPECT_TRUE(request.files);
    EXPECT_TRUE(request.folders);
    EXPECT_EQ(request.sort_column, 2);
    EXPECT_EQ(request.per_page, 50);

    request = Parse("q=annual+report&files=1&folders=0&station=pc-7&sort=modified&desc=1&page=3&per_page=20",
                    &ok, &error);
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(request.mask, "annual report");
    EXPECT_FALSE(request.folders);
    EXPECT_EQ(request.stations.scope, StationScope::kOne);
    EXPECT_EQ(request.stations.name, "pc-7");
    EXPECT_EQ(request.sort_column, 5);
    EXPECT_TRUE(request.descending);
    EXPECT_EQ(request.page, 3);
    EXPECT_EQ(request.per_page, 20);

    for (const char* bad : {"sort=colour", "page=-1", "page=x", "per_page=0", "per_page=1001",
                            "files=yes", "desc=2", "q=a&q=b", "limit=5", "page=99999999999"}) {
        Parse(bad, &ok, &error);
        EXPECT_FALSE(ok) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(ApiSearchTest, JsonOutput) {
    SearchRow file{"PC-1", "docs", "a \"b\"\\<c>.txt", 12, 0, 0, 0, ""};
    file.created = 128789568000000000LL;  // 2009-02-13 00:00:00 UTC
    file.modified = file.created + 10000000LL * 3661;
    SearchRow folder{"PC-1", "docs\\old", ".", 0, 0, 0, 0, ""};
    EXPECT_EQ(ApiSearchJson(7, 1, {file, folder}),
              "{\"count\":7,\"page\":1,\"items\":["
              "{\"station\":\"PC-1\",\"folder\":\"docs\",\"name\":\"a \\\"b\\\"\\\\\\u003cc\\u003e.txt\","
              "\"size\":12,\"created\":\"2009-02-13T00:00:00Z\",\"modified\":\"2009-02-13T01:01:01Z\","
              "\"scanned\":null,\"path\":\"\\\\\\\\PC-1\\\\docs\\\\a \\\"b\\\"\\\\\\u003cc\\u003e.txt\"},"
              "{\"station\":\"PC-1\",\"folder\":\"docs\\\\old\",\"name\":\".\",\"size\":0,"
              "\"created\":null,\"modified\":null,\"scanned\":null,\"path\":\"\\\\\\\\PC-1\\\\docs\\\\old\"}]}");
    EXPECT_EQ(JsonString("Müller\x01\xff"), "\"Müller\\u0001\\ufffd\"");
    EXPECT_EQ(ApiErrorJson("bad"), "{\"error\":\"bad\"}");
}

}  // namespace
}  // namespace tovak
