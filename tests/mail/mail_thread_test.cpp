#include "mail/mail_thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/logs.h"
#include "mail/notification_mail.h"
#include "mail/report_mails.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/sync.h"
#include "scanning/folder_network.h"
#include "scanning/scan_process.h"
#include "service/service_context.h"
#include "tests/mail/mail_test_support.h"
#include "tests/mail/scripted_smtp_server.h"
#include "tests/scanning/scan_test_support.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/samba_server.h"
#include "tests/support/smtp_test_server.h"

namespace tovak {
namespace {

using testing::MailFixture;
using testing::ScriptedConnection;
using testing::ScriptedSmtpServer;
using testing::SmtpTestServer;

constexpr int64_t k2009 = 1230768000000;  // Thu, 01 Jan 2009 00:00:00 GMT

bool WaitFor(const std::function<bool()>& condition, uint32_t timeout_ms = 30000) {
    const int64_t deadline = platform::MonotonicMs() + timeout_ms;
    while (!condition()) {
        if (platform::MonotonicMs() > deadline) return false;
        platform::SleepMs(10);
    }
    return true;
}

class MailThreadTest : public MailFixture {
protected:
    void SetUp() override {
        MailFixture::SetUp();
        ini().WriteString(kGeneralSection, "nofications_err_enable", "on");
        ini().WriteString(kGeneralSection, "nofications_err_recipients", "admin@example.com");
    }

    MailThreadTimings Timings(uint32_t collect_ms, uint32_t interval_ms) {
        MailThreadTimings timings;
        timings.errors_collect_ms = collect_ms;
        timings.errors_interval_ms = interval_ms;
        timings.limits = testing::ShortLimits();
        return timings;
    }
};

// Immediately: the first error is mailed after a short collection; ten
// errors within the batching window that follows make one mail, grouped,
// without the lines already mailed.
// A logged error announces the errors notification at once only on the
// "immediately" schedule, and not while a scan runs when it waits for the
// scan; the settings come from what ReadScheduleSettings keeps, so an edit
// of the file alone changes nothing until the next reload.
TEST_F(MailThreadTest, ErrorsAnnounceANotificationPerTheErrorsSchedule) {
    MailThread mail(state_);
    ASSERT_TRUE(mail.Start());
    std::vector<int> kinds;
    SetNotifyObserver([&kinds](int kind) { kinds.push_back(kind); });  // in place of the thread's
    struct Case {
        const char* schedule_type;  // null: key absent
        const char* on_scan;        // null: key absent
        int scan_state;
        bool announced;
    };
    const Case cases[] = {
        {nullptr, nullptr, 0, true}, {"0", nullptr, 1, true}, {"0", "on", 0, true},
        {"0", "on", 1, false},       {"0", "on", 2, false},   {"0", "ON", 1, true},
        {"0", "off", 1, true},       {"1", nullptr, 0, false}, {"2", "on", 0, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(ini().WriteString(kGeneralSection, "nofications_err_scheduletype", c.schedule_type));
        ASSERT_TRUE(ini().WriteString(kGeneralSection, "nofications_err_shdl_scan", c.on_scan));
        state_.ReadScheduleSettings();
        state_.scan_state = c.scan_state;
        kinds.clear();
        LogError("error");
        EXPECT_EQ(kinds, c.announced ? std::vector<int>{kNotifyErrors} : std::vector<int>{})
            << (c.schedule_type ? c.schedule_type : "-") << " " << (c.on_scan ? c.on_scan : "-") << " "
            << c.scan_state;
    }
    ASSERT_TRUE(ini().WriteString(kGeneralSection, "nofications_err_scheduletype", "0"));
    kinds.clear();
    LogError("not reloaded yet");
    EXPECT_TRUE(kinds.empty());
    state_.scan_state = 0;
    mail.Stop();
    SetNotifyObserver([&kinds](int kind) { kinds.push_back(kind); });
    kinds.clear();
    state_.ReadScheduleSettings();
    LogError("after the thread stopped");
    EXPECT_TRUE(kinds.empty());
    SetNotifyObserver({});
}

TEST_F(MailThreadTest, ImmediateErrorsMailsAreBatched) {
    SmtpTestServer server;
    const std::string why = server.Start({});
    if (!why.empty()) GTEST_SKIP() << why;
    UseServer(server.Server());
    MailThread mail(state_, Timings(200, 1500));
    ASSERT_TRUE(mail.Start());

    LogError("Disk D: of PC1 is full");
    std::vector<testing::StoredMail> mails = server.WaitForMails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].subject.find(" - 1 error and warning"), std::string::npos) << mails[0].subject;
    EXPECT_NE(mails[0].body.find("Disk D: of PC1 is full"), std::string::npos);

