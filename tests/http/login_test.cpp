#include "http/login.h"

#include <gtest/gtest.h>

#include <string>

#include "base/profile.h"
#include "http/session.h"
#include "service/service_context.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

class LoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(profile_.OpenIn(folder_.path()));
        std::string id;
        session_ = table_.FindOrCreate(&id).session;
        ASSERT_TRUE(session_);
    }

    void Configure(const char* user, const char* password) {
        ASSERT_TRUE(profile_.WriteString(kGeneralSection, "user", user));
        ASSERT_TRUE(profile_.WriteString(kGeneralSection, "password", password));
    }

    testing::TempFolder folder_;
    Profile profile_;
    SessionTable table_;
    std::shared_ptr<Session> session_;
};

TEST_F(LoginTest, WithoutAdministratorNameEveryoneIsAllowed) {
    Configure("", "");
    EXPECT_TRUE(AdminAccessAllowed(session_.get(), profile_));
    EXPECT_TRUE(AdminAccessAllowed(nullptr, profile_));
}

TEST_F(LoginTest, WithAdministratorNameOnlyALoggedInSessionIsAllowed) {
    Configure("admin", "Secret");
    EXPECT_FALSE(AdminAccessAllowed(session_.get(), profile_));
    EXPECT_FALSE(AdminAccessAllowed(nullptr, profile_));

    struct Case {
        const char* name;
        const char* password;
    } wrong[] = {{"admin", "secret"}, {"Admin", "Secret"}, {"admin", "Secret "},
                 {"admin", "Secre"},  {"", ""},           {"admin", ""}};
    for (const Case& c : wrong) {
        EXPECT_FALSE(LogIn(session_.get(), profile_, c.name, c.password)) << c.name << c.password;
    }
    EXPECT_FALSE(AdminAccessAllowed(session_.get(), profile_));

    EXPECT_TRUE(LogIn(session_.get(), profile_, "admin", "Secret"));
    EXPECT_TRUE(AdminAccessAllowed(session_.get(), profile_));
    std::string value;
    EXPECT_TRUE(GetSessionValue(*session_, kLoginVariable, &value));
    EXPECT_EQ(value, "1");

    // Another browser's session is not logged in.
    std::string other_id;
    auto other = table_.FindOrCreate(&other_id).session;
    EXPECT_FALSE(AdminAccessAllowed(other.get(), profile_));
}

TEST_F(LoginTest, PresenceOfTheLoginVariableIsEnough) {
    Configure("admin", "Secret");
    SetSessionValue(*session_, kLoginVariable, "0");
    EXPECT_TRUE(AdminAccessAllowed(session_.get(), profile_));
}

TEST_F(LoginTest, NoSessionCannotLogIn) {
    Configure("admin", "Secret");
    EXPECT_FALSE(LogIn(nullptr, profile_, "admin", "Secret"));
}

}  // namespace
}  // namespace tovak
