#include "pages/page_formats.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"

namespace tovak {
namespace {

TEST(SizeTextTest, UnitsChangeAtTheirBoundaries) {
    const struct {
        int64_t size;
        const char* text;
    } cases[] = {
        {0, "0"},           {1024, "1024"},         {1025, "1Kb"},          {1048575, "1023Kb"},
        {1048576, "1.0Mb"}, {1572864, "1.5Mb"},     {104857599, "100.0Mb"}, {104857600, "100Mb"},
        {5368709120LL, "5120Mb"},
    };
    for (const auto& c : cases) EXPECT_EQ(SizeText(c.size), c.text) << c.size;
}

int64_t FileTimeOf(int year, int month, int day, int hour = 0) {
    platform::CivilTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    return platform::FileTimeFromUnixMs(platform::MsFromCivil(t));
}

TEST(DateTextTest, DayMonthWithTwoDigitsYear) {
    EXPECT_EQ(DateText(FileTimeOf(2009, 1, 1)), "1.01.2009");
    EXPECT_EQ(DateText(FileTimeOf(2009, 3, 5)), "5.03.2009");
    EXPECT_EQ(DateText(FileTimeOf(2026, 12, 31, 23)), "31.12.2026");  // as stored, no local time
}

TEST(LineColourTest, KindsOfTheRule) {
    const struct {
        const char* line;
        bool error_log;
        int kind;
    } cases[] = {
        {"Scanning process started", false, 0},
        {"Share walk failed: Access is denied. (0x0005)", false, 1},
        {"Could not read error list", false, 1},
        {"Scanning process complete successfully with 2 errors", false, 0},
        {"warning: station not reachable", false, 2},
        {"The network name cannot be found. (0x0035)", false, 2},
        {"Send \"errors and warnings\" notification", false, 0},
        {"Send \"Errors and Warnings\" notification failed", false, 1},
        // In the error log plain errors stay black, warnings stay blue.
        {"Fatal error: HTTP Server creation error", true, 0},
        {"warning: disk almost full", true, 2},
        {"warning: Client connection failed", true, 0},  // "failed" comes first
        {"critical error in the index", true, 1},
        {"Scanning process failed with uninspected error", true, 1},
        {"complete successfully after uninspected error", false, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(LineColourKind(c.line, c.error_log), c.kind) << c.line;
    EXPECT_STREQ(LineColour("ok", false), "#000000");
    EXPECT_STREQ(LineColour("failed", false), "#820000");
    EXPECT_STREQ(LineColour("warning", false), "#000082");
}

std::string Describe(const std::vector<PagingLink>& links) {
    std::string text;
    for (const PagingLink& link : links) {
        if (!text.empty()) text += " ";
        text += link.link ? link.text + "@" + std::to_string(link.target) : "[" + link.text + "]";
    }
    return text;
}

TEST(PagingBarTest, LinksAroundTheCurrentPage) {
    const struct {
        int page;
        int pages;
        const char* links;
    } cases[] = {
        {0, 1, "[1]"},
        {0, 2, "[1] 2@1 Next&gt;@1"},
        {1, 3, "&lt;Prev@0 1@0 [2] 3@2 Next&gt;@2"},
        {8, 25, "&lt;Prev@7 1@0 2@1 3@2 4@3 5@4 6@5 7@6 8@7 [9] 10@9 Next&gt;@9 Next 10 &gt;&gt;@10"},
        {15, 25, "&lt;&lt;Prev 10@0 &lt;Prev@14 11@10 12@11 13@12 14@13 15@14 [16] 17@16 18@17 19@18 "
                 "20@19 Next&gt;@16 Next 10 &gt;&gt;@20"},
        {16, 25, "&lt;&lt;Prev 10@0 &lt;Prev@15 11@10 12@11 13@12 14@13 15@14 16@15 [17] 18@17 19@18 "
                 "20@19 Next&gt;@17"},
        {22, 25, "&lt;&lt;Prev 10@10 &lt;Prev@21 21@20 22@21 [23] 24@23 25@24 Next&gt;@23"},
        {24, 25, "&lt;&lt;Prev 10@10 &lt;Prev@23 21@20 22@21 23@22 24@23 [25]"},
    };
    for (const auto& c : cases) EXPECT_EQ(Describe(PagingLinks(c.page, c.pages)), c.links) << c.page << "/" << c.pages;
}

TEST(PagingBarTest, PageCountRoundsUp) {
    EXPECT_EQ(PageCount(0, 50), 0);
    EXPECT_EQ(PageCount(49, 50), 1);
    EXPECT_EQ(PageCount(50, 50), 1);
    EXPECT_EQ(PageCount(51, 50), 2);
    EXPECT_EQ(PageCount(120, 50), 3);
}

}  // namespace
}  // namespace tovak
