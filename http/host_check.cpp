#include "http/host_check.h"

#include <algorithm>
#include <atomic>

#include "base/profile.h"
#include "base/settings_schema.h"
#include "base/text_helpers.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace tovak {

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = AsciiLower(c);
    return lower;
}

// The host and port of "host[:port]" ("[v6]" kept with its brackets); the
// port is -1 when absent, -2 when it is not a number.
void SplitAuthority(std::string_view authority, std::string* host, int* port) {
    *port = -1;
    size_t host_end = authority.size();
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            host->clear();
            return;
        }
        host_end = close + 1;
    } else {
        const size_t colon = authority.rfind(':');
        if (colon != std::string_view::npos) host_end = colon;
    }
    *host = Lower(authority.substr(0, host_end));
    if (!host->empty() && host->back() == '.') host->pop_back();
    if (host_end < authority.size()) {
        const std::string_view digits = authority.substr(host_end + 1);
        if (authority[host_end] != ':' || digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            *port = -2;
            return;
        }
        *port = std::stoi(std::string(digits));
    }
}

}  // namespace

std::string HostOfHeader(std::string_view host_header) {
    std::string host;
    int port = 0;
    SplitAuthority(TrimBlanks(host_header), &host, &port);
    if (port == -2) return std::string();
    // A host name holds no blank, slash, "@" or control character.
    for (const char c : host) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@' || c == '\\') return std::string();
    }
    return host;
}

HostAllowList::HostAllowList() : state_(std::make_shared<State>()) {}

std::shared_ptr<const HostAllowList::State> HostAllowList::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void HostAllowList::Replace(const std::function<void(State&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto next = std::make_shared<State>(*state_);
    change(*next);
    state_ = std::move(next);
}

void HostAllowList::LearnComputerNames() {
    std::vector<std::string> names;
    std::vector<uint32_t> addresses;
    std::string host;
    if (platform::LocalHostName(&host, 256) && !host.empty()) {
        names.push_back(host);
        platform::HostAddresses found;
        if (platform::ResolveHostName(host, &found)) {
            if (!found.official_name.empty()) names.push_back(found.official_name);
            addresses.insert(addresses.end(), found.ipv4.begin(), found.ipv4.end());
        }
    }
    std::vector<uint32_t> interfaces;
    if (platform::LocalInterfaceAddresses(&interfaces)) {
        addresses.insert(addresses.end(), interfaces.begin(), interfaces.end());
    }
    addresses.push_back(platform::kLoopbackAddress);
    SetComputerNames(std::move(names), std::move(addresses));
}

void HostAllowList::SetComputerNames(std::vector<std::string> names, std::vector<uint32_t> addresses) {
    for (std::string& name : names) name = HostOfHeader(name);
    names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
    names.push_back("localhost");
    Replace([&](State& state) {
        state.computer_names = std::move(names);
        state.addresses = std::move(addresses);
    });
}

void HostAllowList::SetExtraHosts(std::string_view list) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string_view::npos) end = list.size();
        const std::string name = HostOfHeader(list.substr(start, end - start));
        if (!name.empty()) names.push_back(name);
        start = end + 1;
    }
    Replace([&](State& state) { state.extra_names = std::move(names); });
}

void HostAllowList::SetPorts(std::vector<uint16_t> ports) {
    Replace([&](State& state) { state.ports = std::move(ports); });
}

std::vector<std::string> HostAllowList::ComputerNamesAndAddresses() const {
    const auto state = Snapshot();
    std::vector<std::string> names = state->computer_names;
    for (const uint32_t address : state->addresses) {
        const std::string dotted = platform::DottedAddress(address);
        if (std::find(names.begin(), names.end(), dotted) == names.end()) names.push_back(dotted);
    }
    return names;
}

bool HostAllowList::AllowsName(const State& state, std::string_view name) const {
    if (name.empty()) return false;
    for (const auto* list : {&state.computer_names, &state.extra_names}) {
        if (std::find(list->begin(), list->end(), name) != list->end()) return true;
    }
    uint32_t address = 0;
    if (platform::ParseDottedAddress(std::string(name), &address)) {
        // Any loopback address is this computer.
        if ((address >> 24) == 127) return true;
        return std::find(state.addresses.begin(), state.addresses.end(), address) != state.addresses.end();
    }
    return name == "[::1]";
}

bool HostAllowList::AllowsHost(std::string_view host_header) const {
    const auto state = Snapshot();
    return AllowsName(*state, HostOfHeader(host_header));
}

bool HostAllowList::AllowsSource(std::string_view url) const {
    const size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return false;  // "null" and the like
    const std::string scheme = Lower(url.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https") return false;
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return false;
    std::string host;
    int port = 0;
    SplitAuthority(authority, &host, &port);
    if (port == -2) return false;
    if (port == -1) port = scheme == "https" ? 443 : 80;
    const auto state = Snapshot();
    if (!AllowsName(*state, host)) return false;
    return state->ports.empty() ||
           std::find(state->ports.begin(), state->ports.end(), static_cast<uint16_t>(port)) != state->ports.end();
}

bool HostAllowList::IsComputerAddress(std::string_view dotted) const {
    uint32_t address = 0;
    if (!platform::ParseDottedAddress(std::string(dotted), &address)) return false;
    if ((address >> 24) == 127) return true;
    const auto state = Snapshot();
    return std::find(state->addresses.begin(), state->addresses.end(), address) != state->addresses.end();
}

HostAllowList& AllowedHosts() {
    static HostAllowList list;
    return list;
}

void RefreshAllowedHosts(Profile& profile, bool now_please) {
    static std::atomic<int64_t> next_read{0};
    const int64_t now = platform::MonotonicMs();
    int64_t due = next_read.load(std::memory_order_relaxed);
    if (now_please) {
        next_read.store(now + 1000);
        AllowedHosts().SetExtraHosts(profile.Read(settings::kAllowedHosts));
        return;
    }
    if (now < due) return;
    if (!next_read.compare_exchange_strong(due, now + 1000)) return;  // another request reads it
    AllowedHosts().SetExtraHosts(profile.Read(settings::kAllowedHosts));
}

}  // namespace tovak
