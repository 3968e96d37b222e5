// The engine client without an engine: string literals and addresses from
// hostile values, a time limit on a server that never answers, and the
// sender's rows read back field by field.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "cluster/clickhouse_client.h"
#include "cluster/cluster_search.h"
#include "cluster/snapshot_sender.h"
#include "database/records.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace tovak {
namespace {

TEST(ClickHouseClientTest, StringLiteralsEscapeQuotesBackslashesAndControlCharacters) {
    const struct {
        std::string text;
        std::string literal;
    } cases[] = {
        {"", "''"},
        {"plain", "'plain'"},
        {"x'); DROP TABLE tovak_items; --", "'x\\'); DROP TABLE tovak_items; --'"},
        {"back\\slash\\", "'back\\\\slash\\\\'"},
        {"\\'", "'\\\\\\''"},
        {std::string("nul\0tab\tline\n", 13), "'nul\\x00tab\\x09line\\x0A'"},
        {"Büro ΑΘΗΝΑ", "'Büro ΑΘΗΝΑ'"},
    };
    for (const auto& c : cases) EXPECT_EQ(SqlString(c.text), c.literal) << c.text;
}

TEST(ClickHouseClientTest, EngineAddressesAreParsedOrRefused) {
    const struct {
        const char* url;
        bool ok;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"http://10.0.0.5:8123/", true, "10.0.0.5", 8123},
        {"HTTP://front", true, "front", 8123},
        {"front:9123", true, "front", 9123},
        {" http://front:8124 ", true, "front", 8124},
        {"", false, "", 0},
        {"https://front/", false, "", 0},
        {"http://front:0/", false, "", 0},
        {"http://front:70000/", false, "", 0},
        {"http://front/?user=x", false, "", 0},
        {"http://user:pw@front/", false, "", 0},
        {"http://front\r\nX-Evil: 1/", false, "", 0},
    };
    for (const auto& c : cases) {
        EngineAddress address;
        std::string error;
        EXPECT_EQ(ParseEngineUrl(c.url, &address, &error), c.ok) << c.url;
        if (c.ok) {
            EXPECT_EQ(address.host, c.host);
            EXPECT_EQ(address.port, c.port);
        } else {
            EXPECT_NE(error, "") << c.url;
        }
    }
}

// A server that takes the connection and never answers: the request ends
// after its time limit with the socket's words.
TEST(ClickHouseClientTest, SilentServerEndsTheRequestAtItsTimeLimit) {
    ASSERT_TRUE(platform::StartSockets());
    platform::Socket listener;
    ASSERT_TRUE(listener.Create() && listener.BindAnyAddress(0) && listener.Listen(4));
    std::atomic<bool> done{false};
    std::thread server([&] {
        platform::Socket connection;
        uint32_t peer = 0;
        if (!listener.Accept(&connection, &peer)) return;
        char buffer[4096];
        while (!done && connection.Receive(buffer, sizeof buffer, 50) != 0) {
        }
    });
    ClickHouseClient client(EngineAddress{"127.0.0.1", listener.LocalPort()}, {"tovak", "secret"}, 300);
    const int64_t start = platform::MonotonicMs();
    EXPECT_FALSE(client.Execute("SELECT 1"));
    const int64_t took = platform::MonotonicMs() - start;
    done = true;
    listener.Interrupt();
    server.join();
    EXPECT_NE(client.ErrorText().find("Connection timed out [WSAETIMEDOUT]"), std::string::npos) << client.ErrorText();
    EXPECT_GE(took, 300);
    EXPECT_LT(took, 20000);
}

TEST(ClickHouseClientTest, AccountWithLineBreaksIsRefusedBeforeConnecting) {
    ClickHouseClient client(EngineAddress{"127.0.0.1", 1}, {"tovak\r\nX-Evil: 1", ""}, 300);
    EXPECT_FALSE(client.Execute("SELECT 1"));
    EXPECT_NE(client.ErrorText().find("line break"), std::string::npos);
}

// What the sender writes comes back as the item's texts, tabs, line breaks
// and backslashes included; the match columns are lowered, and a folder's
// own item is matched by its parent and last component.
TEST(ClickHouseClientTest, SenderRowsReadBackFieldByField) {
    FileItem item;
    SetText(item.station, "PC\t1");
    SetText(item.folder, "Share\\Ünter\nOrdner");
    SetText(item.name, "A\\b.TXT");
    item.size = -5;
    item.creationTime = 1;
    item.lastWriteTime = 2;
    item.scanTime = 3;
    std::string row;
    AppendItemRow("Site'1", 7, item, true, &row);
    ASSERT_EQ(row.back(), '\n');
    row.pop_back();
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = row.find('\t', start)) != std::string::npos; start = tab + 1) {
        fields.push_back(UnescapeField(std::string_view(row).substr(start, tab - start)));
    }
    fields.push_back(UnescapeField(std::string_view(row).substr(start)));
    const std::vector<std::string> expected = {"Site'1", "7", "PC\t1", "Share\\Ünter\nOrdner", "A\\b.TXT", "0",
                                               "-5", "1", "2", "3", "pc\t1", "share\\ünter\nordner", "a\\b.txt",
                                               "1", "share"};
    EXPECT_EQ(fields, expected);

    SetText(item.name, ".");
    row.clear();
    AppendItemRow("S", 0, item, false, &row);
    EXPECT_NE(row.find("\t1\t-5\t"), std::string::npos);                          // is_folder
    EXPECT_NE(row.find("\tshare\tünter\\nordner\t0\tshare\n"), std::string::npos);  // parent, last component, public
}

}  // namespace
}  // namespace tovak
