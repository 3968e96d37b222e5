#include "pages/page_routes.h"
#include "http/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/logs.h"
#include "base/settings_schema.h"
#include "http/document_factory.h"
#include "http/host_lookup.h"
#include "http/html_page.h"
#include "http/session.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "service/service_context.h"
#include "tests/http/http_test_client.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

using testing::HttpAnswer;
using testing::HttpTestClient;
using testing::WaitForFileText;

constexpr const char* kMissingPage = "GET /missing.html HTTP/1.1\r\nHost: localhost\r\n\r\n";
constexpr const char* kApplet = "GET /UpdateApplet.class HTTP/1.1\r\n\r\n";

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(OpenLogs(folder_.path()));
        ASSERT_TRUE(context_.main_profile.OpenIn(folder_.path()));
        Switches().access = true;
        Switches().error = true;
        Switches().service = true;
        server_ = std::make_unique<HttpServer>(context_, &pages_);
    }

    void TearDown() override {
        server_.reset();
        CloseLogs();
    }

    bool StartServer() {
        if (!server_->Start(0)) return false;
        port_ = server_->Port();
        return port_ != 0;
    }

    // A connection whose first request has been answered, so that it holds
    // its slot.
    std::unique_ptr<HttpTestClient> AnsweredClient(int expected_status = 404) {
        auto client = std::make_unique<HttpTestClient>();
        HttpAnswer answer;
        EXPECT_TRUE(client->Connect(port_));
        EXPECT_TRUE(client->Send(kMissingPage));
        EXPECT_TRUE(client->Read(&answer));
        EXPECT_EQ(answer.status, expected_status);
        return client;
    }

    bool AccessLogHas(const std::string& text) {
        return WaitForFileText(LogPath(LogFile::kAccess), text);
    }

    std::string AccessLog() {
        std::string content;
        platform::ReadWholeFile(LogPath(LogFile::kAccess), &content);
        return content;
    }

    // Runs Stop on another thread; false when it has not returned in time.
    bool StopsInTime() {
        platform::Event stopped(true, false);
        std::thread stopper([&] {
            server_->Stop();
            stopped.Set();
        });
        const bool in_time = stopped.Wait(HttpTestClient::kDeadlineMs);
        if (!in_time) {
            ADD_FAILURE() << "Stop did not return";
            std::abort();  // a hung stop cannot be recovered from
        }
        stopper.join();
        return in_time;
    }

    testing::TempFolder folder_;
    ServiceContext context_;
    const PageFactory pages_;
    std::unique_ptr<HttpServer> server_;
    uint16_t port_ = 0;
};

