// A client of the distributed engine's HTTP interface (ClickHouse): one
// statement per request, sent as the body of a POST over the platform's
// sockets, the answer read whole (a query) or the body streamed out in
// chunks (an INSERT of a snapshot).
//
// Every request has a time limit: the connection, each send and each wait
// for the answer's next bytes end with kSocketTimedOut when it passes, and
// the engine is asked to stop a query after the same time
// (max_execution_time). The account goes in the X-ClickHouse-User and
// X-ClickHouse-Key headers, never in the address, so that it is not written
// to the engine's query log.
//
// A failed request answers false; ErrorText then holds the engine's own
// error text (its answer's body, "Code: 516, e.displayText() = ...") or the
// socket's ("Connection refused [WSAECONNREFUSED]" ...), prefixed with the
// address asked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tovak {

// Where an engine listens: the host (a name or dotted address) and its HTTP
// port. Only plain http is spoken.
struct EngineAddress {
    std::string host;
    uint16_t port = 8123;
    std::string Text() const { return "http://" + host + ":" + std::to_string(port) + "/"; }
};

// Parses "http://host:port/" ("http://" and the path may be left out; no
// port: 8123). False, with *error set, for an empty text, another scheme, a
// bad port or a path other than "/".
bool ParseEngineUrl(const std::string& url, EngineAddress* address, std::string* error);

struct EngineAccount {
    std::string user;      // empty: the engine's "default" user
    std::string password;
};

// Settings sent with a request as URL parameters (name, value); names are
// ours, values are URL-encoded.
using EngineSettings = std::vector<std::pair<std::string, std::string>>;

class ClickHouseClient {
public:
    ClickHouseClient(EngineAddress address, EngineAccount account, uint32_t time_limit_ms);

    // Runs one statement; its answer's body goes to *answer (optional).
    bool Execute(const std::string& sql, std::string* answer = nullptr, const EngineSettings& settings = {});

    // Runs `sql` (an INSERT ... FORMAT ...) with the rows given by `next`:
    // called until it answers false, each call appends the next piece of
    // data to its argument (the buffer is sent and emptied between calls).
    // `next` may set *stop to give the request up (the engine then sees the
    // body cut off and stores nothing); ErrorText is then `stop_reason`.
    using Producer = std::function<bool(std::string* chunk, bool* stop, std::string* stop_reason)>;
    bool Stream(const std::string& sql, const Producer& next, const EngineSettings& settings = {});

    // Whether the engine answers /ping with "Ok." within the time limit.
    bool Ping();

    const std::string& ErrorText() const { return error_; }
    const EngineAddress& Address() const { return address_; }
    uint32_t TimeLimitMs() const { return time_limit_ms_; }

private:
    struct Connection;
    bool Request(const std::string& target, const std::string* body, const Producer* stream, std::string* answer);
    std::string Target(const std::string& sql_in_url, const EngineSettings& settings) const;
    void Fail(std::string text);

    EngineAddress address_;
    EngineAccount account_;
    uint32_t time_limit_ms_;
    std::string error_;
};

// `text` as a string literal of the engine's SQL: in single quotes, with
// the quote, the backslash and every control character escaped.
std::string SqlString(std::string_view text);

}  // namespace tovak
