/*
 * Signs a person in with a network account by letting the servers of the private shares judge it,
 * and works out from their answers which shares a search must hide. SignIn parses the name, asks
 * the guessing limit, checks the account and stores the answer in the session; SharesHiddenFrom
 * reads that answer and renews it when it is old. The session's pointer is read and swapped under
 * the session's lock, but servers are asked outside it, so a renewal is stored only if the pointer
 * is still the one that was checked.
 */
#include "http/network_sign_in.h"

#include <algorithm>
#include <map>
#include <vector>

#include "base/logs.h"
#include "base/profile.h"
#include "base/service_state.h"
#include "base/settings_schema.h"
#include "http/login.h"
#include "http/login_throttle.h"
#include "http/session.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/network.h"
#include "platform/text.h"

namespace tovak {

namespace {

// Counted in bytes over the whole text, domain and backslash included.
constexpr size_t kAccountNameLimit = 104;
constexpr size_t kLoggedNameLimit = 100;

std::string Quoted(std::string_view name) {
    return "\"" + std::string(name.substr(0, kLoggedNameLimit)) + "\"";
}

// The backslash is among the refused characters, so in "A\B\c", split at its first backslash, the
// user part "B\c" fails. Bytes from 0x80 up pass, which lets UTF-8 names through.
bool PlainAccountPart(std::string_view part) {
    if (part.empty()) return false;
    for (const char c : part) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
        if (std::string_view("/\\[]:;|=,+*?<>\"").find(c) != std::string_view::npos) return false;
    }
    return true;
}

int64_t RecheckSeconds(Profile& profile) {
    return std::clamp(profile.ReadInt(settings::kSignInRecheck), settings::kSignInRecheck.min,
                      settings::kSignInRecheck.max);
}

// The part of a "STATION\SHARE" key before and after its backslash.
void SplitKey(const std::string& key, std::string* station, std::string* share) {
    // A key without a backslash becomes a station with an empty share, which CheckNetworkAccount
    // then leaves out.
    const size_t backslash = key.find('\\');
    *station = key.substr(0, backslash);
    *share = backslash == std::string::npos ? std::string() : key.substr(backslash + 1);
}

}  // namespace

void WipeText(std::string& text) {
    // Written through a volatile pointer, so that the writes are not left
    // out as stores to memory about to be released.
    volatile char* bytes = text.data();
    // The overwriting must come before clear(), which only sets the length to zero and leaves the
    // characters in the buffer.
    for (size_t i = 0; i < text.size(); ++i) bytes[i] = '\0';
    text.clear();
}

NetworkAccount::NetworkAccount(std::string domain_name, std::string user_name, std::string pass)
    : domain(std::move(domain_name)), user(std::move(user_name)), password(std::move(pass)) {}

// The old texts are wiped before the new ones are assigned: a shorter password would leave the
// tail of the old one behind, and a reallocation would release the old buffer unwiped. The
// self-check comes first because Wipe would otherwise destroy the very texts to be copied.
NetworkAccount& NetworkAccount::operator=(const NetworkAccount& other) {
    if (this == &other) return *this;
    Wipe();
    domain = other.domain;
    user = other.user;
    password = other.password;
    return *this;
}

// A moved string may keep its characters in the source (a short one is
// copied, not handed over): the source is copied and then wiped.
NetworkAccount::NetworkAccount(NetworkAccount&& other) noexcept
    : domain(other.domain), user(other.user), password(other.password) {
    other.Wipe();
}

// The cast to const selects the copy assignment, which wipes the old texts here; without it the
// operator would call itself without end. Wiping `other` then leaves one holder of the password.
NetworkAccount& NetworkAccount::operator=(NetworkAccount&& other) noexcept {
    if (this == &other) return *this;
    *this = static_cast<const NetworkAccount&>(other);
    other.Wipe();
    return *this;
}

NetworkAccount::~NetworkAccount() { Wipe(); }

void NetworkAccount::Wipe() {
    WipeText(domain);
    WipeText(user);
    WipeText(password);
}

std::string NetworkAccount::Name() const { return domain.empty() ? user : domain + "\\" + user; }

