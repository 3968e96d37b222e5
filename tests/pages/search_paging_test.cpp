// The paging bar: when it shows, which pages and links it offers.
#include <gtest/gtest.h>

#include <string>

#include "pages/search_paging.h"

namespace tovak {
namespace {

// The links as "text>target", the current page as "[n]".
std::string Describe(int64_t count, int64_t page) {
    const PagingBarParts parts = PagingParts(count, page);
    std::string text = std::to_string(parts.page + 1) + "/" + std::to_string(parts.pages) + ":";
    for (const PagingLink& link : parts.links) {
        text += " " + (link.target < 0 ? "[" + link.text + "]" : link.text + ">" + std::to_string(link.target));
    }
    return text;
}

TEST(PagingBarTest, Cases) {
    struct Case {
        int64_t count;
        int64_t page;
        const char* expected;
    } cases[] = {
        {50, 0, "1/1: [1]"},
        {51, 0, "1/2: [1] 2>1 Next&gt;>1"},
        {120, 1, "2/3: &lt;Prev>0 1>0 [2] 3>2 Next&gt;>2"},
        {25 * 50, 8, "9/25: &lt;Prev>7 1>0 2>1 3>2 4>3 5>4 6>5 7>6 8>7 [9] 10>9 Next&gt;>9 Next 10 &gt;&gt;>10"},
        {25 * 50, 15,
         "16/25: &lt;&lt;Prev 10>0 &lt;Prev>14 11>10 12>11 13>12 14>13 15>14 [16] 17>16 18>17 19>18 20>19 "
         "Next&gt;>16 Next 10 &gt;&gt;>20"},
        {25 * 50, 16,
         "17/25: &lt;&lt;Prev 10>0 &lt;Prev>15 11>10 12>11 13>12 14>13 15>14 16>15 [17] 18>17 19>18 20>19 "
         "Next&gt;>17"},
        {25 * 50, 22, "23/25: &lt;&lt;Prev 10>10 &lt;Prev>21 21>20 22>21 [23] 24>23 25>24 Next&gt;>23"},
        {25 * 50, 24, "25/25: &lt;&lt;Prev 10>10 &lt;Prev>23 21>20 22>21 23>22 24>23 [25]"},
    };
    for (const Case& c : cases) EXPECT_EQ(Describe(c.count, c.page), c.expected) << c.count << " " << c.page;
}

TEST(PagingBarTest, ShownFromFiftyEntriesWithGotoLinks) {
    EXPECT_EQ(PagingBar(0, 0), "");
    EXPECT_EQ(PagingBar(49, 0), "");
    const std::string fifty = PagingBar(50, 0);
    EXPECT_NE(fifty.find("Page <b>1</b> from <b>1</b>"), std::string::npos);
    EXPECT_EQ(fifty.find("goto_page"), std::string::npos);
    const std::string more = PagingBar(51, 0);
    EXPECT_NE(more.find("Page <b>1</b> from <b>2</b>"), std::string::npos);
    EXPECT_NE(more.find("<a href=\"#\" OnClick=\"return goto_page(1);\">2</a>"), std::string::npos);
    EXPECT_NE(more.find("<a href=\"#\" OnClick=\"return goto_page(1);\">Next&gt;</a>"), std::string::npos);
}

}  // namespace
}  // namespace tovak
