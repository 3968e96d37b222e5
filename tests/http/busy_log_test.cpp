#include "http/busy_log.h"

#include <gtest/gtest.h>

#include <string>

#include "base/logs.h"
#include "platform/file.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST(BusyLog, AFloodWritesOneLineASecondWithTheCountOfTheOthers) {
    testing::TempFolder folder;
    ASSERT_TRUE(OpenLogs(folder.path()));
    Switches().access = true;
    Switches().error = true;
    BusyLog log;
    // 3000 busy connections over three seconds.
    for (int64_t ms = 0; ms < 3000; ++ms) {
        log.Note("PC-" + std::to_string(ms), 10000 + ms);
        log.Flush(10000 + ms);
    }
    log.Flush(13000);
    log.Flush(14000);
    std::string access;
    std::string error;
    platform::ReadWholeFile(LogPath(LogFile::kAccess), &access);
    platform::ReadWholeFile(LogPath(LogFile::kError), &error);
    CloseLogs();
    // One line a second: PC-0, PC-1000 and PC-2000 each with the count of
    // the second before, then the last second's count alone.
    EXPECT_EQ(Count(access, "Request was skiped (server is too busy)"), 4u) << access;
    EXPECT_NE(access.find("Request was skiped (server is too busy): host \"PC-0\""), std::string::npos) << access;
    EXPECT_EQ(access.find("\"PC-0\" and"), std::string::npos) << access;
    EXPECT_NE(access.find("host \"PC-1000\" and 999 more in the last second"), std::string::npos) << access;
    EXPECT_NE(access.find("host \"PC-2000\" and 999 more in the last second"), std::string::npos) << access;
    EXPECT_NE(access.find("Request was skiped (server is too busy): 999 more in the last second"), std::string::npos)
        << access;
    EXPECT_EQ(Count(error, "warning: Request was skiped (server is too busy)"), 4u) << error;
}

}  // namespace
}  // namespace tovak
