#include <gtest/gtest.h>

#include <string>

#include "tests/pages/page_test_support.h"

namespace tovak {
namespace {

class HelpPageTest : public ::testing::Test, public testing::PageFixture {};

TEST_F(HelpPageTest, SectionsScreenshotsAndFormsInTheirOrder) {
    const std::string body = Build(PageKind::kHelp, Get("/f_help.html"));
    EXPECT_NE(body.find("<title>Tovak - Help</title>"), std::string::npos);
    const char* in_order[] = {
        "Tovak - File Search Engine for LAN", "Help", "File Search",
        "Screenshot1.gif\" alt=\"LAN file search\"", "Screenshot2.gif\" alt=\"LAN file search. Results\"",
        "Tovak Administration Help", "Section General", "Screenshot3.gif", "Section Logs", "Screenshot4.gif",
        "Section Stations", "Screenshot5.gif", "List of computers set up for scanning", "Screenshot6.gif",
        "Section Help", "name=\"fadmin\" action=\"sadmin.html\"", "name=\"adm_num\"",
        "name=\"fsearch\" action=\"index.html\"", "name=\"srh_num\"", "</html>"};
    size_t at = 0;
    for (const char* text : in_order) {
        const size_t found = body.find(text, at);
        ASSERT_NE(found, std::string::npos) << text;
        at = found;
    }
    EXPECT_NE(body.find("P, UL, OL { font-family: Verdana; font-size: 9pt; }"), std::string::npos);
    EXPECT_NE(body.find(".other { font-family: Arial; font-size: 9pt; }"), std::string::npos);
    EXPECT_NE(body.find("document.forms.fsearch.submit();return false;\">Search</a>"), std::string::npos);
}

}  // namespace
}  // namespace tovak
