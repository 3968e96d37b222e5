#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "base/logs.h"
#include "pages/page_logs.h"
#include "tests/pages/page_test_support.h"

namespace tovak {
namespace {

class LogsPageTest : public ::testing::Test, public testing::PageFixture {
protected:
    void WriteLog(const char* name, const std::string& text) {
        std::ofstream out(folder_.file(name), std::ios::binary | std::ios::trunc);
        out << text;
    }
    static std::string Lines(int count, const char* prefix = "line ") {
        std::string text;
        for (int i = 1; i <= count; ++i) text += std::string(prefix) + std::to_string(i) + " \r\n";
        return text;
    }
    // The shown lines in order, as "line N".
    static std::vector<std::string> Shown(const std::string& body) {
        std::vector<std::string> shown;
        static const std::regex kRow("\">&nbsp;([^<]*)</font></td></tr>");
        for (auto it = std::sregex_iterator(body.begin(), body.end(), kRow); it != std::sregex_iterator(); ++it) {
            shown.push_back((*it)[1].str());
        }
        return shown;
    }
    std::string FileText(const char* name) {
        std::ifstream in(folder_.file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(LogsPageTest, HundredLinesAPage) {
    const struct {
        int lines;
        int page;
        const char* bar;
        int first;
        int count;
    } cases[] = {
        {99, 0, "Page <b>1</b> from <b>1</b>", 1, 99},
        {100, 0, "Page <b>1</b> from <b>2</b>", 1, 100},
        {100, 1, "Page <b>2</b> from <b>2</b>", 0, 0},
        {250, 2, "Page <b>3</b> from <b>3</b>", 201, 50},
        {250, 1, "Page <b>2</b> from <b>3</b>", 101, 100},
    };
    for (const auto& c : cases) {
        WriteLog("scan.log", Lines(c.lines));
        const std::string body =
            Build(PageKind::kLogs, Post("/f_logs.html", "log_num=1&page_num=" + std::to_string(c.page)));
        EXPECT_NE(body.find("<title>TOVAK - Event log</title>"), std::string::npos);
        EXPECT_NE(body.find("<b>Log scan (on):</b>"), std::string::npos);
        EXPECT_NE(body.find(c.bar), std::string::npos) << c.lines << "/" << c.page;
        const std::vector<std::string> shown = Shown(body);
        ASSERT_EQ(static_cast<int>(shown.size()), c.count) << c.lines << "/" << c.page;
        if (c.count > 0) {
            EXPECT_EQ(shown.front(), "line " + std::to_string(c.first) + " ");
            EXPECT_EQ(shown.back(), "line " + std::to_string(c.first + c.count - 1) + " ");
        }
        EXPECT_NE(body.find("name=\"page_num\" value=\"" + std::to_string(c.page) + "\""), std::string::npos);
        EXPECT_NE(body.find("name=\"log_num\" value=\"1\""), std::string::npos);
    }
}

TEST_F(LogsPageTest, BlankLinesAreSkippedAndLongLinesSplit) {
    WriteLog("service.log", "first\r\n\r\n   \t\r\n" + std::string(1500, 'x') + "\nlast without end");
    const LogPage page = ReadLogPage(folder_.file("service.log"), 0, 100);
    ASSERT_EQ(page.total, 4);
    EXPECT_EQ(page.lines.At(0), "first\r\n");
    EXPECT_EQ(page.lines.At(1), std::string(1023, 'x'));
    EXPECT_EQ(page.lines.At(2), std::string(477, 'x') + "\n");
    EXPECT_EQ(page.lines.At(3), "last without end");
    EXPECT_EQ(ReadLogPage(folder_.file("missing.log"), 0, 100).total, 0);
}

TEST_F(LogsPageTest, ALargeLogKeepsOnlyThePageShown) {
    {
        std::ofstream out(folder_.file("access.log"), std::ios::binary);
        for (int i = 0; i < 300000; ++i) out << "Document requested (CLIENT): /index.html " << i << " \r\n";
    }
    const LogPage page = ReadLogPage(folder_.file("access.log"), 1234, 100);
    EXPECT_EQ(page.total, 300000);
    ASSERT_EQ(page.lines.Size(), 100u);
    EXPECT_EQ(page.lines.At(0), "Document requested (CLIENT): /index.html 123400 \r\n");
    EXPECT_EQ(page.lines.At(99), "Document requested (CLIENT): /index.html 123499 \r\n");
}

TEST_F(LogsPageTest, ColoursByLogAndEscapedText) {
    const std::string lines =
        "Fatal error: HTTP Server creation error\r\nwarning: slow\r\ncritical error in <b>index</b>\r\n";
    WriteLog("error.log", lines);
    WriteLog("scan.log", lines);
    const std::string error_log = Build(PageKind::kLogs, Post("/f_logs.html", "log_num=2"));
    EXPECT_NE(error_log.find("color=\"#000000\">&nbsp;Fatal error"), std::string::npos);
    EXPECT_NE(error_log.find("color=\"#000082\">&nbsp;warning: slow"), std::string::npos);
    EXPECT_NE(error_log.find("color=\"#820000\">&nbsp;critical error in &lt;b&gt;index&lt;/b&gt;"), std::string::npos);
    const std::string scan_log = Build(PageKind::kLogs, Post("/f_logs.html", "log_num=1"));
    EXPECT_NE(scan_log.find("color=\"#820000\">&nbsp;Fatal error"), std::string::npos);
}

TEST_F(LogsPageTest, UnknownLogAndSwitchedOffLog) {
    const std::string unknown = Build(PageKind::kLogs, Post("/f_logs.html", "log_num=7"));
    EXPECT_NE(unknown.find("<b>:</b>"), std::string::npos);
    EXPECT_NE(unknown.find("log empty"), std::string::npos);
    Switches().mails = false;
    const std::string mails = Build(PageKind::kLogs, Post("/f_logs.html", "log_num=4"));
    EXPECT_NE(mails.find("<b>Log mails (off):</b>"), std::string::npos);
    EXPECT_NE(mails.find("log empty"), std::string::npos);
    Switches().mails = true;
}

TEST_F(LogsPageTest, ClearLogOnlyByOurOwnPost) {
    WriteLog("access.log", Lines(5));
    const RequestLines refused[] = {
        Get("/f_logs.html?log_num=0&ERASE=1"),
        Post("/f_logs.html", "log_num=0&ERASE=1", {"Host: tovak:2000", "Origin: http://evil.example"}),
        Post("/f_logs.html", "log_num=0&ERASE=1", {"Host: tovak:2000", "Referer: http://evil.example/"}),
    };
    for (const RequestLines& request : refused) {
        Build(PageKind::kLogs, request);
        EXPECT_EQ(FileText("access.log"), Lines(5)) << request.lines[0];
    }
    const std::string cleared = Build(PageKind::kLogs, Post("/f_logs.html", "log_num=0&ERASE=1"));
    EXPECT_EQ(FileText("access.log"), "");
    EXPECT_NE(cleared.find("log empty"), std::string::npos);
}

TEST_F(LogsPageTest, ClearedLogKeepsTakingTheServicesLines) {
    ASSERT_TRUE(OpenServiceLogs());
    LogService("before the clearing");
    Build(PageKind::kLogs, Post("/f_logs.html", "log_num=3&ERASE=1"));
    LogService("after the clearing");
    const std::string text = FileText("service.log");
    EXPECT_EQ(text.find("before"), std::string::npos);
    EXPECT_EQ(text.find('\0'), std::string::npos) << "the writer went on at its old position";
    EXPECT_NE(text.find("after the clearing"), std::string::npos);
}

}  // namespace
}  // namespace tovak
