#include "mail/smtp_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/logs.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "tests/mail/mail_test_support.h"
#include "tests/mail/scripted_smtp_server.h"
#include "tests/support/smtp_test_server.h"

namespace tovak {
namespace {

using testing::MailFixture;
using testing::ScriptedConnection;
using testing::ScriptedSmtpServer;
using testing::SmtpTestServer;

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Normalized(std::string text) {
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.replace(at, 2, "\n");
    return text;
}

class SmtpClientTest : public MailFixture {};

// The sessions a real server sees: without an account HELO and no AUTH; with
// one EHLO and AUTH LOGIN; a wrong password fails with the server's own
// text; the AUTH payloads never reach a log or the mail text.
TEST_F(SmtpClientTest, SessionsWithAndWithoutAnAccountAgainstARealServer) {
    SmtpTestServer server;
    const std::string why = server.Start({"mailer", "s3cret-pass", {}});
    if (!why.empty()) GTEST_SKIP() << why;

    struct Case {
        const char* name;
        std::string user;
        std::string password;
        bool sent;
        const char* hello;
        const char* error_part;
    };
    const Case cases[] = {
        {"no user", "", "", true, "HELO ", ""},
        {"right password", "mailer", "s3cret-pass", true, "EHLO ", ""},
        {"wrong password", "mailer", "wrong-pass", false, "EHLO ", "535 5.7.8 Authentication credentials invalid"},
    };
    size_t stored = 0;
    size_t seen = 0;
    for (const Case& c : cases) {
        ClearMailText();
        SmtpClient client;
        client.SetUser(c.user);
        client.SetPassword(c.password);
        client.SetTimeLimits(testing::ShortLimits());
        const int result = client.Send(server.Server(), "admin@example.com", "tovak@example.com",
                                       std::string("case ") + c.name, "<p>hello</p>");
        EXPECT_EQ(result, c.sent ? 1 : 0) << c.name << ": " << client.ErrorText();
        const std::vector<std::string> all = server.Commands();
        const std::vector<std::string> commands(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        ASSERT_FALSE(commands.empty()) << c.name;
        EXPECT_EQ(commands.front().rfind(c.hello, 0), 0u) << c.name << ": " << commands.front();
        EXPECT_EQ(Has(commands, "AUTH LOGIN"), !c.user.empty()) << c.name;
        if (c.sent) {
            ++stored;
            EXPECT_TRUE(Has(commands, "MAIL FROM:<tovak@example.com>")) << c.name;
            EXPECT_TRUE(Has(commands, "RCPT TO:<admin@example.com>")) << c.name;
            EXPECT_NE(MailText().find("checking response from server - Requested mail action completed"),
                      std::string::npos);
        } else {
            EXPECT_NE(client.ErrorText().find(c.error_part), std::string::npos) << client.ErrorText();
            EXPECT_NE(MailText().find(std::string("verifying password - failed; details: ") + c.error_part),
                      std::string::npos)
                << MailText();
        }
        EXPECT_EQ(server.Mails().size(), stored) << c.name;
        for (const std::string& secret : {Base64Encode(c.user), Base64Encode(c.password), c.password}) {
            if (c.user.empty()) continue;
            EXPECT_EQ(ReadLog(LogFile::kMails).find(secret), std::string::npos) << c.name << " " << secret;
            EXPECT_EQ(MailText().find(secret), std::string::npos) << c.name;
            EXPECT_EQ(client.ErrorText().find(secret), std::string::npos) << c.name;
        }
    }
}

// A line "." must not end the data early (the lines after it would run as
// commands), a line ".x" keeps its dot, a long paragraph is cut into lines a
// server takes, UTF-8 arrives as UTF-8, and the header block carries Date and
// Message-ID.
TEST_F(SmtpClientTest, BodyWithDotLinesLongParagraphAndUtf8IsStoredExactly) {
    SmtpTestServer server;
    const std::string why = server.Start({});
    if (!why.empty()) GTEST_SKIP() << why;

    std::string paragraph;
    while (paragraph.size() < 5000) paragraph += "word" + std::to_string(paragraph.size() % 97) + " ";
    paragraph.resize(5000);
    const std::string body = "first line\r\n.\r\nMAIL FROM:<x@example.com>\r\nRCPT TO:<victim@example.com>\r\n"
                             "DATA\r\nforged\r\n.\r\n.x\r\n..two\r\n" +
                             paragraph + "\r\nGr\xC3\xBC\xC3\x9F" "e = 100%\r\nlast line";
    SmtpClient client;
    client.SetTimeLimits(testing::ShortLimits());
    ASSERT_EQ(client.Send(server.Server(), "admin@example.com", "tovak@example.com", "Dots", body), 1)
        << client.ErrorText();

    const std::vector<testing::StoredMail> mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, std::vector<std::string>{"admin@example.com"});
    EXPECT_EQ(Normalized(mails[0].body), Normalized(body + "\r\n"));
    size_t longest = 0;
    for (size_t start = 0, end; start < mails[0].raw.size(); start = end + 1) {
        end = mails[0].raw.find('\n', start);
        if (end == std::string::npos) end = mails[0].raw.size();
        longest = std::max(longest, end - start);
    }
    EXPECT_LE(longest, 998u);
    EXPECT_NE(mails[0].headers.find("Content-type: text/html; charset=UTF-8"), std::string::npos);
    EXPECT_EQ(mails[0].headers.rfind("Date: ", 0), 0u) << mails[0].headers;
    EXPECT_NE(mails[0].headers.find("\r\nMessage-ID: <"), std::string::npos);
    EXPECT_NE(mails[0].headers.find("From: Tovak <tovak@example.com>"), std::string::npos);
}

// Fields that could change the commands or the header block are refused
// before anything is sent; a non-ASCII subject is encoded.
TEST_F(SmtpClientTest, UnsafeOrMissingFieldsAreRefusedWithoutAConnection) {
    SmtpTestServer server;
    const std::string why = server.Start({});
    if (!why.empty()) GTEST_SKIP() << why;

    struct Case {
        std::string server;
        std::string to;
        std::string from;
        std::string subject;
        const char* reason;
    };
    const Case cases[] = {
        {server.Server(), "admin@example.com", "tovak@example.com", "Hi\r\nBcc: victim@example.com",
         "the subject holds a line break"},
        {server.Server(), "admin@example.com", "tovak@example.com", std::string("Hi\0there", 8),
         "the subject holds a line break or a NUL"},
        {server.Server(), "admin@example.com", "tovak@example.com>\r\nRCPT TO:<victim@example.com", "Hi",
         "is not a plain mail address"},
        {server.Server(), "victim@example.com> NOTIFY=NEVER", "tovak@example.com", "Hi",
         "is not a plain mail address"},
        {server.Server(), "", "tovak@example.com", "Hi", "no recipient address"},
        {":" + std::to_string(server.Port()), "admin@example.com", "tovak@example.com", "Hi",
         "no mail server host name is set"},
        {server.Server(), "admin@example.com", "", "Hi", "no sender address is set"},
    };
    for (const Case& c : cases) {
        SmtpClient client;
        EXPECT_EQ(client.Send(c.server, c.to, c.from, c.subject, "<p>x</p>"), 0) << c.reason;
        EXPECT_NE(client.ErrorText().find(c.reason), std::string::npos) << client.ErrorText();
        EXPECT_EQ(client.ErrorText().find('\n'), std::string::npos);
        EXPECT_TRUE(server.Commands().empty()) << c.reason;
    }
    EXPECT_EQ(ReadLog(LogFile::kMails).find("\r\nRCPT"), std::string::npos);

    SmtpClient client;
    const std::string subject = "Gr\xC3\xBC\xC3\x9F" "e aus dem B\xC3\xBCro \xE2\x80\x93 Bericht";
    ASSERT_EQ(client.Send(server.Server(), " admin@example.com ; ", "tovak@example.com", subject, "x"), 1)
        << client.ErrorText();
    const std::vector<testing::StoredMail> mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, subject);
    EXPECT_NE(mails[0].headers.find("Subject: =?UTF-8?B?"), std::string::npos);
}

TEST(SplitRecipients, SplitsAtLineBreaksEscapedLineBreaksCommasAndSemicolons) {
    struct Case {
        std::string list;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a@x.org%0D%0A%0D%0Ab@x.org", {"a@x.org", "b@x.org"}},
        {" a@x.org , b@x.org;c@x.org\r\n\r\n d@x.org\n", {"a@x.org", "b@x.org", "c@x.org", "d@x.org"}},
        {"a@x.org\rb@x.org", {"a@x.org", "b@x.org"}},
        {" ; , %0D%0A ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitRecipients(c.list), c.expected) << c.list;
}

TEST(Base64Encode, EncodesWithPaddingAndWithoutLineBreaks) {
    EXPECT_EQ(Base64Encode(""), "");
    EXPECT_EQ(Base64Encode("u"), "dQ==");
    EXPECT_EQ(Base64Encode("us"), "dXM=");
    EXPECT_EQ(Base64Encode("usr"), "dXNy");
    EXPECT_EQ(Base64Encode(std::string(100, 'a')).find('\n'), std::string::npos);
}

// A multi-line reply trickled three bytes at a time is read to its last line
// before the next command goes out.
TEST_F(SmtpClientTest, AMultiLineReplyArrivingInPiecesIsReadWhole) {
    ScriptedSmtpServer server([](ScriptedConnection& c) {
        c.Send("220-mail.example.com ESMTP\r\n220 ready\r\n", 3);
        std::string line;
        if (!c.ReadLine(&line)) return;
        c.Send("250-mail.example.com\r\n250-SIZE 1000000\r\n250-AUTH LOGIN\r\n250 8BITMIME\r\n", 3);
        testing::ServeMail(c);
    });
    ASSERT_TRUE(server.Ok());
    SmtpClient client;
    client.SetUser("mailer");
    client.SetPassword("pw");
    client.SetTimeLimits(testing::ShortLimits());
    EXPECT_EQ(client.Send(server.Server(), "admin@example.com", "tovak@example.com", "Hi", "x"), 1)
        << client.ErrorText();
    server.Stop();
    const std::vector<std::string> lines = server.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("EHLO ", 0), 0u);
    EXPECT_EQ(lines[1], "AUTH LOGIN");
    EXPECT_NE(MailText().find("requesting session - Granted"), std::string::npos) << MailText();
}

// The server's side of the session failing in ways a real one rarely shows.
TEST_F(SmtpClientTest, ServerFaultsEndTheSessionWithAReasonOrDoNotUndoADelivery) {
    struct Case {
        const char* name;
        ScriptedSmtpServer::Script script;
        int result;
        const char* error_part;
    };
    const Case cases[] = {
        // Closed instead of a reply: a failure, not a wait.
        {"closed", [](ScriptedConnection& c) {
             c.Send("220 hi\r\n");
             std::string line;
             c.ReadLine(&line);
         }, 0, "the mail server closed the connection"},
        // The delivery stands when the goodbye fails.
        {"quit refused", [](ScriptedConnection& c) {
             c.Send("220 hi\r\n");
             testing::ServeMail(c, "500 no goodbye for you\r\n");
         }, 1, ""},
        {"quit unanswered", [](ScriptedConnection& c) {
             c.Send("220 hi\r\n");
             testing::ServeMail(c, "");
         }, 1, ""},
        // A reply beyond the cap.
        {"endless reply", [](ScriptedConnection& c) {
             std::string flood;
             while (flood.size() < kMaxSmtpReply + 4096) flood += "220-more and more and more\r\n";
             c.Send(flood);
             c.WaitForClose();
         }, 0, "reply is longer than"},
        // A refusal that quotes the AUTH payload does not put it in a log.
        {"echoed payload", [](ScriptedConnection& c) {
             c.Send("220 hi\r\n");
             std::string line;
             c.ReadLine(&line);
             c.Send("250 ok\r\n");
             c.ReadLine(&line);
             c.Send("334 VXNlcm5hbWU6\r\n");
             std::string user;
             c.ReadLine(&user);
             c.Send("334 UGFzc3dvcmQ6\r\n");
             std::string password;
             c.ReadLine(&password);
             c.Send("535 no such account " + user + " with " + password + " (sesame-42)\r\n");
         }, 0, "535 no such account *** with *** (***)"},
    };
    for (const Case& c : cases) {
        ScriptedSmtpServer server(c.script);
        ASSERT_TRUE(server.Ok());
        SmtpClient client;
        client.SetUser("mailer");
        client.SetPassword("sesame-42");
        client.SetTimeLimits(testing::ShortLimits());
        EXPECT_EQ(client.Send(server.Server(), "admin@example.com", "tovak@example.com", "Hi", "x"), c.result)
            << c.name << ": " << client.ErrorText();
        EXPECT_NE(client.ErrorText().find(c.error_part), std::string::npos) << c.name << ": " << client.ErrorText();
        server.Stop();
    }
    const std::string logged = ReadLog(LogFile::kMails) + MailText();
    for (const std::string& secret : {Base64Encode("mailer"), Base64Encode("sesame-42"), std::string("sesame-42")}) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    }
}

// A server that accepts and never greets: the session fails at the reply
// time limit, and a cancel from another thread ends it at once.
TEST_F(SmtpClientTest, ASilentServerFailsWithinTheTimeLimitAndACancelEndsTheWait) {
    platform::Event release(true, false);
    ScriptedSmtpServer server([&release](ScriptedConnection&) { release.Wait(30000); });
    ASSERT_TRUE(server.Ok());

    SmtpClient limited;
    SmtpTimeLimits limits = testing::ShortLimits();
    limits.reply_ms = 300;
    limited.SetTimeLimits(limits);
    EXPECT_EQ(limited.Send(server.Server(), "admin@example.com", "tovak@example.com", "Hi", "x"), 0);
    EXPECT_NE(limited.ErrorText().find("did not answer in time"), std::string::npos) << limited.ErrorText();
    EXPECT_NE(MailText().find("checking connection with server - failed; details: "), std::string::npos);

    // The default limits wait a minute; the cancel does not.
    SmtpClient waiting;
    int result = -1;
    std::thread sender([&] {
        result = waiting.Send(server.Server(), "admin@example.com", "tovak@example.com", "Hi", "x");
    });
    const int64_t deadline = platform::MonotonicMs() + 10000;
    while (server.Connections() < 2 && platform::MonotonicMs() < deadline) platform::SleepMs(10);
    waiting.Cancel();
    sender.join();
    EXPECT_EQ(result, 0);
    EXPECT_NE(waiting.ErrorText().find("the service stops"), std::string::npos) << waiting.ErrorText();
    release.Set();
}

}  // namespace
}  // namespace tovak
