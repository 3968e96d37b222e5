#include "http/connection_watcher.h"

#include <gtest/gtest.h>

#include "http/router.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/http/http_test_client.h"

namespace tovak {
namespace {

TEST(ConnectionWatcher, CancelsTheDocumentWhenTheBrowserLeavesAndKeepsTheByteItSendsFirst) {
    platform::Socket listener;
    ASSERT_TRUE(listener.Create());
    ASSERT_TRUE(listener.BindAnyAddress(0));
    ASSERT_TRUE(listener.Listen(2));
    RequestLines request;
    request.lines = {"GET /missing.html HTTP/1.1"};

    for (const bool browser_leaves : {true, false}) {
        SCOPED_TRACE(browser_leaves ? "browser leaves" : "browser sends");
        testing::HttpTestClient browser;
        ASSERT_TRUE(browser.Connect(listener.LocalPort()));
        platform::Socket connection;
        ASSERT_TRUE(listener.Accept(&connection, nullptr));
        std::unique_ptr<HttpDocument> document = RouteRequest(request);
        ASSERT_TRUE(document);

        ConnectionWatcher watcher(connection, document->Key());
        ASSERT_TRUE(watcher.Start());
        if (browser_leaves) {
            browser.Close();
            const int64_t deadline = platform::MonotonicMs() + 10000;
            while (!document->IsAborted() && platform::MonotonicMs() < deadline) {
                platform::SleepMs(5);
            }
            EXPECT_TRUE(document->IsAborted());
            watcher.Release();
            watcher.Join();
            EXPECT_FALSE(watcher.HasByte());
        } else {
            ASSERT_TRUE(browser.Send("P"));
            watcher.Release();
            watcher.Join();
            EXPECT_FALSE(document->IsAborted());
            ASSERT_TRUE(watcher.HasByte());
            EXPECT_EQ(watcher.Byte(), 'P');
        }
    }
}

}  // namespace
}  // namespace tovak