    for (int i = 0; i < 10; ++i) LogError("Share \\\\PC2\\docs is not reachable");
    LogError("Scanning process failed with uninspected error [scanning].");
    ASSERT_TRUE(WaitFor([&] { return mail.Finished() >= 2; }));
    EXPECT_FALSE(mail.ErrorsMailPending());
    mails = server.Mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_NE(mails[1].subject.find(" - 11 errors and warnings (2 different)"), std::string::npos)
        << mails[1].subject;
    EXPECT_NE(mails[1].body.find("<tr><td class=n>10</td><td class=t>"), std::string::npos) << mails[1].body;
    EXPECT_NE(mails[1].body.find("Share \\\\PC2\\docs is not reachable"), std::string::npos);
    EXPECT_EQ(mails[1].body.find("Disk D: of PC1 is full"), std::string::npos);
    mail.Stop();
}

// A failing mail server: the failure is logged once and announces no
// further errors mail; the lines stay unmailed (the offset stays).
TEST_F(MailThreadTest, AFailingMailServerDoesNotStartAMailLoop) {
    UseServer("127.0.0.1:" + std::to_string(testing::FreePort()));
    MailThread mail(state_, Timings(50, 100));
    ASSERT_TRUE(mail.Start());
    LogError("Station PC3 is not available");
    ASSERT_TRUE(WaitFor([&] { return mail.Finished() >= 1; }));
    EXPECT_FALSE(mail.ErrorsMailPending());
    EXPECT_NE(ReadLog(LogFile::kError).find("failed to send \""), std::string::npos);
    EXPECT_EQ(ini().GetString(kGeneralSection, settings::kErrorsOffset.name, "(none)"), "(none)");
    mail.Stop();
}

// "with scanning process done": errors logged while a scan runs wait for its
// end, which announces the mail; a mail still waiting at the stop is dropped
// with a line in mails.log.
TEST_F(MailThreadTest, ErrorsDuringAScanWaitForItsEndWhenAskedTo) {
    UseServer("127.0.0.1:" + std::to_string(testing::FreePort()));
    ini().WriteString(kGeneralSection, "nofications_err_shdl_scan", "on");
    state_.ReadScheduleSettings();
    state_.scan_state = 1;
    MailThread mail(state_, Timings(60000, 60000));
    ASSERT_TRUE(mail.Start());
    LogError("Folder scanning warning [\\\\PC1\\docs], detailes: Access is denied.");
    EXPECT_FALSE(mail.ErrorsMailPending());
    state_.scan_state = 0;
    NotifyHook(kNotifyErrors);  // as the end of the scan does
    EXPECT_TRUE(mail.ErrorsMailPending());
    mail.Stop();
    EXPECT_NE(ReadLog(LogFile::kMails).find("1 notification mail was not sent: the service stops"),
              std::string::npos);
}

// On a schedule: the schedule announces two or three times in its minute and
// one mail goes out; "Do not send empty log" sends nothing when nothing was
// logged; the offset starts again when newerrors.log got shorter.
TEST_F(MailThreadTest, ScheduledErrorsMailHonoursTheEmptyLogOptionAndItsMinute) {
    SmtpTestServer server;
    const std::string why = server.Start({});
    if (!why.empty()) GTEST_SKIP() << why;
    UseServer(server.Server());
    testing::FixedClock clock(k2009 + 7 * 3600000LL);
    ini().WriteInt(kGeneralSection, "nofications_err_scheduletype", 1);
    state_.ReadScheduleSettings();
    MailThread mail(state_, Timings(60000, 60000));
    ASSERT_TRUE(mail.Start());

    // Nothing logged, the option at its default "on": nothing is sent.
    NotifyHook(kNotifyErrors);
    ASSERT_TRUE(WaitFor([&] { return mail.Finished() >= 1; }));
    EXPECT_TRUE(server.Mails().empty());

    // The option off: an empty log is reported, once per minute.
    ini().WriteString(kGeneralSection, "nofications_err_emtlg", "");
    clock.Set(k2009 + 7 * 3600000LL + 60000);
    for (int i = 0; i < 3; ++i) NotifyHook(kNotifyErrors);
    ASSERT_TRUE(WaitFor([&] { return mail.Finished() >= 2; }));
    EXPECT_FALSE(mail.ErrorsMailPending());
    std::vector<testing::StoredMail> mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].subject.find("no errors or warnings"), std::string::npos);

    // A scheduled type does not mail at each error; the next minute does.
    LogError("Folder scanning warning [\\\\PC1\\docs], detailes: Access is denied.");
    EXPECT_FALSE(mail.ErrorsMailPending());
    clock.Set(k2009 + 7 * 3600000LL + 120000);
    NotifyHook(kNotifyErrors);
    NotifyHook(kNotifyErrors);
    ASSERT_TRUE(WaitFor([&] { return mail.Finished() >= 3; }));
    mails = server.Mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_NE(mails[1].body.find("Access is denied."), std::string::npos);

    // newerrors.log emptied by hand: the next mail starts at its beginning.
    CloseLogs();
    ASSERT_TRUE(platform::RemoveFile(LogPath(LogFile::kNewErrors)));
    ASSERT_TRUE(OpenLogs(program_.path()));
    LogError("After the restart");
    clock.Set(k2009 + 7 * 3600000LL + 180000);
    NotifyHook(kNotifyErrors);
    ASSERT_TRUE(WaitFor([&] { return mail.Finished() >= 4; }));
    mails = server.Mails();
    ASSERT_EQ(mails.size(), 3u);
    EXPECT_NE(mails[2].body.find("After the restart"), std::string::npos) << mails[2].body;
    EXPECT_NE(mails[2].body.find("emptied or replaced"), std::string::npos);
    mail.Stop();
}

