// A real SMTP server for tests: Debian's aiosmtpd (tests/mail/smtp_server.py)
// on a free loopback port, started by the test and ended by its own pid. It
// records the raw command lines and the stored messages in a folder the
// test reads.
//
// Under wine the server cannot be started from the test program; the wine
// step of scripts/test starts one and names it in TOVAK_TEST_SMTP_PORT and
// TOVAK_TEST_SMTP_DIR (a Windows path), and only the tests that accept that
// shared server (External) run against it; the others are skipped there.
// It also starts the two TLS servers (account "mailer", "s3cret-pass"):
// TOVAK_TEST_SMTP_STARTTLS_* offers STARTTLS, TOVAK_TEST_SMTPS_* speaks TLS
// from the start, both with the certificate TOVAK_TEST_SMTP_TLS_CERT (made
// by the step for 127.0.0.1 and tovak-mail.test).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "tests/support/temp_folder.h"

namespace tovak::testing {

constexpr const char* kPython = "/usr/bin/python3";

struct StoredMail {
    std::string from;
    std::vector<std::string> to;
    std::string subject;
    std::string body;     // decoded
    std::string headers;  // the header block as received
    std::string raw;      // the data as received
};

inline bool UnderWine() { return std::getenv("WINECONFIGDIR") != nullptr; }

class SmtpTestServer {
public:
    struct Options {
        std::string user;  // empty: no AUTH
        std::string password;
        std::vector<std::string> refuse;  // recipients answered with 550
        std::string tls_cert;  // PEM files: TLS on
        std::string tls_key;
        bool implicit_tls = false;  // TLS from the first byte, else STARTTLS
    };

    ~SmtpTestServer() { Stop(); }

    // Starts the server; empty, or why it cannot run here (the caller
    // skips).
    std::string Start(const Options& options) {
        if (UnderWine()) return "aiosmtpd runs only beside the Linux build (under wine: External)";
        if (!platform::FileExists(kPython)) return "python3 is not installed";
        folder_ = folder_holder_.path();
        std::vector<std::string> args = {std::string(TOVAK_SOURCE_DIR) + "/tests/mail/smtp_server.py", "--dir",
                                         folder_};
        if (!options.user.empty()) {
            args.insert(args.end(), {"--user", options.user, "--password", options.password});
        }
        for (const std::string& address : options.refuse) args.insert(args.end(), {"--refuse", address});
        if (!options.tls_cert.empty()) {
            args.insert(args.end(), {"--tls-cert", options.tls_cert, "--tls-key", options.tls_key, "--tls-mode",
                                     options.implicit_tls ? "implicit" : "starttls"});
        }
        if (!process_.Start(kPython, args)) return "python3 could not be started";
        const int64_t deadline = platform::MonotonicMs() + 30000;
        std::string text;
        while (!platform::ReadWholeFile(folder_ + "/port", &text)) {
            if (!process_.Running()) return "aiosmtpd did not start (is python3-aiosmtpd installed?)";
            if (platform::MonotonicMs() > deadline) return "aiosmtpd did not listen within 30 s";
            platform::SleepMs(20);
        }
        port_ = static_cast<uint16_t>(std::atoi(text.c_str()));
        return port_ != 0 ? std::string() : "aiosmtpd wrote no port";
    }

    // The server that the wine step started (`name` "SMTP", or
    // "SMTP_STARTTLS", "SMTPS" for the TLS ones); elsewhere one started with
    // `options`. Empty, or why there is none.
    std::string External(const char* name = "SMTP") { return External(name, Options()); }
    std::string External(const char* name, const Options& options) {
        const char* port = std::getenv(("TOVAK_TEST_" + std::string(name) + "_PORT").c_str());
        const char* dir = std::getenv(("TOVAK_TEST_" + std::string(name) + "_DIR").c_str());
        if (port == nullptr || dir == nullptr) {
            return UnderWine() ? "no " + std::string(name) + " server was started for the wine run" : Start(options);
        }
        port_ = static_cast<uint16_t>(std::atoi(port));
        folder_ = dir;
        return std::string();
    }

    void Stop() {
        if (process_.Running()) process_.Kill();
    }

    uint16_t Port() const { return port_; }
    std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }

    // The lines the clients sent, in order.
    std::vector<std::string> Commands() const {
        std::string text;
        platform::ReadWholeFile(folder_ + "/commands.log", &text);
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            start = end + 1;
        }
        return lines;
    }

    // The stored messages, in order.
    std::vector<StoredMail> Mails() const {
        std::vector<StoredMail> mails;
        for (int n = 1;; ++n) {
            const std::string stem = folder_ + "/msg-" + std::to_string(n);
            StoredMail mail;
            if (!platform::ReadWholeFile(stem + ".eml", &mail.raw)) break;
            platform::ReadWholeFile(stem + ".from", &mail.from);
            platform::ReadWholeFile(stem + ".subject", &mail.subject);
            platform::ReadWholeFile(stem + ".body", &mail.body);
            platform::ReadWholeFile(stem + ".headers", &mail.headers);
            std::string to;
            platform::ReadWholeFile(stem + ".to", &to);
            size_t start = 0;
            while (start < to.size()) {
                size_t end = to.find('\n', start);
                if (end == std::string::npos) end = to.size();
                mail.to.push_back(to.substr(start, end - start));
                start = end + 1;
            }
            mails.push_back(mail);
        }
        return mails;
    }

    // Waits until at least `count` messages are stored (deadline 30 s).
    std::vector<StoredMail> WaitForMails(size_t count, uint32_t timeout_ms = 30000) const {
        const int64_t deadline = platform::MonotonicMs() + timeout_ms;
        std::vector<StoredMail> mails = Mails();
        while (mails.size() < count && platform::MonotonicMs() < deadline) {
            platform::SleepMs(20);
            mails = Mails();
        }
        return mails;
    }

private:
    TempFolder folder_holder_;
    std::string folder_;
    platform::Process process_;
    uint16_t port_ = 0;
};

}  // namespace tovak::testing
