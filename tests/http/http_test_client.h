// A small HTTP client on a real socket for the server tests: sends raw
// bytes and reads whole answers with deadlines.
#pragma once

#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/socket.h"

namespace tovak::testing {

struct HttpAnswer {
    int status = 0;
    std::string head;
    std::string body;
};

class HttpTestClient {
public:
    static constexpr uint32_t kDeadlineMs = 15000;

    bool Connect(uint16_t port) { return socket_.Connect(platform::kLoopbackAddress, port); }
    bool Send(const std::string& bytes) { return socket_.SendAll(bytes.data(), bytes.size()); }
    void Close() { socket_.Close(); }
    platform::Socket& socket() { return socket_; }

    // Reads one answer: the head up to its empty line, then as many body
    // bytes as its Content-Length says. False when it does not come whole
    // within `timeout_ms`.
    bool Read(HttpAnswer* answer, uint32_t timeout_ms = kDeadlineMs) {
        const int64_t deadline = platform::MonotonicMs() + timeout_ms;
        size_t head_end = std::string::npos;
        size_t separator = 0;
        for (;;) {
            const size_t crlf = pending_.find("\r\n\r\n");
            const size_t lf = pending_.find("\n\n");
            if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
                head_end = crlf;
                separator = 4;
            } else if (lf != std::string::npos) {
                head_end = lf;
                separator = 2;
            }
            if (head_end != std::string::npos) break;
            if (!ReadMore(deadline)) return false;
        }
        answer->head = pending_.substr(0, head_end);
        answer->status = pending_.size() > 12 ? std::atoi(pending_.c_str() + 9) : 0;
        const size_t length = ContentLength(answer->head);
        const size_t body_start = head_end + separator;
        while (pending_.size() < body_start + length) {
            if (!ReadMore(deadline)) return false;
        }
        answer->body = pending_.substr(body_start, length);
        pending_.erase(0, body_start + length);
        return true;
    }

    // True when nothing at all arrives within `timeout_ms`.
    bool Silent(uint32_t timeout_ms) {
        char byte = 0;
        const int count = socket_.Receive(&byte, 1, timeout_ms);
        if (count > 0) pending_.push_back(byte);
        return count < 0 && platform::LastSocketError() == platform::kSocketTimedOut;
    }

    // True when the server closes the connection within `timeout_ms`
    // (bytes that still arrive before the end are dropped).
    bool ClosedByServer(uint32_t timeout_ms = kDeadlineMs) {
        const int64_t deadline = platform::MonotonicMs() + timeout_ms;
        char scrap[4096];
        for (;;) {
            const int64_t left = deadline - platform::MonotonicMs();
            if (left <= 0) return false;
            const int count = socket_.Receive(scrap, sizeof scrap, static_cast<uint32_t>(left));
            if (count == 0) return true;
            if (count < 0) return platform::LastSocketError() != platform::kSocketTimedOut;
        }
    }

private:
    bool ReadMore(int64_t deadline) {
        const int64_t left = deadline - platform::MonotonicMs();
        if (left <= 0) return false;
        char chunk[4096];
        const int count = socket_.Receive(chunk, sizeof chunk, static_cast<uint32_t>(left));
        if (count <= 0) return false;
        pending_.append(chunk, static_cast<size_t>(count));
        return true;
    }

    static size_t ContentLength(const std::string& head) {
        std::string upper = head;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const size_t at = upper.find("CONTENT-LENGTH:");
        if (at == std::string::npos) return 0;
        return static_cast<size_t>(std::strtoul(head.c_str() + at + 15, nullptr, 10));
    }

    platform::Socket socket_;
    std::string pending_;
};

// Waits until `file` contains `text`; false at the deadline.
inline bool WaitForFileText(const std::string& file, const std::string& text,
                            uint32_t timeout_ms = HttpTestClient::kDeadlineMs) {
    const int64_t deadline = platform::MonotonicMs() + timeout_ms;
    for (;;) {
        std::string content;
        if (platform::ReadWholeFile(file, &content) && content.find(text) != std::string::npos) {
            return true;
        }
        if (platform::MonotonicMs() >= deadline) return false;
        platform::SleepMs(10);
    }
}

}  // namespace tovak::testing
