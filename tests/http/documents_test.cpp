#include "http/http_documents.h"

#include <gtest/gtest.h>

#include "pages/page_routes.h"

#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "http/document_registry.h"
#include "http/html_page.h"

namespace tovak {
namespace {

RequestLines Get(const std::string& uri) { return {{"GET " + uri + " HTTP/1.1", "Host: x"}, {}}; }

std::string BodyText(const HttpDocument& document) {
    std::string all;
    for (const TextBuffer::Chunk* c = &document.Body().First(); c; c = c->Next()) all += c->Data();
    return all;
}

// The header's lines; every line must end with CR LF and the header with an
// empty line.
std::vector<std::string> HeaderLines(const std::string& header) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "unterminated line in: " << header;
        if (end == std::string::npos) break;
        std::string line = header.substr(start, end - start);
        EXPECT_EQ(line.find('\n'), std::string::npos) << "bare line feed in: " << line;
        lines.push_back(line);
        start = end + 2;
    }
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) {
        EXPECT_EQ(lines.back(), "");
        lines.pop_back();
    }
    return lines;
}

const std::regex kDateLine("Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-9]{2} "
                           "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
                           "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT");

TEST(DocumentHeaders, EachKindWritesItsLinesWithCrLf) {
    struct Case {
        std::unique_ptr<HttpDocument> document;
        const char* status;
        const char* content_type;
    };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<PageDocument>(Get("/index.html"), PageKind::kIndex),
                     "HTTP/1.1 200 OK", "Content-Type: text/html; charset=UTF-8"});
    cases.push_back({std::make_unique<ImageDocument>(Get("/img/search.gif"), "search.gif"),
                     "HTTP/1.1 200 OK", "Content-Type: image/gif"});
    cases.push_back({std::make_unique<ImageDocument>(Get("/img/tovak.ico"), "tovak.ico"),
                     "HTTP/1.1 200 OK", "Content-Type: image/x-icon"});
    cases.push_back({std::make_unique<ImageDocument>(Get("/js/tovak.js"), "tovak.js"),
                     "HTTP/1.1 200 OK", "Content-Type: text/javascript; charset=UTF-8"});
    cases.push_back({std::make_unique<ImageDocument>(Get("/css/tovak.css"), "tovak.css"),
                     "HTTP/1.1 200 OK", "Content-Type: text/css; charset=UTF-8"});
    cases.push_back({std::make_unique<AppletDocument>(Get("/UpdateApplet.class")),
                     "HTTP/1.1 200 OK", "Content-Type: application/java-vm"});
    cases.push_back({std::make_unique<NotFoundDocument>(Get("/nothing")),
                     "HTTP/1.1 404 Not Found", "Content-Type: text/html; charset=UTF-8"});
    cases.push_back({std::make_unique<ServerErrorDocument>(), "HTTP/1.1 500 Internal Server Error",
                     "Content-Type: text/html; charset=UTF-8"});
    cases.push_back({std::make_unique<BusyDocument>(), "HTTP/1.1 504 Gateway Timeout",
                     "Content-Type: text/html; charset=UTF-8"});

    for (Case& c : cases) {
        SCOPED_TRACE(c.status);
        c.document->BuildBody();
        std::vector<std::string> lines = HeaderLines(c.document->WriteHeader("", false));
        ASSERT_EQ(lines.size(), 9u);
        EXPECT_EQ(lines[0], c.status);
        EXPECT_TRUE(std::regex_match(lines[1], kDateLine)) << lines[1];
        EXPECT_EQ(lines[2], "Server: TOVAK 1.0");
        EXPECT_EQ(lines[3].rfind("Content-Security-Policy: ", 0), 0u) << lines[3];
        EXPECT_EQ(lines[4], "X-Frame-Options: SAMEORIGIN");
        EXPECT_EQ(lines[5], "X-Content-Type-Options: nosniff");
        EXPECT_EQ(lines[6], "Referrer-Policy: same-origin");
        EXPECT_EQ(lines[7], c.content_type);
        EXPECT_EQ(lines[8], "Content-Length: " + std::to_string(c.document->Body().TotalLength()));
    }
}

// The line of `lines` that starts with `prefix`; empty when none does.
std::string LineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) return line;
    }
    return std::string();
}

