// A load client for the HTTP benchmarks: keeps N keep-alive connections
// each with one request in flight, for a fixed time, and counts only the
// answers that are right.
//
//   http_load --port=P [--host=127.0.0.1] [--connections=50] [--threads=2]
//             [--seconds=10] [--warmup=1] [--header="Name: value"] [--timeline]
//             --requests=FILE
//
// FILE holds one request per line: a path, then optionally a tab and a text
// that the body of a right answer contains (for a search: its count). The
// connections take the lines in turn, each from its own starting line, so
// the mix is the same whatever the number of connections.
//
// An answer is right when its status is 200 and its body holds the expected
// text; 504 is the busy answer; everything else (another status, a 200
// without the expected text, a broken or closed connection) is a failure.
// Printed: the counts, right answers per second, the latency of the right
// answers (p50, p99, max), of the busy answers, and a line per second
// (right answers, their p99 and max) with --timeline.
//
// Linux only (epoll), like the other benchmarks' drivers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Built once before the threads start and only read afterwards, so the threads share the list
// without a lock. An empty `expected` is found in any body, which leaves the status as the only
// test.
struct Request {
    std::string bytes;     // the whole request
    std::string expected;  // text a right answer's body holds
};

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    int connections = 50;
    int threads = 2;
    double seconds = 10;
    double warmup = 1;
    std::string requests;
    bool timeline = false;
    std::string header;  // one more header line for every request
};

// Each thread fills its own Tally and main adds them up after the joins, so counting needs no
// lock. The latencies are kept one by one, in microseconds, because percentiles of separate
// threads cannot be combined afterwards.
struct Tally {
    uint64_t right = 0, wrong = 0, busy = 0, other_status = 0, broken = 0, reconnects = 0;
    std::vector<uint32_t> right_us, busy_us;
    // Per second of the measurement: right answers' latencies.
    std::vector<std::vector<uint32_t>> seconds_us;
};

// The state of one socket and its single outstanding request. `current` is the line being sent or
// awaited, `sent` how many of its bytes have gone out, `in` what was received and not yet
// consumed, and `started` the point its latency is measured from.
struct Connection {
    int fd = -1;
    size_t next = 0;  // the next request's line
    size_t current = 0;
    std::string in;
    size_t sent = 0;
    Clock::time_point started;
    bool connected = false;
};

// Splits at the first '=', so a later one stays in the value, as in --header="X: a=b". An unknown
// key fails the parse; so do a missing port or requests file and counts that are not positive,
// since main divides by the thread count.
bool ParseArgs(int argc, char** argv, Options* options) {
    for (int n = 1; n < argc; ++n) {
        const std::string arg = argv[n];
        const size_t eq = arg.find('=');
        const std::string key = arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        if (key == "--host") options->host = value;
        else if (key == "--port") options->port = std::atoi(value.c_str());
        else if (key == "--connections") options->connections = std::atoi(value.c_str());
        else if (key == "--threads") options->threads = std::atoi(value.c_str());
        else if (key == "--seconds") options->seconds = std::atof(value.c_str());
        else if (key == "--warmup") options->warmup = std::atof(value.c_str());
        else if (key == "--requests") options->requests = value;
        else if (key == "--timeline") options->timeline = true;
        else if (key == "--header") options->header = value;
        else return false;
    }
    return options->port > 0 && options->connections > 0 && options->threads > 0 && !options->requests.empty();
}

std::vector<Request> ReadRequests(const Options& options) {
    std::vector<Request> requests;
    std::ifstream file(options.requests);
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty()) continue;
        const size_t tab = line.find('\t');
        Request request;
        // Without a tab `tab` is npos, and substr then returns the whole line as the path.
        const std::string path = line.substr(0, tab);
        if (tab != std::string::npos) request.expected = line.substr(tab + 1);
        // The optional header brings its own line end, and the last "\r\n" is the empty line that
        // closes the head. HTTP/1.1 keeps the connection open by default, so no Connection header
        // is sent.
        request.bytes = "GET " + path + " HTTP/1.1\r\nHost: " + options.host + ":" +
                        std::to_string(options.port) + "\r\nUser-Agent: http_load\r\n" +
                        (options.header.empty() ? std::string() : options.header + "\r\n") + "\r\n";
        requests.push_back(std::move(request));
    }
    return requests;
}

