/*
 * Talks to a ClickHouse server over plain HTTP, opening a new connection for each request.
 * ParseEngineUrl turns the configured text into the host and port a client is built with, and
 * SqlString quotes text for use in a statement. Execute, Stream and Ping differ only in what they
 * hand to Request, which connects, sends, reads the answer until the connection closes and unpacks
 * it. A failure comes back as false, with its text in error_, which the next request clears.
 */
#include "cluster/clickhouse_client.h"

#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/socket.h"

namespace tovak {
namespace {

// The largest answer read (result pages and counts are far smaller).
constexpr size_t kMaxAnswer = 64u << 20;

// Percent-encodes everything but letters, digits and "-_.~", so a space becomes "%20". The
// unsigned copy matters for bytes from 0x80 up: shifting a negative char would index outside kHex.
// The reserve covers the worst case of three characters per byte.
std::string UrlComponent(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// The explicit length 3 puts the NUL into the searched set; without it the literal would end
// before the NUL.
bool HasLineBreak(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// Decodes a chunked body; false when it is malformed.
bool Unchunk(std::string_view in, std::string* out) {
    out->clear();
    size_t pos = 0;
    for (;;) {
        // For "4\r\nWiki\r\n0\r\n\r\n" the first pass reads size 4, copies "Wiki" and moves pos
        // from 3 to 9, where the size 0 ends the body. A body that ends without the zero chunk
        // runs out of size lines and returns false, which is how a cut-off answer is noticed.
        const size_t line_end = in.find("\r\n", pos);
        if (line_end == std::string_view::npos) return false;
        char* end = nullptr;
        const std::string size_text(in.substr(pos, line_end - pos));
        // The size is hexadecimal, and parsing stops at the first other character, so an extension
        // after ";" is ignored.
        const unsigned long long size = std::strtoull(size_text.c_str(), &end, 16);
        if (end == size_text.c_str()) return false;
        pos = line_end + 2;
        if (size == 0) return true;
        if (in.size() - pos < size + 2) return false;
        out->append(in.substr(pos, size));
        pos += size + 2;
    }
}

// The socket's words for a failure; the refused connection (a stopped
// engine) has none of its own in the socket texts.
std::string SocketFailure(uint32_t code) {
    if (code == 10061) return "Connection refused [WSAECONNREFUSED]";
    return platform::SocketErrorMessage(code);
}

}  // namespace

bool ParseEngineUrl(const std::string& url, EngineAddress* address, std::string* error) {
    std::string rest = url;
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.erase(0, 1);
    if (rest.empty()) {
        *error = "no address";
        return false;
    }
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        std::string name = rest.substr(0, scheme);
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (name != "http") {
            *error = "only http:// addresses are supported";
            return false;
        }
        rest.erase(0, scheme + 3);
    }
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        if (rest.substr(slash) != "/") {
            *error = "the address must not have a path";
            return false;
        }
        rest.resize(slash);
    }
    // Filled separately so that *address stays untouched on failure. Without a colon the port
    // keeps the default of EngineAddress.
    EngineAddress parsed;
    const size_t colon = rest.rfind(':');
    if (colon != std::string::npos) {
        const std::string port = rest.substr(colon + 1);
        char* end = nullptr;
        const long value = std::strtol(port.c_str(), &end, 10);
        if (port.empty() || *end != '\0' || value < 1 || value > 65535) {
            *error = "bad port";
            return false;
        }
        parsed.port = static_cast<uint16_t>(value);
        rest.resize(colon);
    }
    // The host is later copied as it stands into the Host header, so line breaks must not get
    // through. Refusing brackets also rules out bracketed IPv6 addresses; Request connects over
    // IPv4 only.
    if (rest.empty() || rest.find_first_of(" @?#[]\r\n") != std::string::npos) {
        *error = "bad host name";
        return false;
    }
    parsed.host = rest;
    *address = parsed;
    return true;
}

// Returns the text as a quoted SQL literal: it's becomes 'it\'s' and a line feed becomes \x0A.
// Bytes from 0x80 up pass unchanged, which keeps UTF-8 text intact.
std::string SqlString(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "'";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '\'' || ch == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('\'');
    return out;
}

ClickHouseClient::ClickHouseClient(EngineAddress address, EngineAccount account, uint32_t time_limit_ms)
    : address_(std::move(address)), account_(std::move(account)), time_limit_ms_(time_limit_ms) {}

void ClickHouseClient::Fail(std::string text) { error_ = address_.Text() + ": " + Trimmed(std::move(text)); }

// The engine's limit is in whole seconds, so the milliseconds are rounded up: 1500 gives 2, and 1
// gives 1 rather than 0.
std::string ClickHouseClient::Target(const std::string& sql_in_url, const EngineSettings& settings) const {
    std::string target = "/?max_execution_time=" + std::to_string((time_limit_ms_ + 999) / 1000);
    if (!sql_in_url.empty()) target += "&query=" + UrlComponent(sql_in_url);
    for (const auto& [name, value] : settings) target += "&" + UrlComponent(name) + "=" + UrlComponent(value);
    return target;
}

// The statement travels as the request body, which keeps it out of the URL. Request always writes
// an answer, so a local string takes it when the caller passes null.
bool ClickHouseClient::Execute(const std::string& sql, std::string* answer, const EngineSettings& settings) {
    std::string body;
    return Request(Target("", settings), &sql, nullptr, answer != nullptr ? answer : &body);
}

// Here the body carries the produced data, so the statement has to go into the URL.
bool ClickHouseClient::Stream(const std::string& sql, const Producer& next, const EngineSettings& settings) {
    std::string answer;
    return Request(Target(sql, settings), nullptr, &next, &answer);
}

bool ClickHouseClient::Ping() {
    std::string answer;
    if (!Request("/ping", nullptr, nullptr, &answer)) return false;
    if (Trimmed(answer) != "Ok.") {
        Fail("unexpected answer to /ping: " + answer.substr(0, 200));
        return false;
    }
    return true;
}

bool ClickHouseClient::Request(const std::string& target, const std::string* body, const Producer* stream,
                               std::string* answer) {
    error_.clear();
    answer->clear();
    // Both values are pasted into header lines below, where a line break would end the header and
    // begin another.
    if (HasLineBreak(account_.user) || HasLineBreak(account_.password)) {
        Fail("the user name or password holds a line break");
        return false;
    }
    if (!platform::StartSockets()) {
        Fail(SocketFailure(platform::LastSocketError()));
        return false;
    }
    platform::HostAddresses addresses;
    uint32_t ipv4 = 0;
    if (!platform::ParseDottedAddress(address_.host, &ipv4)) {
        if (!platform::ResolveHostName(address_.host, &addresses) || addresses.ipv4.empty()) {
            Fail("the host name is not known: " + SocketFailure(platform::LastSocketError()));
            return false;
        }
        ipv4 = addresses.ipv4.front();
    }
    platform::Socket socket;
    if (!socket.Create() || !socket.Connect(ipv4, address_.port, time_limit_ms_)) {
        Fail(SocketFailure(platform::LastSocketError()));
        return false;
    }
    socket.SetNoDelay();
    // Tests the pointers, not the contents: an empty statement from Execute is still a POST.
    const bool get = body == nullptr && stream == nullptr;
    // "Connection: close" is what lets the read loop below take the end of the connection as the
    // end of the answer.
    std::string head = (get ? "GET " : "POST ") + target + " HTTP/1.1\r\nHost: " + address_.host + ":" +
                       std::to_string(address_.port) + "\r\nConnection: close\r\n";
    if (!account_.user.empty()) head += "X-ClickHouse-User: " + account_.user + "\r\n";
    if (!account_.password.empty()) head += "X-ClickHouse-Key: " + account_.password + "\r\n";
    if (body != nullptr) head += "Content-Length: " + std::to_string(body->size()) + "\r\n";
    if (stream != nullptr) head += "Transfer-Encoding: chunked\r\n";
    head += "\r\n";
    if (body != nullptr) head += *body;
    auto send_failed = [&] {
        Fail(SocketFailure(platform::LastSocketError()));
        return false;
    };
    if (!socket.SendAll(head.data(), head.size(), time_limit_ms_)) return send_failed();
    if (stream != nullptr) {
        std::string chunk;
        std::string framed;
        char size_line[32];
        for (;;) {
            chunk.clear();
            bool stop = false;
            std::string reason;
            // The producer's last call may return false and still leave data in chunk, so the data
            // is sent before more is looked at.
            const bool more = (*stream)(&chunk, &stop, &reason);
            if (stop) {
                // Cut off without the last chunk: the engine drops the insert.
                socket.Close();
                Fail(reason);
                return false;
            }
            // An empty chunk must be skipped: framed, it would read "0\r\n\r\n", which ends the
            // body early.
            if (!chunk.empty()) {
                std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
                framed.assign(size_line);
                framed += chunk;
                framed += "\r\n";
                if (!socket.SendAll(framed.data(), framed.size(), time_limit_ms_)) return send_failed();
            }
            if (!more) break;
        }
        if (!socket.SendAll("0\r\n\r\n", 5, time_limit_ms_)) return send_failed();
    }

    // The answer, to the end of the connection.
    std::string raw;
    char buffer[65536];
    // One deadline for the whole answer, counted from the end of sending. The extra two seconds
    // outlast the rounding in Target: with 1500 ms the engine gets 2 s and this side waits 3.5 s,
    // leaving time for the engine's own timeout message to arrive.
    const int64_t deadline = platform::MonotonicMs() + time_limit_ms_ + 2000;
    for (;;) {
        const int64_t left = deadline - platform::MonotonicMs();
        if (left <= 0) {
            Fail(SocketFailure(platform::kSocketTimedOut));
            return false;
        }
        const int got = socket.Receive(buffer, sizeof buffer, static_cast<uint32_t>(left));
        if (got < 0) {
            Fail(SocketFailure(platform::LastSocketError()));
            return false;
        }
        if (got == 0) break;
        raw.append(buffer, static_cast<size_t>(got));
        // Counts the headers and any chunk framing too, as raw holds the answer undecoded.
        if (raw.size() > kMaxAnswer) {
            Fail("the answer is larger than " + std::to_string(kMaxAnswer >> 20) + " MiB");
            return false;
        }
    }
    const size_t head_end = raw.find("\r\n\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 && raw.compare(0, 9, "HTTP/1.0 ") != 0) {
        Fail(raw.empty() ? std::string("the connection was closed without an answer")
                         : "not an HTTP answer: " + raw.substr(0, 200));
        return false;
    }
    if (head_end == std::string::npos) {
        Fail("the answer was cut off");
        return false;
    }
    // The status digits start at offset 9, just after the "HTTP/1.1 " or "HTTP/1.0 " checked
    // above.
    const int status = std::atoi(raw.c_str() + 9);
    // Keeps the line end of the last header, so the search below also matches when
    // transfer-encoding comes last. Lower-casing is needed because header names may come in any
    // case.
    std::string headers = raw.substr(0, head_end + 2);
    for (char& c : headers) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    std::string_view content(raw.data() + head_end + 4, raw.size() - head_end - 4);
    if (headers.find("\r\ntransfer-encoding: chunked\r\n") != std::string::npos) {
        if (!Unchunk(content, answer)) {
            Fail("the answer was cut off");
            return false;
        }
    } else {
        answer->assign(content);
    }
    // Checked only after decoding, because the body of a refused request is the engine's error
    // text and becomes the message. The caller's answer then holds that text as well.
    if (status != 200) {
        Fail(answer->empty() ? "HTTP status " + std::to_string(status) : *answer);
        return false;
    }
    return true;
}

}  // namespace tovak
