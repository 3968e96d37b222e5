#include "http/network_sign_in.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/logs.h"
#include "base/profile.h"
#include "base/service_state.h"
#include "http/login.h"
#include "http/login_throttle.h"
#include "http/session.h"
#include "platform/file.h"
#include "scanning/folder_network.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

namespace fs = std::filesystem;
using Outcome = SignInResult::Outcome;

void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A folder network with two stations of private shares and a third that
// cannot be reached:
//   ACCOUNTING: books (alice, OFFICE\bob), payroll (alice), public
//   HR: staff (alice)
//   FAR: vault, switched off
class NetworkSignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        lan_ = fs::path(folder_.path()) / "lan";
        for (const char* share : {"books", "payroll", "public"}) fs::create_directories(lan_ / "OFFICE/ACCOUNTING" / share);
        WriteFile(lan_ / "OFFICE/ACCOUNTING/.tovak-users.books", "alice:wonder\nOFFICE\\bob:builder\n");
        WriteFile(lan_ / "OFFICE/ACCOUNTING/.tovak-users.payroll", "alice:wonder\n");
        WriteFile(lan_ / "OFFICE/ACCOUNTING/.tovak-users", "carol:sing\n");
        WriteFile(lan_ / "OFFICE/HR/.tovak-users.staff", "alice:wonder\n");
        fs::create_directories(lan_ / "OFFICE/HR/staff");
        WriteFile(lan_ / "OFFICE/FAR/.tovak-unreachable", "");
        fs::create_directories(lan_ / "OFFICE/FAR/vault");
        ASSERT_TRUE(state_.main_profile.OpenIn(folder_.path()));
        ASSERT_TRUE(state_.main_profile.WriteString("ACCOUNTING", "private_shares", "books,payroll"));
        ASSERT_TRUE(state_.main_profile.WriteString("HR", "private_shares", "staff"));
        ASSERT_TRUE(state_.main_profile.WriteString("FAR", "private_shares", "vault"));
        state_.network = std::make_unique<FolderNetwork>(lan_.string());
        ASSERT_TRUE(OpenLogs(folder_.path()));
        Switches().access = true;
        LogInAttempts().Clear();
        session_ = table_.FindOrCreate(&id_).session;
    }
    void TearDown() override {
        LogInAttempts().Clear();
        CloseLogs();
    }
    SignInResult Attempt(const std::string& name, const std::string& password, Session* session = nullptr) {
        return SignIn(session != nullptr ? session : session_.get(), state_, name, password, "192.168.1.50");
    }
    std::set<std::string> Hidden(Session* session = nullptr) {
        return SharesHiddenFrom(state_, session != nullptr ? session : session_.get()).Keys();
    }
    std::string AccessLog() {
        std::string text;
        platform::ReadWholeFile(LogPath(LogFile::kAccess), &text);
        return text;
    }

    testing::FixedClock clock_{1767225600000};
    testing::TempFolder folder_;
    fs::path lan_;
    ServiceState state_;
    SessionTable table_;
    std::string id_;
    std::shared_ptr<Session> session_;
};

