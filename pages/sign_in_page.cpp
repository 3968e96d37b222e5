// The sign-in of the search pages (signin.html): a person gives their network
// account and password, the private shares' servers judge it
// (http/network_sign_in.h), and the session finds what that account may
// open. Over plain HTTP the form is not offered unless `signinoverhttp` is
// set: it says why and links to the HTTPS address. No script of its own.
#include <string>

#include "base/profile.h"
#include "base/service_state.h"
#include "base/settings_schema.h"
#include "http/host_check.h"
#include "http/html_page.h"
#include "http/network_sign_in.h"
#include "http/session.h"
#include "pages/page_builders.h"
#include "pages/page_escaping.h"
#include "pages/page_framework.h"
#include "search/hidden_shares.h"

namespace tovak {

namespace {

constexpr size_t kAccountFieldSize = 105;  // 104 characters and the end
constexpr size_t kPasswordFieldSize = 256;

void WriteMessage(HtmlPage& page, std::string_view text, bool alert) {
    page.Append(alert ? "<p class=\"message warning\" role=\"alert\">" : "<p class=\"message\" role=\"status\">");
    page.Append(HtmlText(text));
    page.Append("</p>\n");
}

void WriteForm(HtmlPage& page, std::string_view account) {
    page.Append("<form method=\"post\" action=\"signin.html\" name=\"fsignin\">\n");
    page.Append("<p><label for=\"account\">Network account (<code>DOMAIN\\name</code> or <code>name</code>):</label><br>\n"
                "<input class=\"input\" type=\"text\" id=\"account\" name=\"account\" size=\"30\" maxlength=\"104\" "
                "autocomplete=\"username\" autofocus value=\"" +
                AttributeValue(account) + "\"></p>\n");
    page.Append("<p><label for=\"password\">Password:</label><br>\n"
                "<input class=\"input\" type=\"password\" id=\"password\" name=\"password\" size=\"30\" "
                "autocomplete=\"current-password\"></p>\n");
    page.Append("<p><input type=\"submit\" value=\"Sign in\"></p>\n</form>\n");
}

void WriteSignedIn(HtmlPage& page, ServiceState& state, const NetworkSignIn& sign_in) {
    const size_t private_count = PrivateShares(state.main_profile).Keys().size();
    page.Append("<p role=\"status\">Signed in as <b>" + HtmlText(sign_in.account.Name()) +
                "</b>: the search finds the public shares and " + std::to_string(sign_in.opens.size()) + " of the " +
                std::to_string(private_count) + " private shares.</p>\n");
    page.Append("<form method=\"post\" action=\"signin.html\" name=\"fsignout\">"
                "<input type=\"hidden\" name=\"signout\" value=\"1\">"
                "<input type=\"submit\" value=\"Sign out\"></form>\n");
}

}  // namespace

std::string SignInAddress(const HtmlPage& page, ServiceState& state) {
    const int secure_port = state.secure_port.load();
    if (page.SecureTransport() || secure_port <= 0 || state.main_profile.ReadInt(settings::kSignInOverHttp) == 1) {
        return "signin.html";
    }
    std::string host;
    page.HeaderValue("Host", &host);
    host = HostOfHeader(host);
    if (host.empty()) host = "localhost";
    return "https://" + host + ":" + std::to_string(secure_port) + "/signin.html";
}

void BuildSignInPage(HtmlPage& page, ServiceState& state) {
    Session* session = page.GetSession();
    const bool post = PostFromOurPages(page);
    const bool over_http_allowed = page.SecureTransport() || state.main_profile.ReadInt(settings::kSignInOverHttp) == 1;

    std::string message;
    bool alert = false;
    std::string account;
    if (post && page.GetParam("signout")) {
        // No password crosses the network: a sign-out is taken over HTTP too.
        SignOut(session, page.PeerAddress());
        message = "You are signed out: the search finds the public shares only.";
    } else if (post && over_http_allowed && page.GetRawParam("account", &account, kAccountFieldSize)) {
        std::string password;
        page.GetRawParam("password", &password, kPasswordFieldSize);
        const SignInResult result = SignIn(session, state, account, password, page.PeerAddress());
        WipeText(password);
        alert = result.outcome != SignInResult::Outcome::kSignedIn;
        switch (result.outcome) {
            case SignInResult::Outcome::kSignedIn: page.ReplaceSessionCookie(result.new_session_id); break;
            case SignInResult::Outcome::kWrong: message = "The account name or password is wrong."; break;
            case SignInResult::Outcome::kOpensNothing:
                message = "This account may open none of the private shares.";
                break;
            case SignInResult::Outcome::kWait:
                message = "Too many failed log-ins: try again in " + std::to_string(result.wait_seconds) + " seconds.";
                break;
            case SignInResult::Outcome::kUnanswered:
                message = "The servers of the private shares did not answer: try again later.";
                break;
            case SignInResult::Outcome::kNoPrivateShares:
                message = "No share is private here: every item is found without signing in.";
                break;
            case SignInResult::Outcome::kBadName: message = "Write the account as DOMAIN\\name or name."; break;
        }
    }

    WriteDocumentHead(page, {PageTitle(PageKind::kSignIn), {}, true, {}});
    WriteStandardBodyTag(page);
    WriteLogoBar(page, {{"Search", "", "index.html"}, {"Help", "", "f_help.html"}});
    page.Append("<main>\n<h1>Sign in</h1>\n");
    if (!message.empty()) WriteMessage(page, message, alert);
    const std::shared_ptr<const NetworkSignIn> sign_in = session != nullptr ? NetworkSignInOf(*session) : nullptr;
    if (sign_in) {
        WriteSignedIn(page, state, *sign_in);
    } else if (!over_http_allowed) {
        page.Append("<p>The sign-in sends your network password, so it is offered over HTTPS only");
        const std::string secure = SignInAddress(page, state);
        if (secure != "signin.html") {
            page.Append(": <a href=\"" + AttributeValue(secure) + "\">" + HtmlText(secure) + "</a>.</p>\n");
        } else {
            page.Append(", and this server offers no HTTPS: the administrator turns it on (<code>sslport</code> "
                        "in Tovak.ini).</p>\n");
        }
    } else {
        page.Append("<p>Sign in with your network account to find also the files of the private shares it may "
                    "open. Their servers check the account; the password is kept in memory while you are signed "
                    "in, and never written down.</p>\n");
        WriteForm(page, alert ? account : std::string());
    }
    page.Append("<p><a href=\"index.html\">Search</a></p>\n</main>\n");
    WriteDocumentEnd(page);
}

}  // namespace tovak
