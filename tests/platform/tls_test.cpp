#include "platform/tls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/sync.h"
#include "tests/support/loopback_pair.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

using tovak::testing::TempFolder;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using tovak::testing::LoopbackPair;

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartSockets());
        std::string reason;
        if (!TlsServerAvailable(&reason)) GTEST_SKIP() << "no TLS server here: " << reason;
        cert_ = folder_.file("server.crt");
        key_ = folder_.file("server.key");
        std::string error;
        ASSERT_TRUE(MakeSelfSignedCertificate({"tovak-test.example", "127.0.0.1"}, cert_, key_, &error))
            << error;
        ASSERT_TRUE(identity_.Load(cert_, key_, &error)) << error;
    }

    // Runs a handshake between our server and our client; the server end
    // echoes what it reads until the client ends the stream.
    struct Outcome {
        bool client_ok = false;
        bool server_ok = false;
        std::string client_error;
    };
    Outcome Handshake(LoopbackPair& pair, const std::string& name, const std::string& trusted,
                      TlsStream& client) {
        Outcome outcome;
        std::thread server_thread([&] {
            TlsStream server(pair.server);
            outcome.server_ok = server.Accept(identity_, 10000);
            if (!outcome.server_ok) {
                pair.server.Close();
                return;
            }
            char buffer[4096];
            for (;;) {
                const int count = server.Receive(buffer, sizeof buffer, 10000);
                if (count <= 0 || !server.SendAll(buffer, static_cast<size_t>(count), 10000)) break;
            }
            server.Shutdown();
            pair.server.Close();
        });
        outcome.client_ok = client.Connect(name, trusted, 10000);
        outcome.client_error = client.ErrorText();
        if (!outcome.client_ok) pair.client.Close();
        server_thread_ = std::move(server_thread);
        return outcome;
    }

    // Before the pair the server end uses goes.
    void JoinServer() {
        if (server_thread_.joinable()) server_thread_.join();
    }
    void TearDown() override { JoinServer(); }

    TempFolder folder_;
    std::string cert_;
    std::string key_;
    TlsServerIdentity identity_;
    std::thread server_thread_;
};

TEST_F(TlsTest, ClientAndServerCarryBytesBothWaysAndTheEndOfTheStream) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    TlsStream client(pair.client);
    const Outcome outcome = Handshake(pair, "tovak-test.example", cert_, client);
    ASSERT_TRUE(outcome.client_ok) << outcome.client_error;
    EXPECT_TRUE(client.Protocol() == "TLSv1.2" || client.Protocol() == "TLSv1.3") << client.Protocol();

    // More than one TLS record (16 KiB) each way.
    std::string sent(100000, '\0');
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 256);
    ASSERT_TRUE(client.SendAll(sent.data(), sent.size(), 10000));
    std::string echoed;
    char buffer[8192];
    while (echoed.size() < sent.size()) {
        const int count = client.Receive(buffer, sizeof buffer, 10000);
        ASSERT_GT(count, 0) << client.ErrorText();
        echoed.append(buffer, static_cast<size_t>(count));
    }
    EXPECT_EQ(echoed, sent);
    EXPECT_EQ(client.Pending(), 0u);

    // The connection's end reads as the end of the stream at the server,
    // whose close notification reads as the end of the stream here.
    pair.client.ShutdownSend();
    EXPECT_EQ(client.Receive(buffer, sizeof buffer, 10000), 0);
    JoinServer();
}

TEST_F(TlsTest, PendingCountsDecryptedBytesTheSocketNoLongerHolds) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    TlsStream client(pair.client);
    const Outcome outcome = Handshake(pair, "127.0.0.1", cert_, client);
    ASSERT_TRUE(outcome.client_ok) << outcome.client_error;
    ASSERT_TRUE(client.SendAll("0123456789", 10, 10000));
    char first[3];
    int got = 0;
    while (got == 0) got = client.Receive(first, sizeof first, 10000);
    ASSERT_GT(got, 0);
    // The echo came in one record: what the read left is pending inside TLS.
    EXPECT_EQ(client.Pending(), 10u - static_cast<size_t>(got));
    pair.client.ShutdownSend();
    JoinServer();
}

