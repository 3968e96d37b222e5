// The program folder of a mail test: logs, Tovak.ini with the mail-server
// keys, and what the tests read back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/logs.h"
#include "mail/mail_log.h"
#include "base/profile.h"
#include "base/service_state.h"
#include "mail/smtp_client.h"
#include "platform/file.h"
#include "tests/support/temp_folder.h"

namespace tovak::testing {

// Short limits: a test that waits for one of them is not left hanging.
inline SmtpTimeLimits ShortLimits() {
    SmtpTimeLimits limits;
    limits.connect_ms = 3000;
    limits.reply_ms = 3000;
    limits.data_end_ms = 3000;
    limits.send_ms = 3000;
    return limits;
}

class MailFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(OpenLogs(program_.path()));
        state_.program_folder = program_.path();
        ASSERT_TRUE(state_.main_profile.OpenIn(program_.path()));
        AllowMailSends();
    }

    void TearDown() override {
        SetNotifyObserver({});
        SetErrorObserver({});
        CloseLogs();
        Switches() = LogSwitches{};
        SetMailDiversion(true);
        MailTranscript().clear();
        ClearMailText();
        AllowMailSends();
    }

    Profile& ini() { return state_.main_profile; }

    // The mail-server keys: `server` is "host:port".
    void UseServer(const std::string& server, const std::string& user = "", const std::string& password = "") {
        const size_t colon = server.find(':');
        ini().WriteString(kGeneralSection, "mail_hostname", server.substr(0, colon).c_str());
        ini().WriteString(kGeneralSection, "mail_port", server.substr(colon + 1).c_str());
        ini().WriteString(kGeneralSection, "mail_address", "tovak@example.com");
        ini().WriteString(kGeneralSection, "mail_username", user.c_str());
        ini().WriteString(kGeneralSection, "mail_password", password.c_str());
    }

    static std::string ReadLog(LogFile which) {
        std::string text;
        platform::ReadWholeFile(LogPath(which), &text);
        return text;
    }

    static int Count(const std::string& text, const std::string& part) {
        int count = 0;
        for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
        return count;
    }

    TempFolder program_;
    ServiceState state_;
};

}  // namespace tovak::testing
