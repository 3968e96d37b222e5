#include "base/admin_password.h"

#include <gtest/gtest.h>

#include <string>

#include "base/ini_file.h"
#include "base/profile.h"
#include "platform/file.h"
#include "platform/protect.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

class AdminPasswordTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetMachineKeyPath(folder_.file("machine.key"));
        ASSERT_TRUE(profile_.OpenIn(folder_.path()));
    }

    std::string Raw() {
        std::string text;
        platform::ReadWholeFile(folder_.file("Tovak.ini"), &text);
        return text;
    }

    std::string Stored() {
        IniDocument document;
        document.Parse(Raw());
        return document.FindValue("GENERAL", "password").value_or("<absent>");
    }

    // Tovak.ini as an older version left it: the password protected.
    void WriteProtected(const std::string& plain) {
        std::string bytes;
        ASSERT_TRUE(platform::ProtectSecret(plain, &bytes));
        std::string hex;
        for (unsigned char byte : bytes) {
            hex += "0123456789abcdef"[byte >> 4];
            hex += "0123456789abcdef"[byte & 15];
        }
        WriteRaw("[GENERAL]\r\nuser=admin\r\npassword=" + std::string(Profile::kProtectedMark) + hex + "\r\n");
    }

    void WriteRaw(const std::string& text) {
        platform::File file;
        ASSERT_TRUE(file.Open(folder_.file("Tovak.ini"), platform::FileAccess::kWrite,
                              platform::FileCreation::kCreateAlways));
        ASSERT_TRUE(file.Write(text.data(), text.size()));
    }

    static bool IsHash(const std::string& stored) { return stored.rfind(Profile::kHashedMark, 0) == 0; }

    testing::TempFolder folder_;
    Profile profile_;
};

// Every way a password is saved (the General page's form save, a single
// write, a whole section) leaves a salted hash that neither holds the
// password nor tells its length, and only the right password matches it.
TEST_F(AdminPasswordTest, EverySaveStoresASaltedHashThatOnlyTheRightPasswordMatches) {
    const std::string long_password = "Adm1n secret \xC3\xA9t\xC3\xA9!";
    ASSERT_TRUE(profile_.WriteStrings("GENERAL", {{"password", long_password, ""}}));
    const std::string first = Stored();
    EXPECT_TRUE(IsHash(first)) << first;
    EXPECT_EQ(Raw().find("Adm1n"), std::string::npos);
    EXPECT_TRUE(VerifyAdminPassword(profile_, long_password));
    for (const char* wrong : {"", "adm1n secret \xC3\xA9t\xC3\xA9!", "Adm1n secret", "x"}) {
        EXPECT_FALSE(VerifyAdminPassword(profile_, wrong)) << wrong;
    }
    EXPECT_EQ(Stored(), first);  // checking writes nothing

    ASSERT_TRUE(profile_.WriteString("GENERAL", "password", "a"));
    EXPECT_EQ(Stored().size(), first.size());  // the length does not show
    EXPECT_TRUE(VerifyAdminPassword(profile_, "a"));
    ASSERT_TRUE(profile_.WriteString("GENERAL", "password", "a"));
    EXPECT_NE(Stored(), first);

    std::string section("user=admin");
    section += '\0';
    section += "password=plain in a section";
    section += std::string(2, '\0');
    ASSERT_TRUE(profile_.WriteSection("GENERAL", section));
    EXPECT_TRUE(IsHash(Stored()));
    EXPECT_EQ(Raw().find("plain in"), std::string::npos);
    EXPECT_TRUE(VerifyAdminPassword(profile_, "plain in a section"));
    // The stored hash handed back through a section save stays the same hash.
    const std::string hashed = Stored();
    ASSERT_TRUE(profile_.WriteSection("GENERAL", profile_.GetSection("GENERAL")));
    EXPECT_EQ(Stored(), hashed);

    // Station and mail passwords must be given back to their servers: they
    // stay protected.
    ASSERT_TRUE(profile_.WriteString("STATION1", "password", "station pw"));
    EXPECT_EQ(profile_.GetString("STATION1", "password"), "station pw");
}

// A protected (or hand-typed plain) password of an older installation is
// accepted once and replaced by its hash right then; a wrong password
// changes nothing. A section save replaces it as well.
TEST_F(AdminPasswordTest, AnOlderStoredPasswordIsAcceptedOnceAndReplacedByItsHash) {
    WriteProtected("old secret");
    const std::string before = Stored();
    EXPECT_FALSE(VerifyAdminPassword(profile_, "old secrets"));
    EXPECT_EQ(Stored(), before);
    EXPECT_TRUE(VerifyAdminPassword(profile_, "old secret"));
    EXPECT_TRUE(IsHash(Stored())) << Stored();
    EXPECT_TRUE(VerifyAdminPassword(profile_, "old secret"));
    EXPECT_FALSE(VerifyAdminPassword(profile_, "old secrets"));

    WriteRaw("[GENERAL]\r\nuser=admin\r\npassword=typed by hand\r\n");
    EXPECT_TRUE(VerifyAdminPassword(profile_, "typed by hand"));
    EXPECT_TRUE(IsHash(Stored()));

    WriteProtected("kept");
    ASSERT_TRUE(profile_.WriteSection("GENERAL", profile_.GetSection("GENERAL")));
    EXPECT_TRUE(IsHash(Stored()));
    EXPECT_TRUE(VerifyAdminPassword(profile_, "kept"));

    WriteProtected("upgraded");
    EXPECT_TRUE(UpgradeAdminPassword(profile_));
    EXPECT_TRUE(IsHash(Stored()));
    EXPECT_TRUE(VerifyAdminPassword(profile_, "upgraded"));
}

TEST_F(AdminPasswordTest, AnEmptyOrDamagedStoredPasswordMatchesOnlyWhatItMust) {
    ASSERT_TRUE(profile_.WriteString("GENERAL", "password", ""));
    EXPECT_FALSE(AdminPasswordSet(profile_));
    EXPECT_TRUE(VerifyAdminPassword(profile_, ""));
    EXPECT_FALSE(VerifyAdminPassword(profile_, "anything"));
    EXPECT_TRUE(UpgradeAdminPassword(profile_));
    EXPECT_EQ(Stored(), "");

    ASSERT_TRUE(profile_.WriteString("GENERAL", "password", "right"));
    EXPECT_TRUE(AdminPasswordSet(profile_));
    std::string damaged = Stored();
    damaged[damaged.size() - 2] = damaged[damaged.size() - 2] == 'A' ? 'B' : 'A';
    const std::string mark = Profile::kHashedMark;
    for (const std::string& stored : {damaged, mark, mark + "$argon2id$", mark + "$pbkdf2-sha256$1$zz$00"}) {
        WriteRaw("[GENERAL]\r\npassword=" + stored + "\r\n");
        EXPECT_FALSE(VerifyAdminPassword(profile_, "right")) << stored;
        EXPECT_FALSE(VerifyAdminPassword(profile_, stored)) << stored;
        EXPECT_FALSE(VerifyAdminPassword(profile_, "")) << stored;
    }
}

}  // namespace
}  // namespace tovak