// "DOM\anna" gives domain "DOM" and user "anna"; "\anna" fails for its empty domain. Both parts
// are checked before either is stored, so a refused name leaves *account as it was. The password
// is not touched in any case.
bool ParseAccountName(std::string_view text, NetworkAccount* account) {
    if (text.size() > kAccountNameLimit) return false;
    const size_t backslash = text.find('\\');
    std::string_view domain;
    std::string_view user = text;
    if (backslash != std::string_view::npos) {
        domain = text.substr(0, backslash);
        user = text.substr(backslash + 1);
        if (!PlainAccountPart(domain)) return false;
    }
    if (!PlainAccountPart(user)) return false;
    account->domain = std::string(domain);
    account->user = std::string(user);
    return true;
}

std::optional<NetworkAccount> SignedInAccount(const Session& session) {
    const std::shared_ptr<const NetworkSignIn> sign_in = NetworkSignInOf(session);
    if (!sign_in) return std::nullopt;
    return sign_in->account;
}

// The returned pointer keeps the sign-in alive even if another thread replaces or ends it
// meanwhile. What it points to is const, so callers read it without the lock.
std::shared_ptr<const NetworkSignIn> NetworkSignInOf(const Session& session) {
    std::lock_guard<std::mutex> guard(*session.lock_);
    return session.network_sign_in_;
}

void SetNetworkSignIn(Session& session, std::shared_ptr<const NetworkSignIn> sign_in) {
    std::shared_ptr<const NetworkSignIn> previous;
    {
        std::lock_guard<std::mutex> guard(*session.lock_);
        previous = std::move(session.network_sign_in_);
        session.network_sign_in_ = std::move(sign_in);
    }
    // The previous one (and its password) goes here, outside the lock.
}

// The sign-in is recognised by its address, not its contents. The caller must therefore hold its
// own shared pointer to `expected` during the call; otherwise a freed sign-in's address could be
// reused by a newer one and match wrongly.
bool ReplaceNetworkSignIn(Session& session, const NetworkSignIn* expected,
                          std::shared_ptr<const NetworkSignIn> sign_in) {
    // Declared outside the locked block, so the old sign-in is released, and its password wiped,
    // after the lock is given up.
    std::shared_ptr<const NetworkSignIn> previous;
    {
        std::lock_guard<std::mutex> guard(*session.lock_);
        if (session.network_sign_in_.get() != expected) return false;
        previous = std::move(session.network_sign_in_);
        session.network_sign_in_ = std::move(sign_in);
    }
    return true;
}

// Shares are grouped so that each server gets one call: "A\X", "A\Y" and "B\Z" make one call to A
// about two shares and one to B about one.
AccountCheck CheckNetworkAccount(platform::NetworkProvider& network, const NetworkAccount& account,
                                 const std::set<std::string>& shares) {
    std::map<std::string, std::vector<std::string>> by_station;
    for (const std::string& key : shares) {
        std::string station;
        std::string share;
        SplitKey(key, &station, &share);
        if (!station.empty() && !share.empty()) by_station[station].push_back(share);
    }
    AccountCheck check;
    bool accepted = false;
    bool refused = false;
    const std::u16string user = platform::Utf8ToWide(account.Name());
    std::u16string password = platform::Utf8ToWide(account.password);
    for (const auto& [station, names] : by_station) {
        std::vector<std::u16string> wide;
        for (const std::string& name : names) wide.push_back(platform::Utf8ToWide(name));
        std::vector<uint32_t> codes;
        const uint32_t code = network.CheckAccount(platform::Utf8ToWide(station), user, password, wide, &codes);
        // Recorded whatever the server answered. SharesHiddenFrom asks at once only about shares
        // missing from this set, so a silent server does not delay every search until the next
        // full check.
        for (const std::string& name : names) check.asked.insert(station + "\\" + name);
        if (code == platform::kErrorLogonFailure) refused = true;
        // The codes are matched to the names by position, so a list of another length cannot be
        // used and opens nothing.
        if (code != platform::kErrorSuccess || codes.size() != names.size()) continue;
        accepted = true;
        for (size_t i = 0; i < names.size(); ++i) {
            if (codes[i] == platform::kErrorSuccess) check.opens.insert(station + "\\" + names[i]);
        }
    }
    // The wide copy of the password is overwritten too.
    std::fill(password.begin(), password.end(), u'\0');
    // One acceptance outweighs refusals elsewhere: an account known to A but refused by B is
    // accepted, and opens only what A granted. Errors other than a logon failure count as no
    // answer, so they alone never make a refusal.
    check.outcome = accepted  ? AccountCheck::Outcome::kAccepted
                    : refused ? AccountCheck::Outcome::kRefused
                              : AccountCheck::Outcome::kUnanswered;
    return check;
}

