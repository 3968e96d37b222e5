// Reverse lookups of client addresses with a bound on the wait: a name
// service that does not answer must not hold up the accept loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tovak {

// How long a caller waits for a name before it does without one.
constexpr uint32_t kHostLookupTimeoutMs = 2000;

// The host name of `ipv4`, when the name service gives one within
// `timeout_ms`. While an earlier lookup has been stuck for longer than the
// time-out, further lookups give up at once.
bool LookUpHostName(uint32_t ipv4, std::string* name,
                    uint32_t timeout_ms = kHostLookupTimeoutMs);

// Replaces the blocking lookup behind LookUpHostName (tests); an empty
// function restores the system's reverse lookup.
using ReverseLookupFunction = std::function<bool(uint32_t ipv4, std::string* name)>;
void SetReverseLookupFunction(ReverseLookupFunction function);

}  // namespace tovak
