#include "platform/socket.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/sync.h"
#include "tests/support/loopback_pair.h"

namespace platform {
namespace {

TEST(SocketErrorText, GivesTheTableTextOrTheCodeCutToTheBufferAndReturnsTheCode) {
    struct Case {
        uint32_t code;
        size_t size;
        const char* text;
    };
    const Case cases[] = {
        {10048, 1024, "Address already in use [WSAEADDRINUSE]"},
        {10004, 1024, "Interrupted function call [WSAEINTR]"},
        {10093, 1024, "Successful WSAStartup not yet performed [WSANOTINITIALISED]"},
        {10061, 1024, "Error code 10061"},  // not in the table
        {10048, 8, "Address"},
        {10048, 1, ""},
    };
    for (const Case& c : cases) {
        SetLastSocketError(c.code);
        std::string text = "untouched";
        EXPECT_EQ(SocketErrorText(&text, c.size), c.code);
        EXPECT_EQ(text, c.text);
    }
}

using tovak::testing::LoopbackPair;

TEST(Socket, InterruptEndsABlockedAcceptAndABlockedReceiveOfAnotherThread) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    uint32_t peer = 0;
    EXPECT_TRUE(pair.server.PeerAddress(&peer));
    EXPECT_EQ(DottedAddress(peer), "127.0.0.1");

    Event accept_ended(true, false);
    Event receive_ended(true, false);
    uint32_t accept_error = 0;
    uint32_t receive_error = 0;
    std::thread acceptor([&] {
        Socket unused;
        if (!pair.listener.Accept(&unused, nullptr)) accept_error = LastSocketError();
        accept_ended.Set();
    });
    std::thread reader([&] {
        char byte = 0;
        if (pair.server.Receive(&byte, 1) < 0) receive_error = LastSocketError();
        receive_ended.Set();
    });
    // Neither ends by itself.
    EXPECT_FALSE(accept_ended.Wait(100));
    EXPECT_FALSE(receive_ended.Wait(0));
    pair.listener.Interrupt();
    pair.server.Interrupt();
    EXPECT_TRUE(accept_ended.Wait(10000));
    EXPECT_TRUE(receive_ended.Wait(10000));
    acceptor.join();
    reader.join();
    EXPECT_EQ(accept_error, kSocketInterrupted);
    EXPECT_EQ(receive_error, kSocketInterrupted);
    EXPECT_FALSE(pair.server.SendAll("x", 1));
    EXPECT_EQ(LastSocketError(), kSocketInterrupted);
}

TEST(Socket, AReceiveWithATimeOutGivesTheDataOrTimedOut) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    char buffer[8] = {};
    EXPECT_EQ(pair.server.Receive(buffer, sizeof buffer, 50), -1);
    EXPECT_EQ(LastSocketError(), kSocketTimedOut);
    ASSERT_TRUE(pair.client.SendAll("abc", 3));
    EXPECT_EQ(pair.server.Receive(buffer, sizeof buffer, 10000), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    pair.client.Close();
    EXPECT_EQ(pair.server.Receive(buffer, sizeof buffer, 10000), 0);
}

}  // namespace
}  // namespace platform
