#include "http/connection_watcher.h"

#include "base/logs.h"
#include "http/document_registry.h"

namespace tovak {

namespace {
constexpr size_t kDocumentKeyLimit = 1023;
}

ConnectionWatcher::ConnectionWatcher(platform::Socket& socket, const std::string& document_key)
    : socket_(socket), key_(document_key.substr(0, kDocumentKeyLimit)) {}

ConnectionWatcher::~ConnectionWatcher() {
    Release();
    Join();
}

bool ConnectionWatcher::Start() {
    return thread_.Start([this] { Watch(); });
}

void ConnectionWatcher::Release() { release_.Set(); }

void ConnectionWatcher::Join() { thread_.Join(); }

void ConnectionWatcher::Watch() {
    try {
        char byte = 0;
        const int count = socket_.Receive(&byte, 1);
        if (count <= 0 && !key_.empty()) CancelDocument(key_);
        if (count == 1) {
            byte_ = byte;
            has_byte_ = true;
        }
        read_done_.Set();
        release_.Wait();
    } catch (...) {
        read_done_.Set();
        LogError("warning: faild to process \"The connection has been broken, terminated, "
                 "dropped ...\" [HTML server]");
    }
}

}  // namespace tovak
