#include "platform/error.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/thread.h"

namespace {

TEST(ErrorTest, SystemMessagesAreTheStandardEnglishTextsWithLineEnd) {
    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {
        {platform::kErrorFileNotFound, "The system cannot find the file specified.\r\n"},
        {platform::kErrorAccessDenied, "Access is denied.\r\n"},
        {platform::kErrorInvalidParameter, "The parameter is incorrect.\r\n"},
        {platform::kErrorBadNetPath, "The network path was not found.\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::SystemMessage(c.code), c.text) << c.code;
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
