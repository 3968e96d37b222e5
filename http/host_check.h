// The host names the service answers to, against DNS rebinding: a page of
// another site whose name comes to resolve to this computer reaches the
// server with its own name in Host, Origin and Referer. Only the names of
// this list are answered (others get 421), and the command gate takes a
// command only from a page whose Origin or Referer names one of them.
//
// The list: the computer's own host name and the names the name service
// gives for it, every address of its network interfaces, "localhost", and
// the further names of the setting GENERAL allowedhosts (separated by ";",
// for the name an organisation publishes for the server). Names compare
// without case and without a final dot; a Host without a port, or with any
// port, names the host alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tovak {

class Profile;

class HostAllowList {
public:
    HostAllowList();

    // Learns the computer's names and addresses (name lookups that may block
    // for a while: the server's start calls it).
    void LearnComputerNames();
    // Replaces what LearnComputerNames found (tests): `names` are host names
    // or dotted addresses, `addresses` the computer's own addresses.
    void SetComputerNames(std::vector<std::string> names, std::vector<uint32_t> addresses);
    // The further names of the setting, as stored ("a;b.example; c").
    void SetExtraHosts(std::string_view list);
    // The ports the service listens on; a command's Origin or Referer must
    // name one of them (none set: any port).
    void SetPorts(std::vector<uint16_t> ports);

    // The computer's names and dotted addresses (loopback and localhost
    // included): what a certificate made for this computer names.
    std::vector<std::string> ComputerNamesAndAddresses() const;

    // Whether the value of a Host header names a host of the list.
    bool AllowsHost(std::string_view host_header) const;
    // Whether an Origin or Referer ("scheme://host[:port]/...") names a host
    // of the list on one of the service's ports.
    bool AllowsSource(std::string_view url) const;
    // Whether a dotted IPv4 address is one of the computer's own (loopback
    // included): a client on the computer itself.
    bool IsComputerAddress(std::string_view dotted) const;

private:
    struct State {
        std::vector<std::string> computer_names;  // lower case
        std::vector<uint32_t> addresses;
        std::vector<std::string> extra_names;     // lower case
        std::vector<uint16_t> ports;
    };
    std::shared_ptr<const State> Snapshot() const;
    void Replace(const std::function<void(State&)>& change);
    bool AllowsName(const State& state, std::string_view name) const;

    mutable std::mutex mutex_;
    std::shared_ptr<const State> state_;
};

// The process-wide list of the HTTP server.
HostAllowList& AllowedHosts();
// Takes GENERAL allowedhosts from `profile` into AllowedHosts(), reading the
// file at most once a second (every request calls it); `now_please` reads
// it at once (the server's start, a page that has just saved it).
void RefreshAllowedHosts(Profile& profile, bool now_please = false);

// The host of a Host header value ("name", "name:port", "[v6]:port"), lower
// case, without a final dot; empty for a malformed value.
std::string HostOfHeader(std::string_view host_header);

}  // namespace tovak
