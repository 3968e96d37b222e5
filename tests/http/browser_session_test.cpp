// A browser's requests over a real connection: the session cookie, the
// pages, the images and the error answers as they arrive at the client.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "base/logs.h"
#include "http/http_documents.h"
#include "http/http_server.h"
#include "http/session.h"
#include "pages/page_routes.h"
#include "platform/resources.h"
#include "service/service_context.h"
#include "tests/http/http_test_client.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

using testing::HttpAnswer;
using testing::HttpTestClient;

class BrowserSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(OpenLogs(folder_.path()));
        ASSERT_TRUE(context_.main_profile.OpenIn(folder_.path()));
        server_ = std::make_unique<HttpServer>(context_, &pages_);
        ASSERT_TRUE(server_->Start(0));
        ASSERT_TRUE(client_.Connect(server_->Port()));
    }

    void TearDown() override {
        client_.Close();
        server_.reset();
        CloseLogs();
    }

    HttpAnswer Fetch(const std::string& uri, const std::string& extra_headers = "") {
        HttpAnswer answer;
        EXPECT_TRUE(client_.Send("GET " + uri + " HTTP/1.1\r\nHost: localhost\r\n" + extra_headers +
                                 "\r\n"));
        EXPECT_TRUE(client_.Read(&answer));
        return answer;
    }

    // The identifier of the Set-Cookie line, or empty when there is none.
    static std::string CookieSet(const HttpAnswer& answer) {
        std::smatch match;
        static const std::regex kLine(
            "\r\nSet-Cookie: TovakSessionID=([0-9]{10}[a-zA-Z0-9]{11}); path=/; HttpOnly; "
            "SameSite=Lax(\r\n|$)");
        return std::regex_search(answer.head, match, kLine) ? match[1].str() : std::string();
    }

    testing::TempFolder folder_;
    ServiceContext context_;
    const PageFactory pages_;
    std::unique_ptr<HttpServer> server_;
    HttpTestClient client_;
};

TEST_F(BrowserSessionTest, OnlyTheFirstPageOfANewBrowserSetsTheCookie) {
    HttpAnswer first = Fetch("/index.html");
    EXPECT_EQ(first.status, 200);
    std::string id = CookieSet(first);
    ASSERT_FALSE(id.empty()) << first.head;

    // The cookie among others: the same session, no new cookie.
    HttpAnswer second = Fetch("/f_help.html", "Cookie: theme=dark; TovakSessionID=" + id +
                                                  "; lang=en\r\n");
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(CookieSet(second), "");

    // A cookie that names no session gives a new one.
    HttpAnswer third = Fetch("/index.html", "Cookie: TovakSessionID=1230768000AAAAAAAAAAA\r\n");
    std::string renewed = CookieSet(third);
    EXPECT_FALSE(renewed.empty());
    EXPECT_NE(renewed, id);
}

TEST_F(BrowserSessionTest, ImagesArriveWhole) {
    HttpAnswer image = Fetch("/img/tovak1.gif?v=1");
    EXPECT_EQ(image.status, 200);
    EXPECT_NE(image.head.find("\r\nContent-Type: image/gif\r\n"), std::string::npos);
    EXPECT_EQ(CookieSet(image), "");

    platform::ResourceBytes bytes;
    uint32_t error = 0;
    ASSERT_EQ(platform::FindProgramResource(kBinaryStreamResourceType, 105, &bytes, &error),
              platform::ResourceFailure::kNone);
    EXPECT_EQ(image.body, std::string(reinterpret_cast<const char*>(bytes.data), bytes.size));

    HttpAnswer capitals = Fetch("/IMG/TOVAK1.GIF");
    EXPECT_EQ(capitals.status, 404);
    EXPECT_NE(capitals.head.find("\r\nContent-Type: text/html; charset=UTF-8\r\n"),
              std::string::npos);
}

}  // namespace
}  // namespace tovak