TEST(GroupErrorLines, GroupsIdenticalMessagesWithCountsAndFirstAndLastStamps) {
    const std::string text =
        "Thu, 01 Jan 2009 00:00:00 GMT : A \r\n"
        "Thu, 01 Jan 2009 00:00:05 GMT : B \r\n"
        "Thu, 01 Jan 2009 00:00:09 GMT : A \r\n";
    const std::vector<ErrorGroup> groups = GroupErrorLines(text);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].message, "A");
    EXPECT_EQ(groups[0].count, 2);
    EXPECT_EQ(groups[0].first, "Thu, 01 Jan 2009 00:00:00 GMT");
    EXPECT_EQ(groups[0].last, "Thu, 01 Jan 2009 00:00:09 GMT");
    EXPECT_EQ(groups[1].count, 1);
    int64_t ms = 0;
    ASSERT_TRUE(ParseHttpDate("Thu, 01 Jan 2009 00:00:09 GMT", &ms));
    EXPECT_EQ(ms, k2009 + 9000);
    EXPECT_FALSE(ParseHttpDate("yesterday", &ms));
}

// The stop of the service ends a test mail that a silent server holds on a
// page thread.
TEST(MailServiceStop, TheServiceStopsWhileAServerHoldsATestMail) {
    platform::Event release(true, false);
    ScriptedSmtpServer silent([&release](ScriptedConnection&) { release.Wait(60000); });
    ASSERT_TRUE(silent.Ok());
    testing::TempFolder folder;
    {
        ServiceContext context;
        context.program_folder = folder.path();
        context.network = std::make_unique<FolderNetwork>(folder.file("lan"));
        ASSERT_TRUE(context.main_profile.OpenIn(folder.path()));
        context.main_profile.WriteInt(kGeneralSection, "serverport", testing::FreePort());
        context.main_profile.WriteString(kGeneralSection, "mail_hostname", "127.0.0.1");
        context.main_profile.WriteString(kGeneralSection, "mail_port", std::to_string(silent.Port()).c_str());
        context.main_profile.WriteString(kGeneralSection, "mail_address", "tovak@example.com");
        ASSERT_TRUE(context.Initialize());

        TestMailResult result;
        std::thread page([&] { result = SendTestMail(context, "admin@example.com", "", ""); });
        ASSERT_TRUE(WaitFor([&] { return silent.Connections() > 0; }));
        context.StopAll();
        page.join();
        EXPECT_FALSE(result.sent);
        EXPECT_NE(result.log_text.find("failed; details: the mail was cancelled: the service stops"),
                  std::string::npos)
            << result.log_text;
        // A mail after the stop is refused at once.
        EXPECT_FALSE(SendTestMail(context, "admin@example.com", "", "").sent);
    }
    release.Set();
    CloseLogs();
    AllowMailSends();
}

