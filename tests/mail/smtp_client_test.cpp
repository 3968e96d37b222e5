#include "mail/smtp_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/logs.h"
#include "mail/mail_log.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/tls.h"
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

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Normalized(std::string text) {
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.replace(at, 2, "\n");
    return text;
}

class SmtpClientTest : public MailFixture {};

// The settings of a server without TLS that may still take the account.
SmtpTlsSettings ClearAuthAllowed() {
    SmtpTlsSettings tls;
    tls.auth_without_tls = true;
    return tls;
}

// The two TLS servers of the mail tests with the account "mailer" and
// "s3cret-pass": one offering STARTTLS, one speaking TLS from the start,
// with a certificate this fixture makes for "tovak-mail.test" and 127.0.0.1
// (under wine the step of scripts/test makes them alike).
class TlsMailServers {
public:
    std::string Start() {
        if (const char* cert = std::getenv("TOVAK_TEST_SMTP_TLS_CERT")) {
            cert_ = cert;
        } else if (!testing::UnderWine()) {
            cert_ = folder_.file("mail.crt");
            std::string error;
            if (!platform::MakeSelfSignedCertificate({"tovak-mail.test", "127.0.0.1"}, cert_, folder_.file("mail.key"),
                                                     &error)) {
                return "no certificate: " + error;
            }
        }
        SmtpTestServer::Options options{"mailer", "s3cret-pass", {}, cert_, folder_.file("mail.key"), false};
        std::string why = starttls_.External("SMTP_STARTTLS", options);
        options.implicit_tls = true;
        if (why.empty()) why = implicit_.External("SMTPS", options);
        return why;
    }

    const std::string& Certificate() const { return cert_; }
    SmtpTestServer& StartTls() { return starttls_; }
    SmtpTestServer& Implicit() { return implicit_; }

private:
    testing::TempFolder folder_;
    std::string cert_;
    SmtpTestServer starttls_;
    SmtpTestServer implicit_;
};

