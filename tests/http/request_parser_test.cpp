#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "http/escaping.h"
#include "platform/text.h"

namespace tovak {
namespace {

RequestLines Get(const std::string& uri) { return {{"GET " + uri + " HTTP/1.1", "Host: x"}, {}}; }

RequestLines Post(const std::string& method, const std::string& body) {
    return {{method + " /f_general.html HTTP/1.1", "Host: x",
             "Content-Length: " + std::to_string(body.size())},
            body};
}

ParameterStore Parse(const RequestLines& request, bool text_values = false) {
    ParameterStore store;
    ParseParameters(&store, request, text_values);
    return store;
}

std::string Raw(const ParameterStore& store, const std::string& name) {
    std::string value = "<untouched>";
    store.GetRawParam(name, &value, 2048);
    return value;
}

TEST(UrlDecode, DecodesEscapesAndPlusAndStopsAtTheEndOfInput) {
    struct Case {
        const char* input;
        std::string expected;
    } cases[] = {
        {"a%20b+c", "a b c"},
        {"%41%4a%4A", "AJJ"},
        {"%e2%82%AC", "\xE2\x82\xAC"},
        {"100%", "100%"},        // "%" at the end
        {"x%4", "x%4"},          // one character left after "%"
        {"%", "%"},
        {"%zz%2", "%zz%2"},      // not hexadecimal: copied as it stands
        {"%%41", "%A"},
        {"%00x", std::string("\0x", 2)},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UrlDecode(c.input), c.expected) << c.input;
    }
}

TEST(UrlDecode, NeverReadsPastTheInputView) {
    // The view ends inside a longer buffer whose next bytes would complete
    // the escape.
    const char buffer[] = "ab%41";
    EXPECT_EQ(UrlDecode(std::string_view(buffer, 4)), "ab%4");
    EXPECT_EQ(UrlDecode(std::string_view(buffer, 3)), "ab%");
}

TEST(HtmlEscape, EscapesBlankQuoteAndAnglesButNotAmpersand) {
    std::string out;
    EXPECT_EQ(HtmlEscape("a<b", &out), 0u);
    EXPECT_EQ(out, "a&lt;b");
    EXPECT_EQ(HtmlEscape(" & ", &out), 0u);
    EXPECT_EQ(out, "&nbsp;&&nbsp;");
    EXPECT_EQ(HtmlEscape("\"x\">", &out), 0u);
    EXPECT_EQ(out, "&quot;x&quot;&gt;");
}

TEST(HtmlEscape, EmptyInputIsInvalidAndLeavesOutputUntouched) {
    std::string out = "kept";
    EXPECT_EQ(HtmlEscape("", &out), kHresultInvalidArg);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(HtmlEscape("x", nullptr), kHresultInvalidArg);
    EXPECT_EQ(HtmlEscaped(""), "");
}

TEST(WideToAnsi, ConvertsToTheSystemCodePage) {
    std::string out;
    EXPECT_EQ(WideToAnsi(u"Station 7", &out), 0u);
    EXPECT_EQ(out, "Station 7");
}

TEST(SplitRequestLine, GivesThreeWordsEachCutTo1023) {
    RequestWords words = SplitRequestLine("POST  /a?b=c   HTTP/1.0");
    EXPECT_EQ(words.method, "POST");
    EXPECT_EQ(words.uri, "/a?b=c");
    EXPECT_EQ(words.version, "HTTP/1.0");

    std::string long_uri = "/" + std::string(2000, 'u');
    words = SplitRequestLine("GET " + long_uri + " HTTP/1.1");
    EXPECT_EQ(words.uri, long_uri.substr(0, 1023));
    EXPECT_EQ(words.version, "HTTP/1.1");
}

TEST(ParseParameters, GetQueryDecodesValuesAndSkipsPairsWithoutEquals) {
    ParameterStore store = Parse(Get("/index.html?mask=a%20b+c&flag"));
    ASSERT_EQ(store.Entries().size(), 1u);
    EXPECT_EQ(store.Entries()[0].name, "mask");
    EXPECT_EQ(Raw(store, "mask"), "a b c");
    EXPECT_FALSE(store.GetRawParam("flag"));
}

TEST(ParseParameters, MalformedPairsAreSkippedAndEmptyValuesKept) {
    ParameterStore store = Parse(Get("/x?=lost&&a=1&b=&c%5Fd=%3D&a=2&e"));
    ASSERT_EQ(store.Entries().size(), 4u);
    EXPECT_EQ(store.Entries()[0].name, "a");
    EXPECT_EQ(store.Entries()[1].name, "b");
    EXPECT_EQ(store.Entries()[2].name, "c_d");
    EXPECT_EQ(store.Entries()[3].name, "a");
    EXPECT_EQ(Raw(store, "a"), "1");  // the first occurrence counts
    EXPECT_EQ(Raw(store, "b"), "");
    EXPECT_EQ(Raw(store, "c_d"), "=");
    EXPECT_FALSE(store.GetRawParam(""));
}

TEST(ParseParameters, MethodDecidesBetweenQueryAndBody) {
    struct Case {
        RequestLines request;
        const char* expected_x;  // null: no parameter
    } cases[] = {
        {Get("/a?x=query"), "query"},
        {Get("/a"), nullptr},
        {Post("POST", "x=body"), "body"},
        {Post("post", "x=body"), "body"},   // any method but "GET" reads the body
        {Post("get", "x=body"), "body"},
        {{{"get /a?x=query HTTP/1.1", "Host: x"}, {}}, nullptr},
        {{{"POST /a?x=query HTTP/1.1", "Host: x"}, {}}, nullptr},  // no Content-Length
        {{{"POST /a HTTP/1.1", "content-length: 3"}, "x=1"}, "1"},
        {{{"GET /a?x=query HTTP/1.1", "Content-Length: 6"}, "x=body"}, "query"},
    };
    for (const Case& c : cases) {
        ParameterStore store = Parse(c.request);
        std::string value;
        bool found = store.GetRawParam("x", &value, 100);
        SCOPED_TRACE(c.request.lines[0]);
        EXPECT_EQ(found, c.expected_x != nullptr);
        if (c.expected_x) {
            EXPECT_EQ(value, c.expected_x);
        }
    }
}

TEST(ParseParameters, BodyOf1023IsWholeAnd1024IsCutTo1022AndStar) {
    std::string body1023 = "v=" + std::string(1021, 'a');
    EXPECT_EQ(RequestQuery(Post("POST", body1023)), body1023);
    EXPECT_EQ(Raw(Parse(Post("POST", body1023)), "v").size(), 1021u);

    std::string body1024 = "v=" + std::string(1022, 'a');
    std::string query = RequestQuery(Post("POST", body1024));
    EXPECT_EQ(query.size(), 1023u);
    EXPECT_EQ(query, "v=" + std::string(1020, 'a') + "*");
    EXPECT_EQ(Raw(Parse(Post("POST", body1024)), "v"), std::string(1020, 'a') + "*");
}

TEST(ParseParameters, GetQueryIsCutTo1023) {
    std::string query = "v=" + std::string(1500, 'b');
    EXPECT_EQ(RequestQuery(Get("/s?" + query)), query.substr(0, 1023));
}

TEST(ParseParameters, KeepsAtMost128Entries) {
    std::string query;
    for (int i = 0; i < 130; ++i) query += "p" + std::to_string(i) + "=" + std::to_string(i) + "&";
    ParameterStore store;
    store.ParseQuery(query, false);
    ASSERT_EQ(store.Entries().size(), 128u);
    EXPECT_EQ(Raw(store, "p127"), "127");
    EXPECT_FALSE(store.GetRawParam("p128"));
}

TEST(ParameterLookup, BufferRulesFollowTheFormFieldConventions) {
    ParameterStore store;
    store.ParseQuery("name=Station%201&empty=&Name=other", true);

    char buffer[8];
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_FALSE(store.GetParam("missing", buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer, sizeof buffer), "XXXXXXXX");  // untouched

    EXPECT_TRUE(store.GetParam("name", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "Station");  // cut to size-1 bytes

    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_TRUE(store.GetParam("empty", buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, '\0'));  // all zeros

    EXPECT_TRUE(store.GetRawParam("empty"));  // presence test
    EXPECT_TRUE(store.GetParam("Name", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "other");  // names compare with case

    std::string text;
    EXPECT_TRUE(store.GetParam("name", &text, 100));
    EXPECT_EQ(text, "Station 1");
    EXPECT_TRUE(store.GetParam("name", &text, 4));
    EXPECT_EQ(text, "Sta");
}

TEST(ParameterLookup, TextValuesAreInTheSystemCodePageAndRawValuesAsSent) {
    // U+00E9 sent as UTF-8.
    ParameterStore page;
    page.ParseQuery("user_name=Ren%C3%A9", true);
    std::string text, raw;
    EXPECT_TRUE(page.GetParam("user_name", &text, 100));
    EXPECT_TRUE(page.GetRawParam("user_name", &raw, 100));
    EXPECT_EQ(raw, "Ren\xC3\xA9");
    EXPECT_EQ(text, "Ren" + platform::WideToSystem(u"\u00E9"));

    // Without text values GetParam finds the name with an empty value.
    ParameterStore other;
    other.ParseQuery("user_name=Ren%C3%A9", false);
    char buffer[4] = {'a', 'b', 'c', 'd'};
    EXPECT_TRUE(other.GetParam("user_name", buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
    EXPECT_TRUE(other.GetRawParam("user_name", &raw, 100));
    EXPECT_EQ(raw, "Ren\xC3\xA9");
}

}  // namespace
}  // namespace tovak
