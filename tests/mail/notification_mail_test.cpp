#include "mail/notification_mail.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/logs.h"
#include "base/profile.h"
#include "platform/sync.h"
#include "tests/mail/mail_test_support.h"
#include "tests/mail/scripted_smtp_server.h"
#include "tests/support/smtp_test_server.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

using testing::MailFixture;
using testing::ScriptedConnection;
using testing::ScriptedSmtpServer;
using testing::SmtpTestServer;

class NotificationMailTest : public MailFixture {};

TEST(MessageToHtml, EscapesFirstAndMakesEveryKindOfLineEndABreak) {
    EXPECT_EQ(MessageToHtml("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
    EXPECT_EQ(MessageToHtml("one\r\ntwo\nthree\rfour%0D%0Afive"),
              "one<br>\r\ntwo<br>\r\nthree<br>\r\nfour<br>\r\nfive");
    EXPECT_EQ(MessageToHtml("<br>"), "&lt;br&gt;");
}

// Each recipient gets a session of its own: the first refused, the second
// still gets the mail. mails.log keeps one line for the delivered mail and
// the whole dialogue for the failed one; the error log says why.
TEST_F(NotificationMailTest, TwoRecipientsTheFirstRefusedTheSecondStillGetsTheMail) {
    SmtpTestServer server;
    const std::string why = server.Start({"", "", {"gone@example.com"}, "", "", false});
    if (!why.empty()) GTEST_SKIP() << why;
    UseServer(server.Server());

    const MailOutcome outcome = SendNotificationMail(ini(), "Report", "1 < 2 & done\r\nsecond\nthird\rfourth",
                                                     "gone@example.com%0D%0A%0D%0Aadmin@example.com");
    EXPECT_EQ(outcome.recipients, 2);
    EXPECT_EQ(outcome.accepted, 1);
    const std::vector<testing::StoredMail> mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, std::vector<std::string>{"admin@example.com"});
    EXPECT_NE(mails[0].body.find("<p>\r\n1 &lt; 2 &amp; done<br>\r\nsecond<br>\r\nthird<br>\r\nfourth</p>"),
              std::string::npos)
        << mails[0].body;
    EXPECT_NE(mails[0].body.find("<title>TOVAK - Event log</title>"), std::string::npos);

    const std::string mails_log = ReadLog(LogFile::kMails);
    EXPECT_NE(mails_log.find(" : \"Report\" have been send to admin@example.com successfully \r\n"),
              std::string::npos)
        << mails_log;
    EXPECT_NE(mails_log.find(" : start send \"Report\" to gone@example.com \r\n"), std::string::npos);
    EXPECT_NE(mails_log.find("failed to check recipient address; details: 550 5.1.1 <gone@example.com>"),
              std::string::npos);
    EXPECT_EQ(mails_log.find("start send \"Report\" to admin@example.com"), std::string::npos);
    EXPECT_NE(ReadLog(LogFile::kError).find("failed to send \"Report\" to gone@example.com; details: 550 5.1.1"),
              std::string::npos);
    // The mail text holds both dialogues.
    EXPECT_NE(outcome.text.find("start send \"Report\" to admin@example.com"), std::string::npos);
    EXPECT_NE(outcome.text.find("data sent successfully"), std::string::npos);
    // Failures of the mail path announce no errors mail.
    int announced = 0;
    SetNotifyObserver([&announced](int) { ++announced; });
    SendNotificationMail(ini(), "Again", "x", "gone@example.com");
    EXPECT_EQ(announced, 0);
}

TEST_F(NotificationMailTest, AnEmptyRecipientListIsReportedAndOpensNoConnection) {
    ScriptedSmtpServer server([](ScriptedConnection& c) { c.Send("220 hi\r\n"); });
    ASSERT_TRUE(server.Ok());
    UseServer(server.Server());
    const MailOutcome outcome = SendNotificationMail(ini(), "Report", "x", "%0D%0A ; ");
    const std::string line = "failed to send \"Report\" mail; details: recipients list is empty";
    EXPECT_NE(ReadLog(LogFile::kMails).find(line), std::string::npos);
    EXPECT_NE(ReadLog(LogFile::kError).find(line), std::string::npos);
    EXPECT_EQ(outcome.text, line + " \r\n");
    server.Stop();
    EXPECT_EQ(server.Connections(), 0);
}

// Two sends at the same time on two threads keep their own transcripts: the
// first is held by its server until the second has finished.
TEST_F(NotificationMailTest, ConcurrentSendsKeepTheirOwnTranscripts) {
    platform::Event second_done(true, false);
    ScriptedSmtpServer slow([&second_done](ScriptedConnection& c) {
        second_done.Wait(20000);
        c.Send("220 slow\r\n");
        testing::ServeMail(c);
    });
    ScriptedSmtpServer quick([](ScriptedConnection& c) {
        c.Send("220 quick\r\n");
        testing::ServeMail(c);
    });
    ASSERT_TRUE(slow.Ok() && quick.Ok());
    testing::TempFolder other_folder;
    Profile other;
    ASSERT_TRUE(other.OpenIn(other_folder.path()));
    UseServer(slow.Server());
    const size_t colon = quick.Server().find(':');
    other.WriteString(kGeneralSection, "mail_hostname", "127.0.0.1");
    other.WriteString(kGeneralSection, "mail_port", quick.Server().substr(colon + 1).c_str());
    other.WriteString(kGeneralSection, "mail_address", "tovak@example.com");

    MailOutcome first;
    std::thread first_thread([&] { first = SendNotificationMail(ini(), "One", "x", "one@example.com"); });
    const int64_t deadline = platform::MonotonicMs() + 10000;
    while (slow.Connections() == 0 && platform::MonotonicMs() < deadline) platform::SleepMs(10);
    const MailOutcome second = SendNotificationMail(other, "Two", "y", "two@example.com");
    second_done.Set();
    first_thread.join();

    EXPECT_EQ(first.accepted, 1);
    EXPECT_EQ(second.accepted, 1);
    EXPECT_NE(first.text.find("start send \"One\" to one@example.com"), std::string::npos) << first.text;
    EXPECT_EQ(first.text.find("Two"), std::string::npos) << first.text;
    EXPECT_NE(second.text.find("start send \"Two\" to two@example.com"), std::string::npos) << second.text;
    EXPECT_EQ(second.text.find("One"), std::string::npos) << second.text;
    const std::string mails_log = ReadLog(LogFile::kMails);
    EXPECT_EQ(Count(mails_log, "have been send to"), 2) << mails_log;
    EXPECT_EQ(Count(mails_log, "start send"), 0) << mails_log;
}

// The test mail of the mail-server page, with the defaults for an empty
// subject and message. This is the case the Windows build runs under wine
// against the server that the wine step of scripts/test starts.
TEST_F(NotificationMailTest, TheTestMailReachesARealServer) {
    SmtpTestServer server;
    const std::string why = server.External();
    if (!why.empty()) GTEST_SKIP() << why;
    UseServer(server.Server());
    const size_t before = server.Mails().size();
    const std::string to = "test-" + std::to_string(platform::MonotonicMs()) + "@example.com";

    const TestMailResult result = SendTestMail(state_, to, "", "");
    EXPECT_TRUE(result.sent) << result.log_text;
    EXPECT_NE(result.log_text.find("   data sent successfully \r\n"), std::string::npos) << result.log_text;
    const std::vector<testing::StoredMail> mails = server.WaitForMails(before + 1);
    ASSERT_EQ(mails.size(), before + 1);
    EXPECT_EQ(mails.back().to, std::vector<std::string>{to});
    EXPECT_EQ(mails.back().subject, "Test Message From TOVAK");
    EXPECT_NE(mails.back().body.find("This is a test message from TOVAK.<br>"), std::string::npos)
        << mails.back().body;
}

}  // namespace
}  // namespace tovak
