// A tiny SMTP server of the test's own on a loopback port, for the
// behaviours a real server does not show on request: a reply trickled a few
// bytes at a time, a greeting that never comes, a goodbye that fails, a
// reply that echoes what the client sent. Each connection runs the test's
// script on a thread of its own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/sync.h"

namespace tovak::testing {

class ScriptedConnection {
public:
    explicit ScriptedConnection(platform::Socket socket) : socket_(std::move(socket)) { socket_.SetNoDelay(); }

    // Sends `text`, `chunk` bytes per send (0: all at once).
    bool Send(const std::string& text, size_t chunk = 0) {
        if (chunk == 0) return socket_.SendAll(text.data(), text.size());
        for (size_t at = 0; at < text.size(); at += chunk) {
            const std::string piece = text.substr(at, chunk);
            if (!socket_.SendAll(piece.data(), piece.size())) return false;
        }
        return true;
    }

    // One line the client sent, without its CR LF; false when it closed.
    bool ReadLine(std::string* line) {
        for (;;) {
            const size_t end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                *line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                lines.push_back(*line);
                return true;
            }
            char data[512];
            const int count = socket_.Receive(data, sizeof data);
            if (count <= 0) return false;
            buffer_.append(data, static_cast<size_t>(count));
        }
    }

    // Reads lines up to the lone "." that ends DATA.
    bool ReadData() {
        std::string line;
        while (ReadLine(&line)) {
            if (line == ".") return true;
        }
        return false;
    }

    // Waits until the client closes or the server stops.
    void WaitForClose() {
        char data[64];
        while (socket_.Receive(data, sizeof data) > 0) {
        }
    }

    void Interrupt() { socket_.Interrupt(); }
    void Close() { socket_.Close(); }

    std::vector<std::string> lines;  // every line read, in order

private:
    platform::Socket socket_;
    std::string buffer_;
};

class ScriptedSmtpServer {
public:
    using Script = std::function<void(ScriptedConnection&)>;

    explicit ScriptedSmtpServer(Script script) : script_(std::move(script)) {
        ok_ = listener_.Create() && listener_.BindAnyAddress(0) && listener_.Listen(8);
        if (ok_) accept_thread_ = std::thread([this] { AcceptLoop(); });
    }
    ~ScriptedSmtpServer() { Stop(); }
    ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
    ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

    bool Ok() const { return ok_; }
    uint16_t Port() const { return listener_.LocalPort(); }
    std::string Server() const { return "127.0.0.1:" + std::to_string(Port()); }
    int Connections() const { return connections_; }

    // Ends the listener and every connection, and waits for the scripts.
    void Stop() {
        listener_.Interrupt();
        if (accept_thread_.joinable()) accept_thread_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& connection : open_) connection->Interrupt();
        }
        for (std::thread& thread : sessions_) {
            if (thread.joinable()) thread.join();
        }
        sessions_.clear();
    }

    // The lines of every connection so far, in order of the connections.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> all;
        for (auto& connection : open_) all.insert(all.end(), connection->lines.begin(), connection->lines.end());
        return all;
    }

private:
    void AcceptLoop() {
        for (;;) {
            platform::Socket socket;
            if (!listener_.Accept(&socket, nullptr)) return;
            ++connections_;
            auto connection = std::make_shared<ScriptedConnection>(std::move(socket));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                open_.push_back(connection);
            }
            sessions_.emplace_back([this, connection] {
                script_(*connection);
                // The script's end is the server's goodbye.
                connection->Close();
            });
        }
    }

    Script script_;
    platform::Socket listener_;
    bool ok_ = false;
    std::thread accept_thread_;
    std::vector<std::thread> sessions_;  // touched by the accept thread, then by Stop
    std::mutex mutex_;
    std::vector<std::shared_ptr<ScriptedConnection>> open_;
    std::atomic<int> connections_{0};
};

// The replies of a well-behaved server after the greeting, for scripts that
// only change one step: HELO/EHLO, optional AUTH LOGIN, MAIL, RCPT..., DATA,
// QUIT. `quit_reply` empty: the server closes instead of answering QUIT.
inline void ServeMail(ScriptedConnection& c, const std::string& quit_reply = "221 bye\r\n") {
    std::string line;
    while (c.ReadLine(&line)) {
        if (line.rfind("EHLO", 0) == 0 || line.rfind("HELO", 0) == 0) {
            c.Send("250 ok\r\n");
        } else if (line == "AUTH LOGIN") {
            c.Send("334 VXNlcm5hbWU6\r\n");
            c.ReadLine(&line);
            c.Send("334 UGFzc3dvcmQ6\r\n");
            c.ReadLine(&line);
            c.Send("235 ok\r\n");
        } else if (line.rfind("MAIL FROM:", 0) == 0 || line.rfind("RCPT TO:", 0) == 0) {
            c.Send("250 ok\r\n");
        } else if (line == "DATA") {
            c.Send("354 go on\r\n");
            c.ReadData();
            c.Send("250 queued\r\n");
        } else if (line == "QUIT") {
            if (!quit_reply.empty()) c.Send(quit_reply);
            return;
        } else {
            c.Send("500 what\r\n");
        }
    }
}

}  // namespace tovak::testing