// The administrative share goes first in the list, so codes[0] is its answer and the changed
// shares follow from index 1. Opening it is enough by itself; failing that, each changed share
// must open.
StationChangeCheck CheckStationChange(platform::NetworkProvider& network, const std::string& station,
                                      const NetworkAccount& account, const std::vector<std::string>& changed) {
    std::vector<std::u16string> shares = {platform::Utf8ToWide(kAdministrativeShare)};
    for (const std::string& share : changed) shares.push_back(platform::Utf8ToWide(share));
    std::u16string password = platform::Utf8ToWide(account.password);
    std::vector<uint32_t> codes;
    const uint32_t code = network.CheckAccount(platform::Utf8ToWide(station), platform::Utf8ToWide(account.Name()),
                                               password, shares, &codes);
    std::fill(password.begin(), password.end(), u'\0');
    if (code == platform::kErrorLogonFailure) return StationChangeCheck::kWrong;
    if (code != platform::kErrorSuccess || codes.size() != shares.size()) return StationChangeCheck::kUnanswered;
    if (codes[0] == platform::kErrorSuccess) return StationChangeCheck::kAllowed;
    // all_of is true for an empty range, so without the second test an account lacking the
    // administrative share would be allowed whenever no share was named.
    const bool every = std::all_of(codes.begin() + 1, codes.end(), [](uint32_t c) { return c == platform::kErrorSuccess; });
    return every && !changed.empty() ? StationChangeCheck::kAllowed : StationChangeCheck::kDenied;
}

// The cheap refusals come first, and servers are asked only after the guessing limit lets the
// attempt through. The outcome starts as kWrong, which is what a refused account and a failed
// session renewal return. A name that does not parse is logged but not counted by the throttle.
SignInResult SignIn(Session* session, ServiceState& state, std::string_view account_name,
                    std::string_view password, std::string_view address) {
    SignInResult result;
    const std::string who = "account " + Quoted(account_name) + " from " + std::string(address);
    NetworkAccount account;
    if (!ParseAccountName(account_name, &account)) {
        result.outcome = SignInResult::Outcome::kBadName;
        LogAccess("Sign-in failed (not an account name): " + who);
        return result;
    }
    // The count goes by the full "DOMAIN\name", so the same user name under two domains has two
    // counts, while the address count is shared by both.
    const int64_t wait = LogInAttempts().WaitSeconds(address, account.Name());
    if (wait > 0) {
        result.outcome = SignInResult::Outcome::kWait;
        result.wait_seconds = wait;
        LogAccess("Sign-in refused (too many failed log-ins, " + std::to_string(wait) + " s to wait): " + who);
        return result;
    }
    const HiddenShares private_shares = PrivateShares(state.main_profile);
    if (private_shares.Empty()) {
        result.outcome = SignInResult::Outcome::kNoPrivateShares;
        return result;
    }
    if (session == nullptr || !state.network) {
        result.outcome = SignInResult::Outcome::kUnanswered;
        return result;
    }
    account.password = std::string(password);
    AccountCheck check = CheckNetworkAccount(*state.network, account, private_shares.Keys());
    // Silence says nothing about the password, so it is not counted as a failure; a server that is
    // down would otherwise lock people out.
    if (check.outcome == AccountCheck::Outcome::kUnanswered) {
        result.outcome = SignInResult::Outcome::kUnanswered;
        LogAccess("Sign-in failed (no server of a private share answered): " + who);
        return result;
    }
    if (check.outcome == AccountCheck::Outcome::kRefused || check.opens.empty()) {
        LogInAttempts().Failed(address, account.Name());
        if (check.outcome == AccountCheck::Outcome::kRefused) {
            LogAccess("Sign-in failed: " + who);
        } else {
            result.outcome = SignInResult::Outcome::kOpensNothing;
            LogAccess("Sign-in failed (the account may open no private share): " + who);
        }
        return result;
    }
    // Renewal comes before anything is recorded: if it fails, the failure counts stay and no
    // sign-in is stored.
    if (!RenewSession(*session, &result.new_session_id)) {
        LogAccess("Sign-in failed (no new session): " + who);
        return result;
    }
    LogInAttempts().Succeeded(address, account.Name());
    auto sign_in = std::make_shared<NetworkSignIn>();
    sign_in->account = std::move(account);
    sign_in->asked = std::move(check.asked);
    sign_in->opens = std::move(check.opens);
    sign_in->checked_at = platform::CurrentClock().NowSeconds();
    // Read before sign_in is moved into the session, after which the local pointer is null.
    result.shares_opened = sign_in->opens.size();
    result.shares_private = private_shares.Keys().size();
    SetNetworkSignIn(*session, std::move(sign_in));
    LogAccess("Sign-in succeeded: " + who + " (" + std::to_string(result.shares_opened) + " of " +
              std::to_string(result.shares_private) + " private shares)");
    result.outcome = SignInResult::Outcome::kSignedIn;
    return result;
}