TEST(DocumentHeaders, FramingScriptAndCachingAreLimitedByPageKind) {
    const std::string strict =
        "Content-Security-Policy: default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data:; object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'self'";
    const struct {
        PageKind kind;
        bool inline_script;
        bool no_store;
    } cases[] = {
        {PageKind::kSadmin, false, true},  {PageKind::kCaption, false, true}, {PageKind::kBlank, false, true},
        {PageKind::kGeneral, true, true},  {PageKind::kLogs, true, true},     {PageKind::kIndex, true, false},
        {PageKind::kSearch, true, false},  {PageKind::kHelp, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        PageDocument page(Get("/x.html"), c.kind);
        const std::vector<std::string> lines = HeaderLines(page.WriteHeader("", false));
        std::string expected = strict;
        if (c.inline_script) expected.insert(expected.find("; style-src"), " 'unsafe-inline'");
        EXPECT_EQ(LineStarting(lines, "Content-Security-Policy:"), expected);
        EXPECT_EQ(LineStarting(lines, "Cache-Control:"), c.no_store ? "Cache-Control: no-store" : "");
    }
}

TEST(DocumentHeaders, OnlyAnHtmlPageOfANewSessionSetsTheCookie) {
    const std::string id = "1230768000abcdefghijk";
    PageDocument page(Get("/index.html"), PageKind::kIndex);
    page.BuildBody();
    std::vector<std::string> lines = HeaderLines(page.WriteHeader(id, true));
    EXPECT_EQ(lines[3], "Set-Cookie: TovakSessionID=" + id + "; path=/; HttpOnly; SameSite=Lax");
    EXPECT_EQ(LineStarting(HeaderLines(page.WriteHeader(id, false)), "Set-Cookie:"), "");
    // Over TLS the cookie is only ever sent back over TLS.
    page.SetSecureTransport(true);
    EXPECT_EQ(LineStarting(HeaderLines(page.WriteHeader(id, true)), "Set-Cookie:"),
              "Set-Cookie: TovakSessionID=" + id + "; path=/; HttpOnly; Secure; SameSite=Lax");
    // A page that renewed its session sends the new identifier.
    page.ReplaceSessionCookie("1230768000zyxwvutsrqp");
    EXPECT_EQ(LineStarting(HeaderLines(page.WriteHeader(id, false)), "Set-Cookie:"),
              "Set-Cookie: TovakSessionID=1230768000zyxwvutsrqp; path=/; HttpOnly; Secure; SameSite=Lax");

    NotFoundDocument missing(Get("/x"));
    missing.BuildBody();
    EXPECT_EQ(LineStarting(HeaderLines(missing.WriteHeader(id, true)), "Set-Cookie:"), "");
    ImageDocument image(Get("/img/search.gif"), "search.gif");
    EXPECT_EQ(LineStarting(HeaderLines(image.WriteHeader(id, true)), "Set-Cookie:"), "");
}

TEST(ErrorDocuments, BodiesAreExact) {
    NotFoundDocument not_found(Get("/x"));
    ServerErrorDocument server_error;
    BusyDocument busy;
    struct Case {
        HttpDocument* document;
        std::string body;
    } cases[] = {
        {&not_found,
         "<html><head><title>Error 404</title></head>\n<body>\n<h2>HTTP Error 404</h2>\n"
         "<p><strong>404 Not Found</strong></p>\n<p><a href=\"/\">Back to the search page</a></p>\n\n</body></html>\n"},
        {&server_error,
         "<html><head><title>Error 500</title></head>\n<body>\n<h2>HTTP Error 500</h2>\n"
         "<p><strong>500 Internal Server Error</strong></p>\n\n</body></html>\n"},
        {&busy,
         "<html><head><title>Error 504</title></head>\n<body>\n<h2>HTTP Error 504</h2>\n"
         "<p><strong>504 Gateway Timeout (server is too busy, try one more later)</strong></p>\n"
         "\n</body></html>\n"},
    };
    for (const Case& c : cases) {
        c.document->BuildBody();
        EXPECT_EQ(BodyText(*c.document), c.body);
        EXPECT_NE(c.document->WriteHeader("", false).find(
                      "Content-Length: " + std::to_string(c.body.size()) + "\r\n"),
                  std::string::npos);
    }
    EXPECT_TRUE(MakeServerErrorDocument() != nullptr);
    EXPECT_TRUE(MakeBusyDocument() != nullptr);
}

TEST(AppletDocument, AnswersStatus200WithAnEmptyBody) {
    AppletDocument applet(Get("/UpdateApplet.class"));
    applet.BuildBody();
    EXPECT_EQ(applet.Body().TotalLength(), 0u);
    std::string header = applet.WriteHeader("", false);
    EXPECT_EQ(header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(header.find("Content-Length: 0\r\n\r\n"), std::string::npos);
}

TEST(Documents, KeepTheirClientDetails) {
    PageDocument page(Get("/admin.html"), PageKind::kAdmin);
    page.SetClientHost("station-7.lan" + std::string(300, 'x'));
    page.SetPeer("station-7", "192.168.1.7");
    EXPECT_EQ(page.ClientHostName().substr(0, 13), "STATION-7.LAN");
    EXPECT_EQ(page.ClientHostName().size(), 259u);
    EXPECT_EQ(page.PeerName(), "station-7");
    EXPECT_EQ(page.PeerAddress(), "192.168.1.7");
    EXPECT_EQ(page.GetSession(), nullptr);
}

TEST(DocumentRegistry, CancelMarksTheDocumentAbortedOnce) {
    size_t before = RegisteredDocumentCount();
    auto page = std::make_unique<PageDocument>(Get("/search.html"), PageKind::kSearch);
    auto other = std::make_unique<PageDocument>(Get("/search.html"), PageKind::kSearch);
    EXPECT_EQ(RegisteredDocumentCount(), before + 2);
    ASSERT_FALSE(page->Key().empty());
    EXPECT_NE(page->Key(), other->Key());

    EXPECT_FALSE(CancelDocument(""));
    EXPECT_FALSE(CancelDocument("no such key"));
    EXPECT_FALSE(page->IsAborted());

    std::string key = page->Key();
    bool cancelled = false;
    std::thread watcher([&] { cancelled = CancelDocument(key); });
    watcher.join();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(page->IsAborted());
    EXPECT_FALSE(other->IsAborted());
    EXPECT_EQ(RegisteredDocumentCount(), before + 1);
    EXPECT_FALSE(CancelDocument(key));  // no longer registered

    page.reset();
    EXPECT_EQ(RegisteredDocumentCount(), before + 1);
    std::string other_key = other->Key();
    other.reset();
    EXPECT_EQ(RegisteredDocumentCount(), before);
    EXPECT_FALSE(CancelDocument(other_key));  // a destroyed document is out of reach
}

}  // namespace
}  // namespace tovak