TEST_F(HttpServerTest, AnswersRequestsOneAfterAnotherOnOneConnectionAndLogsThem) {
    ASSERT_TRUE(StartServer());
    HttpTestClient client;
    ASSERT_TRUE(client.Connect(port_));
    HttpAnswer answer;
    ASSERT_TRUE(client.Send(kMissingPage));
    ASSERT_TRUE(client.Read(&answer));
    EXPECT_EQ(answer.status, 404);
    EXPECT_NE(answer.body.find("404 Not Found"), std::string::npos);

    // An image name with a query: no "Document requested" line for it.
    ASSERT_TRUE(client.Send("GET /img/none.gif?x=1 HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(client.Read(&answer));
    EXPECT_EQ(answer.status, 404);
    ASSERT_TRUE(client.Send(kApplet));
    ASSERT_TRUE(client.Read(&answer));
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.head.find("application/java-vm"), std::string::npos);

    EXPECT_TRUE(AccessLogHas("Accepted host (01|01 THx"));
    EXPECT_TRUE(AccessLogHas("): missing.html \r\n"));
    EXPECT_EQ(AccessLog().find("none.gif"), std::string::npos);

    client.Close();
    EXPECT_TRUE(AccessLogHas("Client disconnected (THx"));
    const int64_t deadline = platform::MonotonicMs() + HttpTestClient::kDeadlineMs;
    while (server_->OccupiedSlots() != 0 && platform::MonotonicMs() < deadline) platform::SleepMs(5);
    EXPECT_EQ(server_->OccupiedSlots(), 0);
}

TEST_F(HttpServerTest, ReassemblesRequestsFromSegmentsAndWaitsForALateBody) {
    ASSERT_TRUE(StartServer());
    HttpTestClient client;
    ASSERT_TRUE(client.Connect(port_));
    HttpAnswer answer;

    // The head split inside its CR LF pairs.
    ASSERT_TRUE(client.Send("GE"));
    ASSERT_TRUE(client.Silent(150));
    ASSERT_TRUE(client.Send("T /UpdateApplet.class HTTP/1.1\r"));
    ASSERT_TRUE(client.Silent(150));
    ASSERT_TRUE(client.Send("\nHost: localhost\r\n\r"));
    ASSERT_TRUE(client.Silent(150));
    ASSERT_TRUE(client.Send("\n"));
    ASSERT_TRUE(client.Read(&answer));
    EXPECT_EQ(answer.status, 200);

    // A body that comes after the head: no answer before its last byte.
    ASSERT_TRUE(client.Send("POST /missing.html HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
    ASSERT_TRUE(client.Silent(150));
    ASSERT_TRUE(client.Send("defghi"));
    ASSERT_TRUE(client.Silent(150));
    // The last body byte, and right behind it the next request.
    ASSERT_TRUE(client.Send(std::string("j") + kApplet));
    ASSERT_TRUE(client.Read(&answer));
    EXPECT_EQ(answer.status, 404);
    ASSERT_TRUE(client.Read(&answer));
    EXPECT_EQ(answer.status, 200);
}

TEST_F(HttpServerTest, TheFirstByteOfTheNextRequestReadWhileASearchPageIsBuiltIsKept) {
    ASSERT_TRUE(StartServer());
    HttpTestClient client;
    ASSERT_TRUE(client.Connect(port_));
    HttpAnswer answer;
    // Its document name is "search.html": the loop watches the connection.
    ASSERT_TRUE(client.Send("GET /other/search.html HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(client.Read(&answer));
    EXPECT_EQ(answer.status, 404);
    // The watch only peeks: the "G" stays for the request.
    ASSERT_TRUE(client.Send("G /UpdateApplet.class HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(client.Read(&answer));
    EXPECT_EQ(answer.status, 200);
}

// A search page that takes its time: it ends when it is cancelled, or after
// `g_search_work_ms` of work.
std::atomic<int> g_search_work_ms{0};
std::atomic<int> g_searches_cancelled{0};
class SlowSearchPage : public HtmlPage {
public:
    using HtmlPage::HtmlPage;
    bool IsSearch() const override { return true; }
    void BuildBody() override {
        const int64_t end = platform::MonotonicMs() + g_search_work_ms;
        while (!IsAborted() && platform::MonotonicMs() < end) platform::SleepMs(2);
        if (IsAborted()) ++g_searches_cancelled;
        Append("searched");
    }
};

class SlowSearchFactory : public DocumentFactory {
public:
    std::unique_ptr<HttpDocument> Create(std::string_view path, const RequestLines& request) const override {
        if (path != "/search.html") return nullptr;
        return std::make_unique<SlowSearchPage>(request);
    }
};

TEST_F(HttpServerTest, ASearchPageIsCancelledWhenTheBrowserLeavesAndNotWhenItSendsItsNextRequest) {
    const SlowSearchFactory documents;
    server_ = std::make_unique<HttpServer>(context_, &documents);
    ASSERT_TRUE(StartServer());
    g_searches_cancelled = 0;

    // The browser leaves during a search that would take a minute.
    g_search_work_ms = 60000;
    HttpTestClient leaving;
    ASSERT_TRUE(leaving.Connect(port_));
    ASSERT_TRUE(leaving.Send("GET /search.html?q=x HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(AccessLogHas("Accepted host (01|01 THx"));
    leaving.Close();
    const int64_t deadline = platform::MonotonicMs() + HttpTestClient::kDeadlineMs;
    while (g_searches_cancelled == 0 && platform::MonotonicMs() < deadline) platform::SleepMs(5);
    EXPECT_EQ(g_searches_cancelled, 1);

    // The next request arrives while the page is built: both are answered.
    g_search_work_ms = 300;
    HttpTestClient staying;
    ASSERT_TRUE(staying.Connect(port_));
    ASSERT_TRUE(staying.Send("GET /search.html?q=y HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(staying.Send(kApplet));
    HttpAnswer answer;
    ASSERT_TRUE(staying.Read(&answer));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "searched");
    ASSERT_TRUE(staying.Read(&answer));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(g_searches_cancelled, 1);
    server_->Stop();
    server_.reset();
}

TEST_F(HttpServerTest, The51stConnectionGetsTheBusyDocumentWhile50AreServed) {
    ASSERT_TRUE(StartServer());
    std::vector<std::unique_ptr<HttpTestClient>> held;
    for (int i = 0; i < HttpServer::kSlotCount; ++i) held.push_back(AnsweredClient());
    EXPECT_EQ(server_->OccupiedSlots(), 50);
    EXPECT_TRUE(AccessLogHas("Accepted host (50|50 THx"));

    HttpTestClient extra;
    ASSERT_TRUE(extra.Connect(port_));
    HttpAnswer answer;
    for (int request = 0; request < 2; ++request) {
        ASSERT_TRUE(extra.Send(kApplet));
        ASSERT_TRUE(extra.Read(&answer));
        EXPECT_EQ(answer.status, 504);
        EXPECT_NE(answer.body.find("server is too busy"), std::string::npos);
    }
    EXPECT_TRUE(AccessLogHas("Request was skiped (server is too busy): host \""));
    EXPECT_TRUE(WaitForFileText(LogPath(LogFile::kError),
                                "warning: Request was skiped (server is too busy): host \""));

    // The held connections are still served, and a freed slot serves the
    // next connection normally.
    ASSERT_TRUE(held[7]->Send(kApplet));
    ASSERT_TRUE(held[7]->Read(&answer));
    EXPECT_EQ(answer.status, 200);
    held[0]->Close();
    const int64_t deadline = platform::MonotonicMs() + HttpTestClient::kDeadlineMs;
    while (server_->OccupiedSlots() != 49 && platform::MonotonicMs() < deadline) platform::SleepMs(5);
    ASSERT_EQ(server_->OccupiedSlots(), 49);
    AnsweredClient();
    EXPECT_TRUE(AccessLogHas("Accepted host (01|50 THx"));
}

// The threads of this process, where the system tells (Linux); -1 elsewhere.
int ProcessThreads() {
    std::string status;
    if (!platform::ReadWholeFile("/proc/self/status", &status)) return -1;
    const size_t at = status.find("\nThreads:");
    return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 9);
}

TEST_F(HttpServerTest, AThousandConnectionsAreAnsweredAndWaitingOnesHoldNoThread) {
    ASSERT_TRUE(StartServer());
    const int threads_before = ProcessThreads();
    constexpr int kConnections = 1000;
    std::vector<std::unique_ptr<HttpTestClient>> clients;
    for (int i = 0; i < kConnections; ++i) {
        auto client = std::make_unique<HttpTestClient>();
        ASSERT_TRUE(client->Connect(port_)) << i;
        ASSERT_TRUE(client->Send(kApplet));
        clients.push_back(std::move(client));
    }
    int served = 0;
    int busy = 0;
    for (int round = 0; round < 2; ++round) {
        for (auto& client : clients) {
            HttpAnswer answer;
            ASSERT_TRUE(client->Read(&answer));
            served += answer.status == 200;
            busy += answer.status == 504;
            if (round == 0) {
                ASSERT_TRUE(client->Send(kApplet));
            }
        }
    }
    // Every slot serves both requests of its connection; the others are told
    // that the server is busy, both times.
    EXPECT_EQ(served, 2 * HttpServer::kSlotCount);
    EXPECT_EQ(busy, 2 * (kConnections - HttpServer::kSlotCount));
    EXPECT_EQ(server_->OccupiedSlots(), HttpServer::kSlotCount);
    EXPECT_EQ(server_->OpenConnections(), kConnections);
    if (threads_before > 0) {
        // No thread was started for a connection: the server's threads were
        // there before the first one came.
        EXPECT_LE(ProcessThreads(), threads_before + 4);
    }
    ASSERT_TRUE(StopsInTime());
    for (int i = 0; i < kConnections; i += 97) EXPECT_TRUE(clients[i]->ClosedByServer());
}

TEST_F(HttpServerTest, TheAdministratorsPagesAreServedWhenEverySlotIsHeld) {
    ASSERT_TRUE(StartServer());
    std::vector<std::unique_ptr<HttpTestClient>> held;
    for (int i = 0; i < HttpServer::kSlotCount; ++i) held.push_back(AnsweredClient());
    HttpTestClient admin;
    ASSERT_TRUE(admin.Connect(port_));
    HttpAnswer answer;
    // One at a time, then sent together: each page of the administration is
    // served, anything else is the busy answer.
    ASSERT_TRUE(admin.Send("GET /f_blank.html HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(admin.Read(&answer));
    EXPECT_EQ(answer.status, 200);
    ASSERT_TRUE(admin.Send(kApplet));
    ASSERT_TRUE(admin.Read(&answer));
    EXPECT_EQ(answer.status, 504);
    ASSERT_TRUE(admin.Send(std::string("GET /admin.html HTTP/1.1\r\n\r\n") + kApplet +
                           "GET /f_blank.html?x=1 HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(admin.Read(&answer));
    EXPECT_EQ(answer.status, 200);
    ASSERT_TRUE(admin.Read(&answer));
    EXPECT_EQ(answer.status, 504);
    ASSERT_TRUE(admin.Read(&answer));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(server_->OccupiedSlots(), HttpServer::kSlotCount);
}

TEST_F(HttpServerTest, AnIdleKeepAliveConnectionIsClosedAfterTheIdleLimit) {
    // A request limit far beyond the test's deadlines: only the idle limit
    // can close these connections.
    server_->SetTimeLimits(200, 600000);
    ASSERT_TRUE(StartServer());
    std::unique_ptr<HttpTestClient> plain = AnsweredClient();
    // After a search page (whose connection the loop watched) the idle
    // limit holds too.
    HttpTestClient searched;
    ASSERT_TRUE(searched.Connect(port_));
    ASSERT_TRUE(searched.Send("GET /other/search.html HTTP/1.1\r\n\r\n"));
    HttpAnswer answer;
    ASSERT_TRUE(searched.Read(&answer));
    EXPECT_EQ(answer.status, 404);

    EXPECT_TRUE(plain->ClosedByServer());
    EXPECT_TRUE(searched.ClosedByServer());
    EXPECT_TRUE(AccessLogHas(", detailes: Connection timed out [WSAETIMEDOUT]"));
    const int64_t deadline = platform::MonotonicMs() + HttpTestClient::kDeadlineMs;
    while (server_->OccupiedSlots() != 0 && platform::MonotonicMs() < deadline) platform::SleepMs(5);
    EXPECT_EQ(server_->OccupiedSlots(), 0);
}

TEST_F(HttpServerTest, ConnectionsWhoseRequestDoesNotArriveInTimeAreClosedAndFreeAllSlots) {
    // An idle limit far beyond the test's deadlines: only the request limit
    // can close these connections.
    server_->SetTimeLimits(600000, 300);
    ASSERT_TRUE(StartServer());
    // Fifty connections that would hold every slot: most send nothing at
    // all, others stop inside a head, inside a body, or inside the head of
    // their second request.
    std::vector<std::unique_ptr<HttpTestClient>> stalled;
    for (int i = 0; i < HttpServer::kSlotCount; ++i) {
        auto client = std::make_unique<HttpTestClient>();
        ASSERT_TRUE(client->Connect(port_));
        if (i == 1) {
            ASSERT_TRUE(client->Send("GET /missing.html HT"));
        }
        if (i == 2) {
            ASSERT_TRUE(client->Send("POST /missing.html HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
        }
        if (i == 3) {
            ASSERT_TRUE(client->Send(kApplet));
            HttpAnswer answer;
            ASSERT_TRUE(client->Read(&answer));
            ASSERT_TRUE(client->Send("GET /UpdateApplet.cl"));
        }
        stalled.push_back(std::move(client));
    }
    for (auto& client : stalled) EXPECT_TRUE(client->ClosedByServer());
    const int64_t deadline = platform::MonotonicMs() + HttpTestClient::kDeadlineMs;
    while (server_->OccupiedSlots() != 0 && platform::MonotonicMs() < deadline) platform::SleepMs(5);
    EXPECT_EQ(server_->OccupiedSlots(), 0);
    // The next user is served, not told that the server is busy.
    HttpTestClient next;
    ASSERT_TRUE(next.Connect(port_));
    ASSERT_TRUE(next.Send(kApplet));
    HttpAnswer answer;
    ASSERT_TRUE(next.Read(&answer));
    EXPECT_EQ(answer.status, 200);
}

struct RefusalCase {
    const char* name;
    std::string request;
    int status;
};

TEST_F(HttpServerTest, RequestsThatCannotBeTakenAreRefusedAndTheConnectionClosed) {
    ASSERT_TRUE(StartServer());
    const RefusalCase cases[] = {
        {"head larger than the buffer",
         "GET /missing.html HTTP/1.1\r\nX-Pad: " + std::string(12000, 'a') + "\r\n\r\n", 413},
        {"body larger than the buffer",
         "POST /missing.html HTTP/1.1\r\nContent-Length: 10200\r\n\r\n" + std::string(10200, 'b'),
         413},
        {"huge Content-Length",
         "POST /missing.html HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 413},
        {"word over 1023 characters",
         "GET /" + std::string(1023, 'w') + " HTTP/1.1\r\n\r\n", 400},
        {"negative Content-Length", "POST /missing.html HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
         400},
        {"Content-Length not a number",
         "POST /missing.html HTTP/1.1\r\nContent-Length: 12abc\r\n\r\nxyz", 400},
        // Framing that a proxy in front could read otherwise than we do.
        {"two different Content-Length",
         "POST /missing.html HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 40\r\n\r\nabc", 400},
        {"a blank before the colon of Content-Length",
         "POST /missing.html HTTP/1.1\r\nContent-Length : 3\r\n\r\nabc", 400},
        {"chunked body", "POST /missing.html HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "3\r\nabc\r\n0\r\n\r\n", 501},
        {"any Transfer-Encoding with a length",
         "POST /missing.html HTTP/1.1\r\nContent-Length: 3\r\ntransfer-encoding : identity\r\n\r\nabc",
         501},
    };
    for (const RefusalCase& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        HttpTestClient client;
        ASSERT_TRUE(client.Connect(port_));
        ASSERT_TRUE(client.Send(refusal.request));
        HttpAnswer answer;
        ASSERT_TRUE(client.Read(&answer));
        EXPECT_EQ(answer.status, refusal.status);
        EXPECT_TRUE(client.ClosedByServer());
        EXPECT_TRUE(AccessLogHas("Request refused (" + std::to_string(refusal.status)));
    }
    // A word of exactly 1023 characters is taken.
    HttpTestClient client;
    ASSERT_TRUE(client.Connect(port_));
    ASSERT_TRUE(client.Send("GET /" + std::string(1022, 'w') + " HTTP/1.1\r\n\r\n"));
    HttpAnswer answer;
    ASSERT_TRUE(client.Read(&answer));
    EXPECT_EQ(answer.status, 404);
}

TEST_F(HttpServerTest, ARequestForANameThatIsNotOursGets421AndOursAreAnswered) {
    ASSERT_TRUE(StartServer());
    HttpTestClient client;
    ASSERT_TRUE(client.Connect(port_));
    HttpAnswer answer;
    ASSERT_TRUE(client.Send("GET /UpdateApplet.class HTTP/1.1\r\nHost: attacker.example:" +
                            std::to_string(port_) + "\r\n\r\n"));
    ASSERT_TRUE(client.Read(&answer));
    EXPECT_EQ(answer.status, 421);
    EXPECT_NE(answer.body.find("does not answer to the name"), std::string::npos);
    EXPECT_TRUE(AccessLogHas("Request refused (421 Misdirected Request): "));
    EXPECT_TRUE(AccessLogHas("the host \"attacker.example:" + std::to_string(port_) + "\""));
    for (const std::string& host : {std::string("localhost"), std::string("127.0.0.1"), "LOCALHOST:" + std::to_string(port_)}) {
        ASSERT_TRUE(client.Send("GET /UpdateApplet.class HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
        ASSERT_TRUE(client.Read(&answer));
        EXPECT_EQ(answer.status, 200) << host;
    }
    // A name of the setting is answered within a second of its save.
    ASSERT_TRUE(context_.main_profile.Write(settings::kAllowedHosts, "search.example.org"));
    const int64_t deadline = platform::MonotonicMs() + HttpTestClient::kDeadlineMs;
    do {
        ASSERT_TRUE(client.Send("GET /UpdateApplet.class HTTP/1.1\r\nHost: search.example.org\r\n\r\n"));
        ASSERT_TRUE(client.Read(&answer));
    } while (answer.status == 421 && platform::MonotonicMs() < deadline && (platform::SleepMs(50), true));
    EXPECT_EQ(answer.status, 200);
}

TEST_F(HttpServerTest, HeadCloseHttp10AndLeadingEmptyLinesAreHonoured) {
    ASSERT_TRUE(StartServer());
    {
        // Empty lines before the request line are skipped; HEAD gets the
        // head with the body's length but no body: the next answer follows
        // the head at once. The same Content-Length twice is one length.
        HttpTestClient client;
        ASSERT_TRUE(client.Connect(port_));
        ASSERT_TRUE(client.Send("\r\n\r\nHEAD /missing.html HTTP/1.1\r\n\r\n"
                                "POST /missing.html HTTP/1.1\r\nContent-Length: 2\r\n"
                                "content-length: 2\r\n\r\nab"));
        std::string head;
        char byte = 0;
        while (head.find("\r\n\r\n") == std::string::npos) {
            ASSERT_EQ(client.socket().Receive(&byte, 1, HttpTestClient::kDeadlineMs), 1);
            head.push_back(byte);
        }
        EXPECT_EQ(head.rfind("HTTP/1.1 404", 0), 0u) << head;
        EXPECT_EQ(head.find("Content-Length: 0\r\n"), std::string::npos) << head;
        HttpAnswer answer;
        ASSERT_TRUE(client.Read(&answer));
        EXPECT_EQ(answer.head.rfind("HTTP/1.1 404", 0), 0u) << answer.head;
        EXPECT_NE(answer.body.find("404 Not Found"), std::string::npos);
        EXPECT_FALSE(client.ClosedByServer(200));
    }
    for (const char* request : {"GET /missing.html HTTP/1.1\r\nConnection: close\r\n\r\n",
                                "GET /missing.html HTTP/1.1\r\nConnection: TE, Close\r\n\r\n",
                                "GET /missing.html HTTP/1.0\r\n\r\n",
                                "GET /missing.html HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"}) {
        SCOPED_TRACE(request);
        HttpTestClient client;
        ASSERT_TRUE(client.Connect(port_));
        ASSERT_TRUE(client.Send(request));
        HttpAnswer answer;
        ASSERT_TRUE(client.Read(&answer));
        EXPECT_EQ(answer.status, 404);
        EXPECT_TRUE(client.ClosedByServer());
    }
}

TEST_F(HttpServerTest, AHeadOfMoreThan128LinesIsAnsweredAfterIts128thLine) {
    ASSERT_TRUE(StartServer());
    std::string request = kApplet;
    request.resize(request.size() - 2);  // without the empty line
    for (int i = 0; i < 140; ++i) request += "X-Line: " + std::to_string(i) + "\r\n";
    HttpTestClient client;
    ASSERT_TRUE(client.Connect(port_));
    // Sent without its empty line: only the line limit can complete it.
    ASSERT_TRUE(client.Send(request));
    HttpAnswer answer;
    ASSERT_TRUE(client.Read(&answer));
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(client.ClosedByServer());
}

TEST_F(HttpServerTest, APortHeldByAnotherListenerFailsWithTheBindError) {
    platform::Socket holder;
    ASSERT_TRUE(holder.Create());
    ASSERT_TRUE(holder.BindAnyAddress(0));
    ASSERT_TRUE(holder.Listen(5));
    EXPECT_FALSE(server_->Start(holder.LocalPort()));
    const std::string log = AccessLog();
    const bool in_use = log.find("Bind error: Address already in use [WSAEADDRINUSE] \r\n") !=
                        std::string::npos;
    if (platform::PathSeparator() == '/') {
        EXPECT_TRUE(in_use) << log;
    } else {
        // Windows answers 10048 here; wine, where both listeners hold the
        // port exclusively, answers 10013.
        EXPECT_TRUE(in_use ||
                    log.find("Bind error: Permission denied [WSAEACCES] \r\n") != std::string::npos)
            << log;
    }
}

TEST_F(HttpServerTest, StopEndsIdleConnectionsAndTheServerRestartsOnItsPortAtOnce) {
    ASSERT_TRUE(StartServer());
    std::vector<std::unique_ptr<HttpTestClient>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(AnsweredClient());
    HttpTestClient partial;  // in the middle of a head
    ASSERT_TRUE(partial.Connect(port_));
    ASSERT_TRUE(partial.Send("GET /missing.html HT"));
    ASSERT_TRUE(AccessLogHas("Accepted host (04|04 THx"));

    ASSERT_TRUE(StopsInTime());
    EXPECT_EQ(server_->OccupiedSlots(), 0);
    EXPECT_TRUE(AccessLogHas(
        "Client disconnected (THx"));
    EXPECT_NE(AccessLog().find(", detailes: Interrupted function call [WSAEINTR]"),
              std::string::npos);
    // The server closed first: its side of each connection waits in
    // TIME_WAIT once the client has closed too.
    for (auto& client : idle) {
        EXPECT_TRUE(client->ClosedByServer());
        client->Close();
    }
    EXPECT_TRUE(partial.ClosedByServer());
    partial.Close();

    HttpServer restarted(context_);
    ASSERT_TRUE(restarted.Start(port_)) << AccessLog();
    HttpTestClient client;
    ASSERT_TRUE(client.Connect(port_));
    ASSERT_TRUE(client.Send(kApplet));
    HttpAnswer answer;
    ASSERT_TRUE(client.Read(&answer));
    EXPECT_EQ(answer.status, 200);
    restarted.Stop();
}

TEST_F(HttpServerTest, StopAlsoEndsConnectionsAnsweredAsBusy) {
    ASSERT_TRUE(StartServer());
    std::vector<std::unique_ptr<HttpTestClient>> held;
    for (int i = 0; i < HttpServer::kSlotCount; ++i) held.push_back(AnsweredClient());
    HttpTestClient extra;
    ASSERT_TRUE(extra.Connect(port_));
    ASSERT_TRUE(extra.Send(kApplet));
    HttpAnswer answer;
    ASSERT_TRUE(extra.Read(&answer));
    EXPECT_EQ(answer.status, 504);
    ASSERT_TRUE(StopsInTime());
    EXPECT_TRUE(extra.ClosedByServer());
}

TEST_F(HttpServerTest, ANameServiceThatDoesNotAnswerDelaysAConnectionOnlyBriefly) {
    // Shared with the resolver thread, which may still be inside the lookup
    // when the test ends.
    auto release = std::make_shared<platform::Event>(true, false);
    SetReverseLookupFunction([release](uint32_t, std::string* name) {
        release->Wait(HttpTestClient::kDeadlineMs * 2);
        *name = "late.example";
        return true;
    });
    ASSERT_TRUE(StartServer());
    const int64_t start = platform::MonotonicMs();
    HttpTestClient client;
    ASSERT_TRUE(client.Connect(port_));
    ASSERT_TRUE(client.Send(kApplet));
    HttpAnswer answer;
    const bool answered = client.Read(&answer);
    const int64_t took = platform::MonotonicMs() - start;
    release->Set();
    SetReverseLookupFunction(nullptr);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer.status, 200);
    EXPECT_LT(took, 3 * static_cast<int64_t>(kHostLookupTimeoutMs) + 1000);
    EXPECT_TRUE(AccessLogHas("Accepted host (01|01 THx"));
    EXPECT_NE(AccessLog().find("): 127.0.0.1 \r\n"), std::string::npos) << AccessLog();
}

}  // namespace
}  // namespace tovak

namespace tovak {
namespace {

// Sessions left idle for three hours go while no request comes at all: the
// server's own sweep expires them (the scheduler no longer does).
TEST_F(HttpServerTest, IdleSessionsExpireWithoutAnyRequest) {
    testing::FixedClock clock(1230768000000);
    DiscardAllSessions();
    std::string id;
    ASSERT_TRUE(FindOrCreateSession(&id).session);
    ASSERT_TRUE(StartServer());
    clock.Set(1230768000000 + (kSessionLifetimeSeconds + 1) * 1000);
    const int64_t deadline = platform::MonotonicMs() + 10000;
    while (Sessions().Count() != 0 && platform::MonotonicMs() < deadline) {
        platform::Event(true, false).Wait(10);
    }
    EXPECT_EQ(Sessions().Count(), 0u);
}

}  // namespace
}  // namespace tovak