// Returns a non-blocking socket whose handshake may still be running, or -1. EINPROGRESS is the
// normal result here; epoll later reports the socket writable when connected, or an error. The
// host must be a dotted IPv4 address, because inet_pton resolves no names.
int Connect(const Options& options) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int on = 1;
    // Turns off Nagle's algorithm, so a small request is not held back and its delay does not end
    // up in the latency.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(options.port));
    inet_pton(AF_INET, options.host.c_str(), &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// A whole answer at the start of `in`: its length, status and body; 0 while
// it is incomplete.
size_t WholeAnswer(const std::string& in, int* status, std::string_view* body) {
    // `body` is a view into `in`, valid only until the caller changes that string. The status may
    // be set even when 0 is returned, so it counts only together with a length.
    const size_t head_end = in.find("\r\n\r\n");
    if (head_end == std::string::npos) return 0;
    *status = in.size() > 12 ? std::atoi(in.c_str() + 9) : 0;
    // Stays 0 when there is no Content-Length line, and the answer is then taken to end with its
    // head.
    size_t length = 0;
    const std::string_view head(in.data(), head_end);
    size_t at = 0;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        // The head was cut before its final "\r\n\r\n", so the last line has no line end of its
        // own and runs to the end of the view.
        if (end == std::string::npos) end = head.size();
        const std::string_view line = head.substr(at, end - at);
        if (line.size() > 15 && strncasecmp(line.data(), "Content-Length:", 15) == 0) {
            // The copy gives strtoull a terminated string, which a view is not; strtoull itself
            // skips the space after the colon.
            length = std::strtoull(std::string(line.substr(15)).c_str(), nullptr, 10);
        }
        at = end + 2;
    }
    // The 4 is the blank line's "\r\n\r\n". A head of 60 bytes with Content-Length 5 makes 69;
    // with fewer bytes the caller keeps the data and tries again after the next read.
    const size_t total = head_end + 4 + length;
    if (in.size() < total) return 0;
    *body = std::string_view(in).substr(head_end + 4, length);
    return total;
}

