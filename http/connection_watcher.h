// The connection watcher: while a search page is being built, it waits for
// the browser on the connection. When the browser goes away it cancels the
// page's document; when the browser sends the first byte of its next
// request, it keeps that byte for the client thread.
#pragma once

#include <string>

#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace tovak {

class ConnectionWatcher {
public:
    // `socket` must outlive the watcher; `document_key` is cut to 1023
    // characters.
    ConnectionWatcher(platform::Socket& socket, const std::string& document_key);
    // Releases the watcher and waits for it. Its read must have ended (a
    // byte arrived, or the socket was interrupted or closed by the peer).
    ~ConnectionWatcher();
    ConnectionWatcher(const ConnectionWatcher&) = delete;
    ConnectionWatcher& operator=(const ConnectionWatcher&) = delete;

    // Starts the watching thread; false when it cannot be started.
    bool Start();
    // Lets the watcher end once its read is over (the page was sent, or the
    // connection ends).
    void Release();
    // Waits up to `timeout_ms` for the watcher's read to end; false when it
    // is still waiting for the browser.
    bool WaitForRead(uint32_t timeout_ms) { return read_done_.Wait(timeout_ms); }
    // Waits until the watcher has ended.
    void Join();

    // After Join: the byte the watcher read, if one arrived.
    bool HasByte() const { return has_byte_; }
    char Byte() const { return byte_; }

private:
    void Watch();

    platform::Socket& socket_;
    std::string key_;
    platform::Event release_{true, false};
    platform::Event read_done_{true, false};
    char byte_ = 0;
    bool has_byte_ = false;
    platform::Thread thread_;
};

}  // namespace tovak