TEST_F(TlsTest, AReadThatTimesOutLeavesTheStreamUsable) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    TlsStream client(pair.client);
    const Outcome outcome = Handshake(pair, "127.0.0.1", cert_, client);
    ASSERT_TRUE(outcome.client_ok) << outcome.client_error;
    char buffer[16];
    EXPECT_EQ(client.Receive(buffer, sizeof buffer, 50), -1);
    EXPECT_EQ(LastSocketError(), kSocketTimedOut);
    ASSERT_TRUE(client.SendAll("ping", 4, 10000));
    std::string echoed;
    while (echoed.size() < 4) {
        const int count = client.Receive(buffer, sizeof buffer, 10000);
        ASSERT_GT(count, 0) << client.ErrorText();
        echoed.append(buffer, static_cast<size_t>(count));
    }
    EXPECT_EQ(echoed, "ping");
    pair.client.ShutdownSend();
    JoinServer();
}

TEST_F(TlsTest, ClientRefusesAServerWhoseCertificateDoesNotProveTheName) {
    struct Case {
        const char* name;
        bool trust_file;
        bool accepted;
    };
    const Case cases[] = {
        {"tovak-test.example", true, true},
        {"127.0.0.1", true, true},
        {"other.example", true, false},          // a name the certificate is not for
        {"127.0.0.2", true, false},              // an address it is not for
        {"x.tovak-test.example", true, false},   // no wildcard made up
        {"tovak-test.example", false, false},    // the system trust store does not know it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPair pair;
        ASSERT_TRUE(pair.Open());
        TlsStream client(pair.client);
        const Outcome outcome = Handshake(pair, c.name, c.trust_file ? cert_ : std::string(), client);
        EXPECT_EQ(outcome.client_ok, c.accepted) << outcome.client_error;
        if (!c.accepted) {
            EXPECT_EQ(LastSocketError(), kSocketConnectionAborted);
            EXPECT_NE(outcome.client_error.find("certificate"), std::string::npos)
                << outcome.client_error;
        } else {
            client.Shutdown();
            pair.client.ShutdownSend();
        }
        JoinServer();
    }
}

TEST_F(TlsTest, TheKeyFileIsTheOwnersOnlyAndBadFilesAreRefused) {
    const auto permissions = std::filesystem::status(key_).permissions();
    EXPECT_EQ(permissions & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    EXPECT_NE(ReadAll(cert_).find("-----BEGIN CERTIFICATE-----"), std::string::npos);

    const std::string other_cert = folder_.file("other.crt");
    const std::string other_key = folder_.file("other.key");
    std::string error;
    ASSERT_TRUE(MakeSelfSignedCertificate({"other"}, other_cert, other_key, &error)) << error;
    {
        std::ofstream junk(folder_.file("junk.pem"));
        junk << "not a certificate\n";
    }
    struct Case {
        std::string cert;
        std::string key;
        const char* says;
    };
    const Case cases[] = {
        {folder_.file("missing.crt"), key_, "certificate"},
        {folder_.file("junk.pem"), key_, "certificate"},
        {cert_, folder_.file("junk.pem"), "private key"},
        {cert_, other_key, "private key"},
    };
    for (const Case& c : cases) {
        TlsServerIdentity identity;
        EXPECT_FALSE(identity.Load(c.cert, c.key, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_FALSE(identity.Loaded());
    }
    const std::vector<std::string> names = identity_.Names();
    EXPECT_EQ(names, (std::vector<std::string>{"tovak-test.example", "127.0.0.1"}));
}

TEST_F(TlsTest, AHandshakeWithASilentPeerEndsAtItsTimeLimitOrAtInterrupt) {
    {
        LoopbackPair pair;
        ASSERT_TRUE(pair.Open());
        TlsStream server(pair.server);
        EXPECT_FALSE(server.Accept(identity_, 200));
        EXPECT_EQ(LastSocketError(), kSocketTimedOut);
    }
    {
        LoopbackPair pair;
        ASSERT_TRUE(pair.Open());
        Event ended(true, false);
        uint32_t error = 0;
        std::thread waiting([&] {
            TlsStream client(pair.client);
            if (!client.Connect("127.0.0.1", cert_, kInfinite)) error = LastSocketError();
            ended.Set();
        });
        EXPECT_FALSE(ended.Wait(100));
        pair.client.Interrupt();
        EXPECT_TRUE(ended.Wait(10000));
        waiting.join();
        EXPECT_EQ(error, kSocketInterrupted);
    }
}

}  // namespace
}  // namespace platform
