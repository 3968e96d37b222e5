#include "base/text_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/text.h"
#include "tests/support/fixed_clock.h"

namespace tovak {
namespace {

using testing::FixedClock;

TEST(HttpDateTest, FormatsTheServiceClockTimeInUtc) {
    struct Case {
        int64_t utc_ms;
        const char* expected;
    };
    // The rows run in order, so a stamp kept between calls would show: 1230768000500 follows
    // 1230768001000 and has to return to second 00.
    const Case cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {999, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {1230768000000, "Thu, 01 Jan 2009 00:00:00 GMT"},
        {1230768000999, "Thu, 01 Jan 2009 00:00:00 GMT"},  // the same second
        {1230768001000, "Thu, 01 Jan 2009 00:00:01 GMT"},  // the next one
        {1230768000500, "Thu, 01 Jan 2009 00:00:00 GMT"},  // a clock set back
        {946641909999, "Fri, 31 Dec 1999 12:05:09 GMT"},
        {1709251199000, "Thu, 29 Feb 2024 23:59:59 GMT"},
        {2147483648000, "Tue, 19 Jan 2038 03:14:08 GMT"},
    };
    for (const Case& c : cases) {
        // A local offset must not show: the stamp is in UTC.
        FixedClock clock(c.utc_ms, 2 * 3600 * 1000);
        EXPECT_EQ(HttpDate(), c.expected) << c.utc_ms;
        EXPECT_EQ(HttpDate(c.utc_ms), c.expected) << c.utc_ms;
    }
}

TEST(ElapsedTextTest, JoinsTheNonEmptyFieldsWithTheirUnits) {
    struct Case {
        int64_t elapsed_seconds;
        int start_millisecond;
        int now_millisecond;
        const char* expected;
    };
    // Milliseconds appear only when the seconds field is 0 and the difference is positive: 120 s
    // with 200 -> 230 ends in 030ms, while 5 s with 200 -> 900 drops its 700. Once a larger unit
    // is present, the smaller ones down to seconds are printed even as 00. If nothing is left to
    // print, the text is 001ms.
    const Case cases[] = {
        {5, 200, 900, "05s"},
        {120, 200, 230, "02m 00s 030ms"},
        {86400 + 7, 0, 500, "01 day 00h 00m 07s"},
        {0, 300, 100, "001ms"},
        {0, 300, 300, "001ms"},
        {0, 100, 350, "250ms"},
        {86400, 100, 145, "01 day 00h 00m 00s 045ms"},
        {86400, 145, 100, "01 day 00h 00m 00s"},
        {2 * 86400 + 3 * 3600 + 4 * 60 + 5, 0, 0, "02 days 03h 04m 05s"},
        {3600 + 61, 0, 999, "01h 01m 01s"},
        {3600, 0, 0, "01h 00m 00s"},
        {-30, 0, 0, "001ms"},  // the clock was set back
    };
    const int64_t now_seconds = 1230768000 + 12345;
    for (const Case& c : cases) {
        FixedClock clock(now_seconds * 1000 + c.now_millisecond, 3600 * 1000);
        platform::CivilTime start_local;
        start_local.millisecond = c.start_millisecond;
        EXPECT_EQ(ElapsedText(now_seconds - c.elapsed_seconds, start_local), c.expected)
            << c.elapsed_seconds << " s, " << c.start_millisecond << " -> " << c.now_millisecond;
    }
}

TEST(SystemErrorTextTest, AppendsTheCodeToTheMessageWithoutItsLineEnd) {
    EXPECT_EQ(SystemErrorText(5), "Access is denied. (0x0005)");
    EXPECT_EQ(SystemErrorText(2), "The system cannot find the file specified. (0x0002)");
}

TEST(SystemErrorTextTest, IsEmptyForAnUnknownCodeOrATooSmallBuffer) {
    EXPECT_EQ(SystemErrorText(0x20001234u), "");
    // The smallest size that still gives the text; one less gives an empty string, not a shortened
    // message.
    const size_t needed = platform::SystemMessage(5).size() + 14;
    EXPECT_EQ(SystemErrorText(5, needed), "Access is denied. (0x0005)");
    EXPECT_EQ(SystemErrorText(5, needed - 1), "");
    EXPECT_EQ(SystemErrorText(5, 0), "");
}

TEST(LogSafeTextTest, EscapesEveryControlCharacterButTheClosingLineEnd) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain \\\\STATION\\share\\a b.txt", "plain \\\\STATION\\share\\a b.txt"},
        {"a\rb\nc", "a\\x0Db\\x0Ac"},
        {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\x09del\\x7F"},
        {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
        {"ends with its line end\r\n", "ends with its line end\r\n"},
        {"\r\n inside\r\n", "\\x0D\\x0A inside\r\n"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(LogSafeText(in), out) << in;
}

TEST(WideToSystemTextTest, CutsOnACharacterBoundaryAndTerminates) {
    const std::u16string wide = u"Gr\u00fc\u00dfe aus K\u00f6ln";
    const std::string full = platform::WideToSystem(wide);
    for (size_t size = 1; size <= full.size() + 2; ++size) {
        char out[64];
        // The fill turns out[size] into a guard byte, so size has to stay below 64.
        std::memset(out, 'x', sizeof out);
        const size_t written = WideToSystemText(wide.c_str(), out, size);
        ASSERT_LT(written, size);
        EXPECT_EQ(out[written], '\0');
        EXPECT_EQ(out[size], 'x') << "wrote past the given size " << size;
        const std::string got(out, written);
        EXPECT_EQ(full.compare(0, got.size(), got), 0) << size;
        // No character is cut in half.
        const std::u16string back = platform::SystemToWide(got);
        EXPECT_EQ(wide.compare(0, back.size(), back), 0) << size;
        // The terminator takes one byte, so the whole text fits only from full.size() + 1 on.
        if (size > full.size()) {
            EXPECT_EQ(got, full);
        }
    }
    char out[4] = {'x', 'x', 'x', 'x'};
    // Size 0 leaves no room even for the terminator, so nothing is written.
    EXPECT_EQ(WideToSystemText(u"abc", out, 0), 0u);
    EXPECT_EQ(out[0], 'x');
}

}  // namespace
}  // namespace tovak