// Mail over TLS: STARTTLS when the server offers it, TLS from the first
// byte on the implicit TLS port, the certificate trusted through the
// settings' file; a certificate the client cannot trust, or that is for
// another name, ends the session before the account or the mail goes out.
TEST_F(SmtpClientTest, MailGoesInsideTlsAndAnUntrustedCertificateEndsTheSession) {
    TlsMailServers servers;
    const std::string why = servers.Start();
    if (!why.empty()) GTEST_SKIP() << why;
    struct Case {
        const char* name;
        SmtpTestServer* server;
        const char* host;
        bool implicit;
        bool trusted;
        bool sent;
        const char* error_part;
    };
    const Case cases[] = {
        {"starttls", &servers.StartTls(), "127.0.0.1", false, true, true, ""},
        {"implicit", &servers.Implicit(), "127.0.0.1", true, true, true, ""},
        {"starttls, system store", &servers.StartTls(), "127.0.0.1", false, false, false, "no TLS with the mail server"},
        {"implicit, system store", &servers.Implicit(), "127.0.0.1", true, false, false, "no TLS with the mail server"},
        {"starttls, another name", &servers.StartTls(), "localhost", false, true, false, "no TLS with the mail server"},
    };
    size_t delivered = 0;
    for (const Case& c : cases) {
        ClearMailText();
        const size_t seen = c.server->Commands().size();
        SmtpClient client;
        client.SetUser("mailer");
        client.SetPassword("s3cret-pass");
        client.SetTimeLimits(testing::ShortLimits());
        SmtpTlsSettings tls;
        tls.implicit_port = c.implicit ? c.server->Port() : 0;
        if (c.trusted) tls.trusted_certificate_file = servers.Certificate();
        client.SetTls(tls);
        const std::string server = std::string(c.host) + ":" + std::to_string(c.server->Port());
        EXPECT_EQ(client.Send(server, "admin@example.com", "tovak@example.com", c.name, "<p>inside TLS</p>"),
                  c.sent ? 1 : 0)
            << c.name << ": " << client.ErrorText();
        EXPECT_NE(client.ErrorText().find(c.error_part), std::string::npos) << c.name << ": " << client.ErrorText();
        const std::vector<std::string> all = c.server->Commands();
        const std::vector<std::string> commands(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
        if (c.sent) {
            ++delivered;
            EXPECT_NE(MailText().find("starting TLS - successfully (TLSv1."), std::string::npos) << MailText();
            // STARTTLS, then EHLO again inside TLS before the account.
            const auto at = [&](const std::string& line) {
                return std::find(commands.begin(), commands.end(), line) - commands.begin();
            };
            EXPECT_EQ(Has(commands, "STARTTLS"), !c.implicit) << c.name;
            EXPECT_LT(at("AUTH LOGIN"), static_cast<long>(commands.size())) << c.name;
            if (!c.implicit) {
                EXPECT_LT(at("STARTTLS"), at("AUTH LOGIN"));
                const size_t after = static_cast<size_t>(at("STARTTLS")) + 1;
                ASSERT_LT(after, commands.size());
                EXPECT_EQ(commands[after].rfind("EHLO ", 0), 0u);
            }
            const auto mails = c.server->WaitForMails(1);
            ASSERT_FALSE(mails.empty()) << c.name;
            EXPECT_EQ(mails.back().subject, c.name);
        } else {
            // Nothing after the failed handshake: no account, no envelope.
            EXPECT_FALSE(Has(commands, "AUTH LOGIN")) << c.name;
            EXPECT_FALSE(Has(commands, "MAIL FROM:<tovak@example.com>")) << c.name;
            EXPECT_NE(MailText().find("starting TLS - failed; details: "), std::string::npos) << MailText();
        }
    }
    EXPECT_EQ(delivered, 2u);
    EXPECT_EQ(servers.StartTls().Mails().size() + servers.Implicit().Mails().size(), 2u);
}

// A server without TLS never sees the account unless the settings allow it;
// then AUTH LOGIN goes out (the old behaviour, chosen by the administrator;
// this server offers no AUTH and refuses it).
TEST_F(SmtpClientTest, TheAccountIsNotSentOverAConnectionWithoutTls) {
    SmtpTestServer server;
    const std::string why = server.External();
    if (!why.empty()) GTEST_SKIP() << why;
    for (const bool allowed : {false, true}) {
        ClearMailText();
        const size_t seen = server.Commands().size();
        SmtpClient client;
        client.SetUser("mailer");
        client.SetPassword("s3cret-pass");
        client.SetTimeLimits(testing::ShortLimits());
        SmtpTlsSettings tls;
        tls.auth_without_tls = allowed;
        client.SetTls(tls);
        const int result = client.Send(server.Server(), "admin@example.com", "tovak@example.com", "clear", "x");
        const std::vector<std::string> all = server.Commands();
        const std::vector<std::string> commands(all.begin() + static_cast<long>(seen), all.end());
        const std::string sent_text = [&] {
            std::string text;
            for (const std::string& line : commands) text += line + "\n";
            return text;
        }();
        EXPECT_EQ(Has(commands, "AUTH LOGIN"), allowed) << sent_text;
        if (!allowed) {
            for (const std::string& secret : {Base64Encode("mailer"), Base64Encode("s3cret-pass")}) {
                EXPECT_EQ(sent_text.find(secret), std::string::npos) << sent_text;
            }
            EXPECT_EQ(result, 0);
            EXPECT_NE(client.ErrorText().find("the mail server offers no TLS"), std::string::npos)
                << client.ErrorText();
            EXPECT_FALSE(Has(commands, "MAIL FROM:<tovak@example.com>"));
        }
    }
}

// The sessions a real server without TLS sees when the account may go
// without it: EHLO always; AUTH LOGIN with an account only; a wrong password
// fails with the server's own text; the AUTH payloads never reach a log or
// the mail text.
TEST_F(SmtpClientTest, SessionsWithAndWithoutAnAccountAgainstARealServer) {
    SmtpTestServer server;
    const std::string why = server.Start({"mailer", "s3cret-pass", {}, "", "", false});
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
        {"no user", "", "", true, "EHLO ", ""},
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
        client.SetTls(ClearAuthAllowed());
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
    client.SetTls(ClearAuthAllowed());
    EXPECT_EQ(client.Send(server.Server(), "admin@example.com", "tovak@example.com", "Hi", "x"), 1)
        << client.ErrorText();
    server.Stop();
    const std::vector<std::string> lines = server.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("EHLO ", 0), 0u);
    EXPECT_EQ(lines[1], "AUTH LOGIN");
    EXPECT_NE(MailText().find("requesting session - Granted"), std::string::npos) << MailText();
}

// A server that does not know EHLO gets HELO and the mail.
TEST_F(SmtpClientTest, AServerWithoutEhloGetsHeloAndTheMail) {
    ScriptedSmtpServer server([](ScriptedConnection& c) {
        c.Send("220 old.example.com\r\n");
        std::string line;
        if (!c.ReadLine(&line) || line.rfind("EHLO ", 0) != 0) return;
        c.Send("502 5.5.1 command not implemented\r\n");
        testing::ServeMail(c);
    });
    ASSERT_TRUE(server.Ok());
    SmtpClient client;
    client.SetTimeLimits(testing::ShortLimits());
    EXPECT_EQ(client.Send(server.Server(), "admin@example.com", "tovak@example.com", "Hi", "x"), 1)
        << client.ErrorText();
    EXPECT_EQ(client.ErrorText(), "");
    server.Stop();
    const std::vector<std::string> lines = server.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("HELO ", 0), 0u);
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
        client.SetTls(ClearAuthAllowed());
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
