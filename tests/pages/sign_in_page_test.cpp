// The sign-in page: offered over HTTPS (or over HTTP where the setting
// allows it), the answers it gives, the session cookie it replaces, the
// link of the search pages, and the sign-out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "http/host_check.h"
#include "http/login_throttle.h"
#include "http/network_sign_in.h"
#include "scanning/folder_network.h"
#include "tests/pages/page_test_support.h"

namespace tovak {
namespace {

// Sends sign-in and search page requests through BuildPage and checks the HTML, the cookie header
// and the session afterwards. SetUp lays out a small LAN as folders on disk, with one private
// share and one account, and points the service state at it. Page builds a new document for each
// request but hands over the same session and state, so a sign-in made by one call is seen by the
// next. The tests therefore depend on the order of their requests.
class SignInPageTest : public ::testing::Test, public testing::PageFixture {
protected:
    void SetUp() override {
        const std::filesystem::path station = std::filesystem::path(folder_.path()) / "lan/OFFICE/ACCOUNTING";
        // The folders have to exist first, because ofstream creates the file but not its parent
        // folders.
        std::filesystem::create_directories(station / "books");
        std::ofstream(station / ".tovak-users.books") << "alice:wonder\n";
        state_.network = std::make_unique<FolderNetwork>((std::filesystem::path(folder_.path()) / "lan").string());
        // Makes books the one private share, which is the "1 of the 1" in the signed-in text
        // below.
        ASSERT_TRUE(state_.main_profile.WriteString("ACCOUNTING", "private_shares", "books"));
        AllowedHosts().SetPorts({2000, 2443});
        // The failure counts live outside the fixture, so they are cleared before and after each
        // test; otherwise wrong attempts would carry over.
        LogInAttempts().Clear();
    }
    void TearDown() override { LogInAttempts().Clear(); }

    struct Answer {
        std::string body;
        std::string header;
    };
    Answer Page(const RequestLines& request, bool secure, PageKind kind = PageKind::kSignIn) {
        PageDocument page(request, kind);
        page.SetSession(session_);
        page.SetPeer("CLIENT", "192.168.1.50");
        page.SetServiceState(&state_);
        page.SetSecureTransport(secure);
        BuildPage(page, state_);
        // The header is written after BuildPage, so it shows the session as the request left it,
        // with "old-id" as the identifier being replaced.
        return {BodyText(page), page.WriteHeader("old-id", false)};
    }
    // Host and Origin name the same server and port, as a post needs to be taken. The caller still
    // has to pass secure as true.
    static RequestLines SecurePost(const std::string& body) {
        return Post("/signin.html", body, {"Host: tovak:2443", "Origin: https://tovak:2443"});
    }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

TEST_F(SignInPageTest, OverPlainHttpTheFormIsNotOfferedAndSaysWhy) {
    // HTTPS on: the page and the search pages' link lead there.
    state_.secure_port = 2443;
    const Answer http = Page(Get("/signin.html"), false);
    EXPECT_FALSE(Has(http.body, "type=\"password\""));
    EXPECT_TRUE(Has(http.body, "offered over HTTPS only: <a href=\"https://tovak:2443/signin.html\">"));
    EXPECT_TRUE(Has(Page(Get("/"), false, PageKind::kIndex).body, "<a href=\"https://tovak:2443/signin.html\">Sign"));
    // A password posted over HTTP is not checked.
    const Answer posted = Page(Post("/signin.html", "account=alice&password=wonder"), false);
    // Looks at the session itself, since the page text alone would not prove that the correct
    // password was ignored.
    EXPECT_FALSE(SignedInAccount(*session_));
    EXPECT_FALSE(Has(posted.body, "Signed in as"));
    // No HTTPS at all: the page says so.
    state_.secure_port = 0;
    EXPECT_TRUE(Has(Page(Get("/signin.html"), false).body, "this server offers no HTTPS"));
    // A test LAN allows it over HTTP.
    Configure("signinoverhttp", "1");
    EXPECT_TRUE(Has(Page(Get("/signin.html"), false).body, "type=\"password\""));
    // With HTTP allowed the link is relative and stays on the current scheme, unlike the full
    // HTTPS link above.
    EXPECT_TRUE(Has(Page(Get("/"), false, PageKind::kIndex).body, "<a href=\"signin.html\">Sign&nbsp;in</a>"));
}

TEST_F(SignInPageTest, SignsInReplacesTheCookieAndSignsOut) {
    const Answer wrong = Page(SecurePost("account=alice&password=guess"), true);
    EXPECT_TRUE(Has(wrong.body, "The account name or password is wrong."));
    // The account name is put back into the form, while the password must not appear in the
    // answer.
    EXPECT_TRUE(Has(wrong.body, "value=\"alice\""));
    EXPECT_FALSE(Has(wrong.body, "guess"));
    // %5C is an encoded backslash, so the account reads a\b\c, which fits neither accepted form.
    EXPECT_TRUE(Has(Page(SecurePost("account=a%5Cb%5Cc&password=x"), true).body,
                    "Write the account as DOMAIN\\name or name."));
    // A post of another site's page is not taken.
    Page(Post("/signin.html", "account=alice&password=wonder", {"Host: tovak:2443", "Origin: https://evil.example"}),
         true);
    EXPECT_FALSE(SignedInAccount(*session_));

    const Answer signed_in = Page(SecurePost("account=alice&password=wonder"), true);
    EXPECT_TRUE(Has(signed_in.body, "Signed in as <b>alice</b>: the search finds the public shares and 1 of the 1 "
                                    "private shares."));
    EXPECT_FALSE(Has(signed_in.body, "wonder"));
    // Signing in changes the session identifier: the old one is gone from the header and the
    // cookie carries the current one.
    EXPECT_FALSE(Has(signed_in.header, "old-id"));
    EXPECT_TRUE(Has(signed_in.header, "Set-Cookie: TovakSessionID=" + session_->Id()));
    EXPECT_TRUE(Has(Page(Get("/", {"Host: tovak:2443"}), true, PageKind::kIndex).body,
                    "<a href=\"signin.html\">Signed&nbsp;in&nbsp;as&nbsp;alice</a>"));

    // Uses the session signed in above; afterwards the form is offered again.
    const Answer out = Page(SecurePost("signout=1"), true);
    EXPECT_TRUE(Has(out.body, "You are signed out: the search finds the public shares only."));
    EXPECT_TRUE(Has(out.body, "type=\"password\""));
    EXPECT_FALSE(SignedInAccount(*session_));

    // Guessing: the sixth wrong attempt in a row waits.
    for (int i = 0; i < LogInThrottle::kFreeFailures; ++i) Page(SecurePost("account=alice&password=no"), true);
    // This attempt has the correct password and is still told to wait, so the limit applies
    // whatever the password is.
    EXPECT_TRUE(Has(Page(SecurePost("account=alice&password=wonder"), true).body,
                    "Too many failed log-ins: try again in 1 seconds."));
}

}  // namespace
}  // namespace tovak
