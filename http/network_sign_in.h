// Signing in to search with one's own network account. The servers of the
// private shares are the authority: an account is checked by asking each of
// them whether it may open its private shares (the network provider's
// CheckAccount), and the answer is kept in the session for a bounded time
// ("signinrecheck" seconds), then asked again. The password stays in memory
// with the session, because opening a found file reads it with the person's
// own account; it is overwritten when the sign-in ends (sign-out, expiry,
// the session pushed out) and is never logged or written anywhere.
// docs/private-shares.md describes it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "search/hidden_shares.h"

namespace platform {
class NetworkProvider;
}

namespace tovak {

class Session;
class ServiceState;

// A person's network account. The password's characters are overwritten
// before its memory is released (and a moved-from account is wiped too).
struct NetworkAccount {
    std::string domain;  // empty: the server's own accounts
    std::string user;
    std::string password;

    NetworkAccount() = default;
    NetworkAccount(std::string domain_name, std::string user_name, std::string pass);
    NetworkAccount(const NetworkAccount&) = default;
    NetworkAccount& operator=(const NetworkAccount& other);
    NetworkAccount(NetworkAccount&& other) noexcept;
    NetworkAccount& operator=(NetworkAccount&& other) noexcept;
    ~NetworkAccount();

    // Overwrites the three texts and empties them.
    void Wipe();
    // "DOMAIN\name", or "name" without a domain.
    std::string Name() const;
};

// Overwrites the characters of `text`, then empties it.
void WipeText(std::string& text);

// Reads "DOMAIN\name" or "name" into account->domain and account->user.
// False for an empty name or domain, a name longer than 104 characters, or a
// character no Windows account name holds (control characters and
// "/\[]:;|=,+*?<>, a single "\" aside).
bool ParseAccountName(std::string_view text, NetworkAccount* account);

// What a session holds of a signed-in person.
struct NetworkSignIn {
    NetworkAccount account;
    // The private shares the servers were asked about, and those of them the
    // account may open: "STATION\SHARE" in upper case (HiddenShares::Keys).
    std::set<std::string> asked;
    std::set<std::string> opens;
    int64_t checked_at = 0;  // seconds since 1970, service clock
};

// The signed-in account of the session (a copy that wipes itself), if any.
std::optional<NetworkAccount> SignedInAccount(const Session& session);
std::shared_ptr<const NetworkSignIn> NetworkSignInOf(const Session& session);
// Replaces the session's sign-in (null: none).
void SetNetworkSignIn(Session& session, std::shared_ptr<const NetworkSignIn> sign_in);
// The same only while the session still holds `expected` (a check that
// ran while the person signed out must not sign them in again).
bool ReplaceNetworkSignIn(Session& session, const NetworkSignIn* expected,
                          std::shared_ptr<const NetworkSignIn> sign_in);

// The answer of the servers of `shares` about an account.
struct AccountCheck {
    enum class Outcome {
        kAccepted,       // at least one server accepts the account
        kRefused,        // a server answered, and every one that did refused the account
        kUnanswered,     // no server of the shares answered
    } outcome = Outcome::kUnanswered;
    std::set<std::string> asked;  // the shares asked about (all of `shares`)
    std::set<std::string> opens;  // those the account may open, on their server's word
};
AccountCheck CheckNetworkAccount(platform::NetworkProvider& network, const NetworkAccount& account,
                                 const std::set<std::string>& shares);

// Whether `account` may change the settings of `station` (the station's
// own page, admin.html): its server lets the account open the station's
// administrative share ADMIN$, or every share of `changed`.
enum class StationChangeCheck {
    kAllowed,
    kWrong,       // the server refuses the account (counts as a failed log-in)
    kDenied,      // a known account without the right
    kUnanswered,  // the station did not answer
};
StationChangeCheck CheckStationChange(platform::NetworkProvider& network, const std::string& station,
                                      const NetworkAccount& account, const std::vector<std::string>& changed);
constexpr const char* kAdministrativeShare = "ADMIN$";

struct SignInResult {
    enum class Outcome {
        kSignedIn,
        kWrong,             // no server accepts the account or its password
        kOpensNothing,      // accepted, but it may open none of the private shares
        kWait,              // the guessing limit: wait_seconds still to wait
        kUnanswered,        // no server of a private share answered
        kNoPrivateShares,   // nothing to check the account against
        kBadName,           // not "DOMAIN\name" or "name"
    } outcome = Outcome::kWrong;
    int64_t wait_seconds = 0;
    std::string new_session_id;  // kSignedIn: the session's new identifier
    size_t shares_opened = 0;    // kSignedIn
    size_t shares_private = 0;   // kSignedIn
};

// A sign-in attempt from the client at `address`. Within the guessing limit
// of the log-in page (http/login_throttle.h; a wrong account counts there as
// a wrong administrator log-in does) the account is checked against the
// servers of every private share. Accepted and able to open one of them at
// least: the session gets a new identifier and holds the account and the
// answer. An account that opens none is not signed in and counts as a
// failure too (a server that maps unknown names to its guest account
// accepts any name). Every attempt is an
// access-log line with the address and the account name, never the
// password.
SignInResult SignIn(Session* session, ServiceState& state, std::string_view account_name,
                    std::string_view password, std::string_view address);
// Ends the network sign-in of the session (its password wiped); the session
// and an administrator's log-in in it stay.
void SignOut(Session* session, std::string_view address);

// The private shares hidden from the person of `session` (may be null):
// none for the signed-in administrator; every private share but those the
// signed-in account may open for everyone else. A sign-in checked longer ago
// than "signinrecheck" seconds is checked again first, and shares made
// private since the check are asked about; a server that now refuses the
// account ends the sign-in. Across sites the same set trims this site's
// rows, and the other sites' private rows stay hidden from everyone but the
// administrator (HiddenShares::HidesOtherSites): a network sign-in does not
// reach there, the other sites' servers cannot be asked about the account.
HiddenShares SharesHiddenFrom(ServiceState& state, Session* session);

}  // namespace tovak
