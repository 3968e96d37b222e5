#include "platform/error.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/thread.h"

namespace {

TEST(ErrorTest, SystemMessagesAreEnglishTextsWithLineEnd) {
    // Windows says "Access is denied.", wine "Access denied.".
    const std::string message = platform::SystemMessage(platform::kErrorAccessDenied);
    ASSERT_GE(message.size(), 2u);
    EXPECT_EQ(message.rfind("Access ", 0), 0u) << message;
    EXPECT_NE(message.find("denied.\r\n"), std::string::npos) << message;
    EXPECT_EQ(message.substr(message.size() - 2), "\r\n");
    EXPECT_EQ(platform::SystemMessage(0x0FEDCBA9), "") << "no message for an unknown code";
}

TEST(ErrorTest, LastErrorIsPerThread) {
    platform::SetLastError(platform::kErrorAccessDenied);
    EXPECT_EQ(platform::LastError(), platform::kErrorAccessDenied);
    uint32_t seen_by_other = 1;
    platform::Thread other;
    ASSERT_TRUE(other.Start([&] {
        platform::SetLastError(platform::kErrorFileNotFound);
        seen_by_other = platform::LastError();
    }));
    other.Join();
    EXPECT_EQ(seen_by_other, platform::kErrorFileNotFound);
    EXPECT_EQ(platform::LastError(), platform::kErrorAccessDenied);
    // Asking for a message leaves the last error as it was.
    platform::SystemMessage(platform::kErrorInvalidParameter);
    EXPECT_EQ(platform::LastError(), platform::kErrorAccessDenied);
}

}  // namespace