// A scan of the folder network with scan notifications on delivers one report
// mail with the totals, the shares and the errors of the scan.
class ScanReportMailTest : public testing::ScanFixture {
protected:
    void SetUp() override {
        ScanFixture::SetUp();
        AllowMailSends();
    }
    void TearDown() override {
            ScanFixture::TearDown();
    }
    testing::FixedClock clock_{k2009};
};

TEST_F(ScanReportMailTest, AScanDeliversOneReportMailWithItsTotals) {
    SmtpTestServer server;
    const std::string why = server.Start({});
    if (!why.empty()) GTEST_SKIP() << why;
    File("WORK/PC1/docs/a.txt", "aaa");
    File("WORK/PC1/docs/sub/c.txt", "c");
    File("WORK/PC1/music/song.mp3", "mmmm");
    File("WORK/PC2/pub/x.txt", "xx");
    Profile& ini = context_.main_profile;
    ini.WriteString("PC1", "dirs", "all");
    ini.WriteString("PC2", "dirs", "all");
    network_->failures["\\\\PC2\\pub"] = 5;  // the share refuses its listing
    const size_t colon = server.Server().find(':');
    ini.WriteString(kGeneralSection, "mail_hostname", "127.0.0.1");
    ini.WriteString(kGeneralSection, "mail_port", server.Server().substr(colon + 1).c_str());
    ini.WriteString(kGeneralSection, "mail_address", "tovak@example.com");
    ini.WriteString(kGeneralSection, "mail_prefix", "[tovak]");
    ini.WriteString(kGeneralSection, "nofications_scan_enable", "on");
    ini.WriteString(kGeneralSection, "nofications_scan_recipients", "admin@example.com%0D%0A");

    MailThread mail(context_);
    ASSERT_TRUE(mail.Start());
    context_.scan_trigger = 2;
    context_.request_flag = true;
    CurrentScanReport() = ScanReport{};
    RunScan(context_);
    CurrentScanReport() = ScanReport{};  // as the worker loop does
    ASSERT_TRUE(WaitFor([&] { return mail.Finished() >= 1; }));
    mail.Stop();

    const std::vector<testing::StoredMail> mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    const testing::StoredMail& report = mails[0];
    EXPECT_EQ(report.subject.rfind("[tovak]: ", 0), 0u) << report.subject;
    const std::string totals = ini.GetString(kGeneralSection, "totalnumberofscaneditems", "") + " items (" +
                               ini.GetString(kGeneralSection, "totalnumberofscanedfiles", "") + " files, " +
                               ini.GetString(kGeneralSection, "totalnumberofscanedfolders", "") + " folders)";
    EXPECT_EQ(ini.GetString(kGeneralSection, "totalnumberofscaneditems", ""), "4");
    EXPECT_NE(report.subject.find(" scan has been successfully completed - " + totals + ", 1 shared folder failed"), std::string::npos)
        << report.subject;
    const std::string& body = report.body;
    EXPECT_NE(body.find("scan process started by daily schedule"), std::string::npos) << body;
    EXPECT_NE(body.find("<td>Items</td><td>4</td>"), std::string::npos) << body;
    EXPECT_NE(body.find("<td>PC1</td><td>docs</td><td class=n>3</td>"), std::string::npos) << body;
    EXPECT_NE(body.find("<tr class=failed><td>PC2</td><td>pub</td>"), std::string::npos) << body;
    EXPECT_NE(body.find("<td>Search files warning [\\\\PC2\\pub], detailes: "), std::string::npos) << body;
    EXPECT_NE(body.find("Thu, 01 Jan 2009 00:00:00 GMT"), std::string::npos);
    EXPECT_NE(body.find("<a href=\"http://"), std::string::npos);
    // TOVAK_SAVE_REPORT=<file> keeps the mail's HTML to look at in a browser.
    if (const char* keep = std::getenv("TOVAK_SAVE_REPORT")) std::ofstream(keep, std::ios::binary) << body;
}

}  // namespace
}  // namespace tovak