// The body of one load thread: it drives `count` connections through its own epoll until `until`.
// A whole answer makes a connection send its next line at once, and a failure makes it reopen.
// Requests run during the warm-up too, but only those started from `measure_from` on are counted.
void Run(const Options& options, const std::vector<Request>& requests, int thread_index, int count,
         Clock::time_point measure_from, Clock::time_point until, Tally* tally) {
    const int epoll = epoll_create1(0);
    std::vector<Connection> connections(static_cast<size_t>(count));
    // The extra slot holds a fractional last second: 2.5 seconds need slots 0, 1 and 2.
    const size_t seconds = static_cast<size_t>(options.seconds) + 1;
    tally->seconds_us.assign(seconds, {});

    auto arm = [&](size_t index, uint32_t events, int op) {
        epoll_event event{};
        event.events = events;
        // The index travels with the event and leads back to the connection, which stays valid
        // when a reopen gives the slot another descriptor.
        event.data.u64 = index;
        epoll_ctl(epoll, op, connections[index].fd, &event);
    };
    auto open = [&](size_t index) {
        Connection& c = connections[index];
        c.fd = Connect(options);
        c.in.clear();
        c.sent = 0;
        c.connected = false;
        c.started = Clock::now();
        // `next` moves on only after a whole answer, so a connection reopened after a failure
        // sends the same line again.
        c.current = c.next;
        if (c.fd >= 0) arm(index, EPOLLOUT | EPOLLIN, EPOLL_CTL_ADD);
    };
    auto reopen = [&](size_t index) {
        Connection& c = connections[index];
        if (c.fd >= 0) {
            epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
            close(c.fd);
        }
        if (Clock::now() >= measure_from) ++tally->reconnects;
        open(index);
    };
    for (int n = 0; n < count; ++n) {
        // A number unique across the threads: with 2 threads, connection 3 of thread 1 is 1 + 3 *
        // 2 = 7. Multiplying by 7919 spreads the starting lines: with 100 lines, 7 starts at 55433
        // % 100 = 33.
        const size_t global = static_cast<size_t>(thread_index + n * options.threads);
        connections[static_cast<size_t>(n)].next = (global * 7919) % requests.size();
        open(static_cast<size_t>(n));
    }

    epoll_event events[512];
    char buffer[65536];
    while (Clock::now() < until) {
        // The 100 ms limit lets the loop look at the clock again even when no connection has
        // anything to report.
        const int ready = epoll_wait(epoll, events, 512, 100);
        for (int e = 0; e < ready; ++e) {
            const size_t index = events[e].data.u64;
            Connection& c = connections[index];
            const Request& request = requests[c.current];
            // A hang-up that comes with readable data is not yet a failure: the last answer may
            // still be in the socket, and the read below finds the end by itself.
            bool failed = (events[e].events & (EPOLLERR | EPOLLHUP)) != 0 && !(events[e].events & EPOLLIN);
            if (!failed && (events[e].events & EPOLLOUT) && c.sent < request.bytes.size()) {
                const ssize_t sent = send(c.fd, request.bytes.data() + c.sent, request.bytes.size() - c.sent,
                                          MSG_NOSIGNAL);
                if (sent < 0 && errno != EAGAIN) failed = true;
                if (sent > 0) c.sent += static_cast<size_t>(sent);
                // Once the request is out, waiting for EPOLLOUT has to stop: epoll is
                // level-triggered, so a writable socket would wake the loop without pause.
                if (c.sent == request.bytes.size()) arm(index, EPOLLIN, EPOLL_CTL_MOD);
            }
            if (!failed && (events[e].events & EPOLLIN)) {
                // Reads until the socket is empty. An end or error met here only sets `failed`, so
                // an answer that arrived just before the close is still taken from `in` below.
                for (;;) {
                    const ssize_t got = recv(c.fd, buffer, sizeof buffer, 0);
                    if (got > 0) {
                        c.in.append(buffer, static_cast<size_t>(got));
                        continue;
                    }
                    if (got == 0 || errno != EAGAIN) failed = true;
                    break;
                }
                int status = 0;
                std::string_view body;
                size_t length = 0;
                while ((length = WholeAnswer(c.in, &status, &body)) != 0) {
                    const Clock::time_point now = Clock::now();
                    // Runs from `started` to the moment the whole answer has been recognised. For
                    // the first request on a connection it includes the TCP handshake, as `open`
                    // sets `started` without waiting for it.
                    const uint32_t us = static_cast<uint32_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(now - c.started).count());
                    // Both ends must lie inside the measurement: an answer to a request sent
                    // during the warm-up, or one completed after the end, is left out of the
                    // counts.
                    if (c.started >= measure_from && now < until) {
                        // Looks the request up through c.current, since this loop moves it on
                        // while `request` still refers to the line that was current when the event
                        // came.
                        if (status == 200 && body.find(requests[c.current].expected) != std::string_view::npos) {
                            ++tally->right;
                            tally->right_us.push_back(us);
                            // Whole seconds since the measurement began, at the time of
                            // completion: an answer after 2.7 seconds goes to slot 2.
                            const auto second = static_cast<size_t>(
                                std::chrono::duration_cast<std::chrono::seconds>(now - measure_from).count());
                            if (second < tally->seconds_us.size()) tally->seconds_us[second].push_back(us);
                        } else if (status == 200) {
                            ++tally->wrong;
                        } else if (status == 504) {
                            ++tally->busy;
                            tally->busy_us.push_back(us);
                        } else {
                            ++tally->other_status;
                        }
                    }
                    // `body` points into this string, so the erase has to come after the test of
                    // the answer.
                    c.in.erase(0, length);
                    c.next = (c.next + 1) % requests.size();
                    c.current = c.next;
                    c.sent = 0;
                    c.started = Clock::now();
                    const Request& next = requests[c.current];
                    // Sends at once instead of waiting for a writable event, so the connection is
                    // not idle between an answer and its next request.
                    const ssize_t sent = send(c.fd, next.bytes.data(), next.bytes.size(), MSG_NOSIGNAL);
                    if (sent > 0) c.sent = static_cast<size_t>(sent);
                    // When the socket took only part of the request, EPOLLOUT is asked for as well
                    // and the write branch above sends the rest from c.sent.
                    arm(index, c.sent == next.bytes.size() ? EPOLLIN : EPOLLIN | EPOLLOUT, EPOLL_CTL_MOD);
                    failed = false;  // the server answered; a close after it is a new connection
                    if (sent < 0) failed = true;
                }
            }
            if (failed) {
                // A connection the server ended: a broken answer when one was
                // awaited and the measurement runs.
                if (c.started >= measure_from && Clock::now() < until &&
                    (c.sent > 0 || !c.in.empty())) {
                    ++tally->broken;
                }
                reopen(index);
            }
        }
    }
    for (Connection& c : connections) {
        if (c.fd >= 0) close(c.fd);
    }
    close(epoll);
}

// Puts only the wanted element in its place, which is cheaper than a full sort, and reorders the
// caller's values as it goes. Five values at 0.5 give index 2; the clamp keeps p = 1 on the last
// element, and an empty list gives 0.
uint32_t Percentile(std::vector<uint32_t>& values, double p) {
    if (values.empty()) return 0;
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
    return values[at];
}

}  // namespace

