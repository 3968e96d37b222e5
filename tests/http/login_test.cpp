#include "http/login.h"

#include <gtest/gtest.h>

#include <string>

#include "base/logs.h"
#include "base/profile.h"
#include "http/login_throttle.h"
#include "http/session.h"
#include "platform/file.h"
#include "service/service_context.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

using Outcome = LogInResult::Outcome;

class LoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(profile_.OpenIn(folder_.path()));
        ASSERT_TRUE(OpenLogs(folder_.path()));
        Switches().access = true;
        LogInAttempts().Clear();
        session_ = table_.FindOrCreate(&id_).session;
        ASSERT_TRUE(session_);
    }
    void TearDown() override {
        LogInAttempts().Clear();
        CloseLogs();
    }

    void Configure(const char* user, const char* password) {
        ASSERT_TRUE(profile_.WriteString(kGeneralSection, "user", user));
        ASSERT_TRUE(profile_.WriteString(kGeneralSection, "password", password));
    }
    Outcome Attempt(const char* name, const char* password, const char* address = "192.168.1.50") {
        return LogIn(session_.get(), profile_, name, password, address).outcome;
    }
    std::string AccessLog() {
        std::string text;
        platform::ReadWholeFile(LogPath(LogFile::kAccess), &text);
        return text;
    }

    testing::TempFolder folder_;
    Profile profile_;
    SessionTable table_;
    std::string id_;
    std::shared_ptr<Session> session_;
};

TEST_F(LoginTest, WithoutAdministratorNameEveryoneIsAllowed) {
    Configure("", "");
    EXPECT_TRUE(AdminAccessAllowed(session_.get(), profile_));
    EXPECT_TRUE(AdminAccessAllowed(nullptr, profile_));
    // There is nobody to log in as.
    EXPECT_EQ(Attempt("", ""), Outcome::kWrong);
}