void SignOut(Session* session, std::string_view address) {
    if (session == nullptr) return;
    // This pointer keeps the account alive past its removal from the session. The password is
    // wiped when the last holder lets go, which may be a search still running in another thread.
    const std::shared_ptr<const NetworkSignIn> sign_in = NetworkSignInOf(*session);
    if (!sign_in) return;
    const std::string name = sign_in->account.Name();
    SetNetworkSignIn(*session, nullptr);
    LogAccess("Sign-out: account " + Quoted(name) + " from " + std::string(address));
}

// With "A\X", "A\Y" and "B\Z" private and an account that opens "A\X", the result hides "A\Y" and
// "B\Z". The private set is read anew on each call, so a change in the settings takes effect at
// the next search.
HiddenShares SharesHiddenFrom(ServiceState& state, Session* session) {
    if (AdministratorLoggedIn(session, state.main_profile)) return HiddenShares();
    HiddenShares hidden = PrivateShares(state.main_profile);
    // Across sites the other sites' private items stay hidden: their
    // servers were not asked about the account.
    hidden.SetHidesOtherSites(true);
    if (session == nullptr || hidden.Empty()) return hidden;
    std::shared_ptr<const NetworkSignIn> sign_in = NetworkSignInOf(*session);
    if (!sign_in) return hidden;
    const int64_t now = platform::CurrentClock().NowSeconds();
    // With a recheck of 600 seconds, a check made at 1000 is stale from 1600 on. A clock set back,
    // say to 900, makes it stale too; otherwise the old answer would live on until the clock
    // caught up.
    const bool stale = now - sign_in->checked_at >= RecheckSeconds(state.main_profile) || now < sign_in->checked_at;
    std::set<std::string> unasked;
    for (const std::string& key : hidden.Keys()) {
        if (sign_in->asked.count(key) == 0) unasked.insert(key);
    }
    if ((stale || !unasked.empty()) && state.network) {
        // A copy is changed, never the stored sign-in, since other threads may be reading that one
        // without a lock.
        auto renewed = std::make_shared<NetworkSignIn>(*sign_in);
        const AccountCheck check = CheckNetworkAccount(*state.network, sign_in->account, stale ? hidden.Keys() : unasked);
        // A refusal ends the sign-in only when all private shares were asked about. Between full
        // checks only the servers of newly private shares are asked, and one of those may not know
        // an account that the others still accept.
        if (check.outcome == AccountCheck::Outcome::kRefused && stale) {
            // The server no longer takes the account (a changed password, a
            // disabled account): the sign-in ends.
            if (ReplaceNetworkSignIn(*session, sign_in.get(), nullptr)) LogAccess("Sign-in ended (the account was refused at its check): account " +
                      Quoted(sign_in->account.Name()));
            return hidden;
        }
        if (stale) {
            // Shares whose server did not answer stay hidden until the next
            // check: a share is shown only on its server's word.
            renewed->asked = check.asked;
            renewed->opens = check.opens;
            renewed->checked_at = now;
        } else {
            // The sets grow but checked_at stays, so asking about a new share does not put off the
            // next full check of the older ones.
            renewed->asked.insert(check.asked.begin(), check.asked.end());
            renewed->opens.insert(check.opens.begin(), check.opens.end());
        }
        // Kept only while the session still holds the sign-in checked (not
        // after a sign-out in the meantime); this search uses the answer.
        ReplaceNetworkSignIn(*session, sign_in.get(), renewed);
        sign_in = std::move(renewed);
    }
    return hidden.Except(sign_in->opens);
}

}  // namespace tovak