// Exits with 2 for bad arguments or an empty request list, 1 when some answer was wrong, of
// another status or broken, and 0 otherwise.
int main(int argc, char** argv) {
    Options options;
    if (!ParseArgs(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: http_load --port=P --requests=FILE [--host=H] [--connections=N] "
                     "[--threads=T] [--seconds=S] [--warmup=S] [--timeline]\n");
        return 2;
    }
    const std::vector<Request> requests = ReadRequests(options);
    if (requests.empty()) {
        std::fprintf(stderr, "no requests in %s\n", options.requests.c_str());
        return 2;
    }
    // One start time for all threads, so they share the same warm-up and end, and their per-second
    // slots line up when added.
    const Clock::time_point start = Clock::now();
    const auto from = start + std::chrono::milliseconds(static_cast<int64_t>(options.warmup * 1000));
    const auto until = from + std::chrono::milliseconds(static_cast<int64_t>(options.seconds * 1000));
    // Sized before the first thread starts and not resized later, because the threads hold
    // pointers into it.
    std::vector<Tally> tallies(static_cast<size_t>(options.threads));
    std::vector<std::thread> threads;
    for (int t = 0; t < options.threads; ++t) {
        // The remainder goes to the first threads: 50 connections on 4 threads make 13, 13, 12 and
        // 12. The shares always add up to the number asked for.
        const int count = options.connections / options.threads + (t < options.connections % options.threads ? 1 : 0);
        threads.emplace_back(Run, std::cref(options), std::cref(requests), t, count, from, until,
                             &tallies[static_cast<size_t>(t)]);
    }
    // The tallies may be read only after this point, when no thread writes to them any more.
    for (std::thread& thread : threads) thread.join();

    Tally all;
    all.seconds_us.assign(static_cast<size_t>(options.seconds) + 1, {});
    for (Tally& t : tallies) {
        all.right += t.right;
        all.wrong += t.wrong;
        all.busy += t.busy;
        all.other_status += t.other_status;
        all.broken += t.broken;
        all.reconnects += t.reconnects;
        all.right_us.insert(all.right_us.end(), t.right_us.begin(), t.right_us.end());
        all.busy_us.insert(all.busy_us.end(), t.busy_us.begin(), t.busy_us.end());
        for (size_t s = 0; s < t.seconds_us.size() && s < all.seconds_us.size(); ++s) {
            all.seconds_us[s].insert(all.seconds_us[s].end(), t.seconds_us[s].begin(), t.seconds_us[s].end());
        }
    }
    // Kept apart from Percentile, which finds one position and leaves the rest only partly
    // ordered.
    const uint32_t max_us = all.right_us.empty() ? 0 : *std::max_element(all.right_us.begin(), all.right_us.end());
    std::printf("connections %d, threads %d, %.1f s, %zu request lines\n", options.connections, options.threads,
                options.seconds, requests.size());
    std::printf("right %llu wrong %llu busy %llu other_status %llu broken %llu reconnects %llu\n",
                static_cast<unsigned long long>(all.right), static_cast<unsigned long long>(all.wrong),
                static_cast<unsigned long long>(all.busy), static_cast<unsigned long long>(all.other_status),
                static_cast<unsigned long long>(all.broken), static_cast<unsigned long long>(all.reconnects));
    // Divides by the requested length, which is the window the answers were counted in, without
    // the warm-up.
    std::printf("right_per_second %.1f\n", static_cast<double>(all.right) / options.seconds);
    std::printf("busy_per_second %.1f\n", static_cast<double>(all.busy) / options.seconds);
    // The calls reorder the same vector, in an order the language does not fix; that is harmless,
    // as the value at a given rank does not depend on how the list was arranged.
    std::printf("right_ms p50 %.2f p99 %.2f max %.2f\n", Percentile(all.right_us, 0.5) / 1000.0,
                Percentile(all.right_us, 0.99) / 1000.0, max_us / 1000.0);
    std::printf("busy_ms p50 %.2f p99 %.2f\n", Percentile(all.busy_us, 0.5) / 1000.0,
                Percentile(all.busy_us, 0.99) / 1000.0);
    if (options.timeline) {
        for (size_t s = 0; s < all.seconds_us.size(); ++s) {
            std::vector<uint32_t>& us = all.seconds_us[s];
            const uint32_t top = us.empty() ? 0 : *std::max_element(us.begin(), us.end());
            std::printf("second %zu right %zu p99_ms %.2f max_ms %.2f\n", s, us.size(),
                        Percentile(us, 0.99) / 1000.0, top / 1000.0);
        }
    }
    // Busy answers do not count as failures, and neither do reconnects by themselves.
    const bool clean = all.wrong == 0 && all.other_status == 0 && all.broken == 0;
    std::printf("%s\n", clean ? "every answer right or busy" : "FAILED ANSWERS");
    return clean ? 0 : 1;
}