TEST_F(NetworkSignInTest, EachPersonSeesThePrivateSharesTheirAccountOpens) {
    const std::set<std::string> all = {"ACCOUNTING\\BOOKS", "ACCOUNTING\\PAYROLL", "FAR\\VAULT", "HR\\STAFF"};
    EXPECT_EQ(Hidden(), all);
    EXPECT_EQ(SharesHiddenFrom(state_, nullptr).Keys(), all);

    const std::string before = id_;
    const SignInResult alice = Attempt("alice", "wonder");
    ASSERT_EQ(alice.outcome, Outcome::kSignedIn);
    EXPECT_EQ(alice.shares_opened, 3u);
    EXPECT_EQ(alice.shares_private, 4u);
    // A new identifier: one planted before the sign-in is worth nothing.
    EXPECT_NE(alice.new_session_id, before);
    std::string old_id = before;
    EXPECT_TRUE(table_.FindOrCreate(&old_id).created);
    EXPECT_EQ(Hidden(), (std::set<std::string>{"FAR\\VAULT"}));
    // The other sites cannot check her account: across sites their private
    // items stay hidden from her.
    EXPECT_TRUE(SharesHiddenFrom(state_, session_.get()).HidesOtherSites());
    const std::optional<NetworkAccount> account = SignedInAccount(*session_);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->Name(), "alice");
    EXPECT_EQ(account->password, "wonder");

    std::string bob_id;
    auto bob = table_.FindOrCreate(&bob_id).session;
    ASSERT_EQ(Attempt("OFFICE\\bob", "builder", bob.get()).outcome, Outcome::kSignedIn);
    EXPECT_EQ(Hidden(bob.get()), (std::set<std::string>{"ACCOUNTING\\PAYROLL", "FAR\\VAULT", "HR\\STAFF"}));
    EXPECT_EQ(SignedInAccount(*bob)->domain, "OFFICE");

    // The administrator still sees everything; an account opening nothing
    // is not signed in.
    ASSERT_TRUE(state_.main_profile.WriteString("GENERAL", "user", "admin"));
    ASSERT_TRUE(state_.main_profile.WriteString("GENERAL", "password", "Secret"));
    std::string admin_id;
    auto admin = table_.FindOrCreate(&admin_id).session;
    ASSERT_EQ(LogIn(admin.get(), state_.main_profile, "admin", "Secret", "127.0.0.1").outcome,
              LogInResult::Outcome::kLoggedIn);
    EXPECT_TRUE(Hidden(admin.get()).empty());
    EXPECT_FALSE(SharesHiddenFrom(state_, admin.get()).HidesOtherSites());
    std::string carol_id;
    auto carol = table_.FindOrCreate(&carol_id).session;
    EXPECT_EQ(Attempt("carol", "sing", carol.get()).outcome, Outcome::kOpensNothing);
    EXPECT_FALSE(SignedInAccount(*carol));
    EXPECT_EQ(Hidden(carol.get()), all);

    // Signing out ends the network sign-in, not the session.
    SignOut(session_.get(), "192.168.1.50");
    EXPECT_FALSE(SignedInAccount(*session_));
    EXPECT_EQ(Hidden(), all);
    const std::string log = AccessLog();
    EXPECT_NE(log.find("Sign-in succeeded: account \"alice\" from 192.168.1.50 (3 of 4 private shares)"),
              std::string::npos);
    EXPECT_NE(log.find("Sign-out: account \"alice\" from 192.168.1.50"), std::string::npos);
    EXPECT_EQ(log.find("wonder"), std::string::npos);
    EXPECT_EQ(log.find("builder"), std::string::npos);
}

TEST_F(NetworkSignInTest, WrongAccountsAreRefusedAndCountAgainstTheGuessingLimit) {
    for (const char* name : {"", "\\bob", "OFFICE\\", "a\\b\\c", "bob:x", "bo*b", "bob\x01"}) {
        EXPECT_EQ(Attempt(name, "x").outcome, Outcome::kBadName) << name;
    }
    for (int i = 0; i < LogInThrottle::kFreeFailures; ++i) {
        EXPECT_EQ(Attempt("alice", "guess" + std::to_string(i)).outcome, Outcome::kWrong);
    }
    // The right password within the wait is not even checked.
    const SignInResult held = Attempt("alice", "wonder");
    EXPECT_EQ(held.outcome, Outcome::kWait);
    EXPECT_EQ(held.wait_seconds, 1);
    EXPECT_FALSE(SignedInAccount(*session_));
    clock_.Set(clock_.NowMs() + 1000);
    EXPECT_EQ(Attempt("alice", "wonder").outcome, Outcome::kSignedIn);
    const std::string log = AccessLog();
    EXPECT_NE(log.find("Sign-in failed: account \"alice\" from 192.168.1.50"), std::string::npos);
    EXPECT_NE(log.find("Sign-in refused (too many failed log-ins, 1 s to wait): account \"alice\""),
              std::string::npos);
    EXPECT_EQ(log.find("guess"), std::string::npos);
}

