#include "platform/protect.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/random.h"
#include "tests/support/temp_folder.h"

namespace {

class SecretsTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetMachineKeyPath(folder_.file("machine.key")); }
    tovak::testing::TempFolder folder_;
};

TEST_F(SecretsTest, ProtectedSecretsRoundTripAndHideThePlainText) {
    for (const std::string& plain : {std::string("s3cret P\xC3\xA4ssword"), std::string(), std::string(300, 'x')}) {
        std::string sealed, opened;
        ASSERT_TRUE(platform::ProtectSecret(plain, &sealed));
        if (!plain.empty()) {
            EXPECT_EQ(sealed.find(plain), std::string::npos);
        }
        ASSERT_TRUE(platform::UnprotectSecret(sealed, &opened));
        EXPECT_EQ(opened, plain);
    }
}

TEST_F(SecretsTest, TamperedBytesDoNotAuthenticate) {
    std::string sealed;
    ASSERT_TRUE(platform::ProtectSecret("password", &sealed));
    ASSERT_GT(sealed.size(), 40u);
    // The start of the header, the end of the sealed text and its last byte.
    for (size_t at : {size_t{0}, sealed.size() - 30, sealed.size() - 1}) {
        std::string tampered = sealed;
        tampered[at] = static_cast<char>(tampered[at] ^ 0x01);
        std::string opened = "unchanged";
        EXPECT_FALSE(platform::UnprotectSecret(tampered, &opened)) << "byte " << at;
    }
    std::string opened;
    EXPECT_FALSE(platform::UnprotectSecret(sealed.substr(0, sealed.size() - 1), &opened));
    EXPECT_FALSE(platform::UnprotectSecret("", &opened));
}

TEST(SecureRandomTest, FillsBuffersWithFreshBytes) {
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_TRUE(platform::SecureRandom(a, sizeof a));
    ASSERT_TRUE(platform::SecureRandom(b, sizeof b));
    EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof a), std::string(reinterpret_cast<char*>(b), sizeof b));
    EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof a), std::string(sizeof a, '\0'));
    EXPECT_TRUE(platform::SecureRandom(a, 0));
}

}  // namespace