TEST_F(LoginTest, ARightLogInRenewsTheIdentifierAndDropsThePlantedOne) {
    Configure("admin", "Secret");
    EXPECT_FALSE(AdminAccessAllowed(session_.get(), profile_));
    EXPECT_FALSE(AdminAccessAllowed(nullptr, profile_));

    struct Case {
        const char* name;
        const char* password;
    } wrong[] = {{"admin", "secret"}, {"Admin", "Secret"}, {"admin", "Secret "}, {"admin", "Secre"}};
    for (const Case& c : wrong) EXPECT_EQ(Attempt(c.name, c.password), Outcome::kWrong) << c.name << c.password;
    EXPECT_FALSE(AdminAccessAllowed(session_.get(), profile_));

    // The identifier an attacker planted before the log-in ...
    const std::string planted = id_;
    const LogInResult result = LogIn(session_.get(), profile_, "admin", "Secret", "192.168.1.50");
    ASSERT_EQ(result.outcome, Outcome::kLoggedIn);
    EXPECT_TRUE(AdminAccessAllowed(session_.get(), profile_));
    EXPECT_NE(result.new_session_id, planted);
    EXPECT_EQ(session_->Id(), result.new_session_id);
    // ... finds a new, empty session now; the new one finds the log-in.
    std::string lookup = planted;
    const SessionLookup old = table_.FindOrCreate(&lookup);
    EXPECT_TRUE(old.created);
    EXPECT_FALSE(AdminAccessAllowed(old.session.get(), profile_));
    lookup = result.new_session_id;
    EXPECT_EQ(table_.FindOrCreate(&lookup).session, session_);

    // Every attempt is in the access log with the address and the name,
    // never the password.
    const std::string log = AccessLog();
    EXPECT_NE(log.find("Log-in failed: user \"Admin\" from 192.168.1.50"), std::string::npos) << log;
    EXPECT_NE(log.find("Log-in succeeded: user \"admin\" from 192.168.1.50"), std::string::npos) << log;
    EXPECT_EQ(log.find("Secret"), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST_F(LoginTest, AChangedNameOrPasswordEndsTheLogInsMadeBefore) {
    Configure("admin", "Secret");
    ASSERT_EQ(Attempt("admin", "Secret"), Outcome::kLoggedIn);
    std::string other_id;
    auto other = table_.FindOrCreate(&other_id).session;
    ASSERT_EQ(LogIn(other.get(), profile_, "admin", "Secret", "192.168.1.51").outcome, Outcome::kLoggedIn);

    // This session changes the password on its page: it stays logged in
    // under a new identifier, the other one is out.
    ASSERT_TRUE(profile_.WriteString(kGeneralSection, "password", "New one"));
    std::string renewed;
    ASSERT_TRUE(KeepLogInAfterAccountChange(session_.get(), profile_, &renewed));
    EXPECT_TRUE(AdminAccessAllowed(session_.get(), profile_));
    EXPECT_FALSE(AdminAccessAllowed(other.get(), profile_));

    // A change made elsewhere (the applet, by hand) ends this one too.
    ASSERT_TRUE(profile_.WriteString(kGeneralSection, "user", "root"));
    EXPECT_FALSE(AdminAccessAllowed(session_.get(), profile_));
    // A value set by hand in a session is no log-in.
    SetSessionValue(*other, kLoginVariable, "1");
    EXPECT_FALSE(AdminAccessAllowed(other.get(), profile_));
}

TEST_F(LoginTest, LogOutEndsTheSessionOnTheServer) {
    Configure("admin", "Secret");
    const LogInResult result = LogIn(session_.get(), profile_, "admin", "Secret", "192.168.1.50");
    ASSERT_EQ(result.outcome, Outcome::kLoggedIn);
    LogOut(session_.get(), "192.168.1.50");
    EXPECT_FALSE(AdminAccessAllowed(session_.get(), profile_));
    std::string lookup = result.new_session_id;
    EXPECT_TRUE(table_.FindOrCreate(&lookup).created);  // the cookie finds nothing
    EXPECT_NE(AccessLog().find("Log-out from 192.168.1.50"), std::string::npos);
    EXPECT_EQ(LogIn(nullptr, profile_, "admin", "Secret", "192.168.1.50").outcome, Outcome::kWrong);
}

TEST_F(LoginTest, AfterAFewFailuresEachAttemptWaitsTwiceAsLongUpToTheCapAndIsNotChecked) {
    testing::FixedClock clock(1'700'000'000'000);
    Configure("admin", "Secret");
    for (int i = 1; i < LogInThrottle::kFreeFailures; ++i) EXPECT_EQ(Attempt("admin", "guess"), Outcome::kWrong);
    EXPECT_EQ(Attempt("admin", "guess"), Outcome::kWrong);  // the fifth sets the first wait
    int64_t expected_wait = LogInThrottle::kFirstWaitSeconds;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // Too early: refused at once without a check, even when right.
        const LogInResult early = LogIn(session_.get(), profile_, "admin", "Secret", "192.168.1.50");
        EXPECT_EQ(early.outcome, Outcome::kWait);
        EXPECT_EQ(early.wait_seconds, expected_wait);
        EXPECT_FALSE(AdminAccessAllowed(session_.get(), profile_));
        // Another address trying the same name waits as well, and so does
        // this address trying another name.
        EXPECT_EQ(Attempt("ADMIN", "Secret", "192.168.1.99"), Outcome::kWait);
        EXPECT_EQ(Attempt("other", "Secret", "192.168.1.50"), Outcome::kWait);
        clock.Set(clock.NowMs() + expected_wait * 1000);
        EXPECT_EQ(Attempt("admin", "guess"), Outcome::kWrong);
        expected_wait = std::min(expected_wait * 2, LogInThrottle::kMaxWaitSeconds);
    }
    EXPECT_EQ(expected_wait, LogInThrottle::kMaxWaitSeconds);
    EXPECT_NE(AccessLog().find("Log-in refused (too many failed log-ins, 60 s to wait): user \"admin\" from "
                               "192.168.1.50"),
              std::string::npos);
    // Once the wait is over the right password is taken, and the count ends.
    clock.Set(clock.NowMs() + LogInThrottle::kMaxWaitSeconds * 1000);
    EXPECT_EQ(Attempt("admin", "Secret"), Outcome::kLoggedIn);
    EXPECT_EQ(LogInAttempts().WaitSeconds("192.168.1.50", "admin"), 0);
}

}  // namespace
}  // namespace tovak