TEST_F(NetworkSignInTest, NothingToCheckAgainstIsNoSignInAndNotAFailure) {
    ASSERT_TRUE(state_.main_profile.WriteString("ACCOUNTING", "private_shares", nullptr));
    ASSERT_TRUE(state_.main_profile.WriteString("HR", "private_shares", nullptr));
    // Only the switched-off station holds a private share.
    for (int i = 0; i < 2 * LogInThrottle::kFreeFailures; ++i) {
        EXPECT_EQ(Attempt("alice", "wonder").outcome, Outcome::kUnanswered);
    }
    ASSERT_TRUE(state_.main_profile.WriteString("FAR", "private_shares", nullptr));
    EXPECT_EQ(Attempt("alice", "wonder").outcome, Outcome::kNoPrivateShares);
    EXPECT_FALSE(SignedInAccount(*session_));
}

TEST_F(NetworkSignInTest, TheAnswerIsKeptForTheRecheckTimeThenAskedAgain) {
    ASSERT_TRUE(state_.main_profile.WriteString("GENERAL", "signinrecheck", "600"));
    ASSERT_EQ(Attempt("alice", "wonder").outcome, Outcome::kSignedIn);
    const int64_t start = clock_.NowMs();
    // The server takes payroll away from alice: the kept answer holds until
    // the check is due.
    WriteFile(lan_ / "OFFICE/ACCOUNTING/.tovak-users.payroll", "dave:x\n");
    clock_.Set(start + 599000);
    EXPECT_EQ(Hidden(), (std::set<std::string>{"FAR\\VAULT"}));
    clock_.Set(start + 600000);
    EXPECT_EQ(Hidden(), (std::set<std::string>{"ACCOUNTING\\PAYROLL", "FAR\\VAULT"}));
    // A share made private since the check is asked about at once.
    ASSERT_TRUE(state_.main_profile.WriteString("ACCOUNTING", "private_shares", "books,payroll,public"));
    EXPECT_EQ(Hidden(), (std::set<std::string>{"ACCOUNTING\\PAYROLL", "FAR\\VAULT"}));
    // The password changes on every server: the next check ends the sign-in.
    for (const char* file : {"OFFICE/ACCOUNTING/.tovak-users.books", "OFFICE/HR/.tovak-users.staff"}) {
        WriteFile(lan_ / file, "alice:new-one\n");
    }
    clock_.Set(start + 1200000);
    EXPECT_EQ(Hidden().size(), 5u);
    EXPECT_FALSE(SignedInAccount(*session_));
    EXPECT_NE(AccessLog().find("Sign-in ended (the account was refused at its check): account \"alice\""),
              std::string::npos);
}

TEST_F(NetworkSignInTest, TheAccountGoesWithTheSessionAndWipesItsPassword) {
    ASSERT_EQ(Attempt("alice", "wonder").outcome, Outcome::kSignedIn);
    std::weak_ptr<const NetworkSignIn> held = NetworkSignInOf(*session_);
    EndSession(*session_);
    EXPECT_TRUE(held.expired());

    // Expiry of an unused session drops it too.
    std::string id;
    auto later = table_.FindOrCreate(&id).session;
    ASSERT_EQ(Attempt("alice", "wonder", later.get()).outcome, Outcome::kSignedIn);
    held = NetworkSignInOf(*later);
    clock_.Set(clock_.NowMs() + (kSessionLifetimeSeconds + 1) * 1000);
    table_.Expire();
    EXPECT_TRUE(held.expired());
    EXPECT_FALSE(SignedInAccount(*later));

    // A copy keeps its own password; a moved-from or wiped account holds
    // nothing.
    NetworkAccount account("OFFICE", "alice", "wonder");
    NetworkAccount copy = account;
    NetworkAccount moved = std::move(account);
    EXPECT_EQ(copy.password, "wonder");
    EXPECT_EQ(moved.password, "wonder");
    EXPECT_TRUE(account.password.empty() && account.user.empty() && account.domain.empty());
    moved.Wipe();
    EXPECT_TRUE(moved.password.empty());
    EXPECT_EQ(copy.Name(), "OFFICE\\alice");
}

}  // namespace
}  // namespace tovak
