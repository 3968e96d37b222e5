/*
 * Checks which Host values the allow list accepts. The first test feeds it fixed names and
 * addresses and runs a table of hosts against it; the second lets it learn the real computer's
 * names and compares the result with what the platform layer reports.
 */
#include "http/host_check.h"

#include <gtest/gtest.h>

#include "platform/socket.h"

namespace tovak {
namespace {

TEST(HostAllowList, AnswersTheComputersNamesAddressesLocalhostAndTheSettingsNamesOnly) {
    HostAllowList list;
    // The address is written with its first byte highest: 0xC0A8010A is 192.168.1.10.
    list.SetComputerNames({"Tovak", "tovak.office.lan"}, {0xC0A8010Au});
    // Entries are parted by semicolons; blanks, empty entries, letter case and a final dot do not
    // matter, and an entry with a slash is dropped.
    list.SetExtraHosts(" search.example.org ;;SEARCH2.example.org.; bad/name");
    const struct {
        const char* host;
        bool allowed;
    } cases[] = {
        {"tovak", true},
        {"TOVAK:2000", true},
        {"tovak.office.lan.", true},
        {"localhost:8080", true},
        {"127.0.0.1", true},
        {"127.0.1.1:2000", true},
        {"[::1]:2000", true},
        {"192.168.1.10:2000", true},
        {"search.example.org", true},
        {"search2.example.org:443", true},
        {"attacker.example", false},
        {"tovak.attacker.example", false},
        {"192.168.1.11", false},
        {"", false},
        {"tovak:abc", false},
        {"tovak:99999999", false},
        {"bad/name", false},
        {"tovak@evil", false},
    };
    for (const auto& c : cases) EXPECT_EQ(list.AllowsHost(c.host), c.allowed) << c.host;
    // The setting changes what is answered; the computer's names stay.
    list.SetExtraHosts("");
    // A new setting replaces the earlier extra names instead of adding to them.
    EXPECT_FALSE(list.AllowsHost("search.example.org"));
    EXPECT_TRUE(list.AllowsHost("tovak"));
}

TEST(HostAllowList, LearnsTheHostNameAndTheInterfaceAddresses) {
    ASSERT_TRUE(platform::StartSockets());
    HostAllowList list;
    list.LearnComputerNames();
    std::string name;
    ASSERT_TRUE(platform::LocalHostName(&name, 256));
    EXPECT_TRUE(list.AllowsHost(name + ":2000")) << name;
    EXPECT_TRUE(list.AllowsHost("localhost"));
    std::vector<uint32_t> addresses;
    ASSERT_TRUE(platform::LocalInterfaceAddresses(&addresses));
    ASSERT_FALSE(addresses.empty());
    for (uint32_t address : addresses) {
        EXPECT_TRUE(list.AllowsHost(platform::DottedAddress(address))) << platform::DottedAddress(address);
        EXPECT_TRUE(list.IsComputerAddress(platform::DottedAddress(address)));
    }
    EXPECT_FALSE(list.IsComputerAddress("203.0.113.7"));
}

}  // namespace
}  // namespace tovak
