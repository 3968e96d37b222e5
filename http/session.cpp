#include "http/session.h"

#include <algorithm>

#include "base/text_helpers.h"
#include "http/request_parser.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace tovak {

namespace {

constexpr std::string_view kIdAlphabet =
    "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr size_t kIdRandomLength = 11;

std::string Cut(std::string_view text, size_t limit) {
    return std::string(text.substr(0, std::min(text.size(), limit)));
}

bool Expired(int64_t last_use, int64_t now) {
    return now - last_use > kSessionLifetimeSeconds;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool NewSessionId(std::string* id) {
    // Bytes from 248 up are rejected so that each of the 62 characters is
    // equally likely.
    constexpr unsigned kAcceptBelow = 256 - 256 % kIdAlphabet.size();
    std::string random_part;
    unsigned char bytes[32];
    while (random_part.size() < kIdRandomLength) {
        if (!platform::SecureRandom(bytes, sizeof bytes)) return false;
        for (unsigned char b : bytes) {
            if (b >= kAcceptBelow) continue;
            random_part.push_back(kIdAlphabet[b % kIdAlphabet.size()]);
            if (random_part.size() == kIdRandomLength) break;
        }
    }
    *id = std::to_string(platform::CurrentClock().NowSeconds()) + random_part;
    return true;
}

Session::Session(Key, std::string id, int64_t now, std::shared_ptr<std::mutex> lock)
    : id_(std::move(id)), last_use_(now), lock_(std::move(lock)) {}

Session::~Session() = default;

SessionTable::SessionTable() : lock_(std::make_shared<std::mutex>()) {}

SessionTable::~SessionTable() { DiscardAll(); }

SessionLookup SessionTable::FindOrCreate(std::string* id) {
    std::lock_guard<std::mutex> guard(*lock_);
    int64_t now = platform::CurrentClock().NowSeconds();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        Session* session = it->get();
        // A stale session is gone even when the sweep has not reached it
        // yet: its identifier no longer finds it.
        if (Expired(session->last_use_, now)) {
            it = sessions_.erase(it);
            continue;
        }
        if (session->id_ == *id) {
            session->last_use_ = now;
            return {*it, false};
        }
        ++it;
    }
    try {
        std::string new_id;
        if (!NewSessionId(&new_id)) return {};
        auto session = std::make_shared<Session>(Session::Key(), new_id, now, lock_);
        sessions_.push_back(session);
        *id = std::move(new_id);
        return {std::move(session), true};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

void SessionTable::Expire() {
    std::lock_guard<std::mutex> guard(*lock_);
    int64_t now = platform::CurrentClock().NowSeconds();
    std::erase_if(sessions_, [now](const std::shared_ptr<Session>& session) {
        return Expired(session->last_use_, now);
    });
}

void SessionTable::DiscardAll() {
    std::lock_guard<std::mutex> guard(*lock_);
    sessions_.clear();
}

size_t SessionTable::Count() const {
    std::lock_guard<std::mutex> guard(*lock_);
    return sessions_.size();
}

SessionTable& Sessions() {
    static SessionTable table;
    return table;
}

SessionLookup FindOrCreateSession(std::string* id) { return Sessions().FindOrCreate(id); }
void ExpireSessions() { Sessions().Expire(); }
void DiscardAllSessions() { Sessions().DiscardAll(); }

bool GetSessionValue(const Session& session, std::string_view name, std::string* value) {
    std::lock_guard<std::mutex> guard(*session.lock_);
    for (const Session::Variable& variable : session.variables_) {
        if (variable.name == name) {
            if (value != nullptr) *value = Cut(variable.value, kSessionValueOutLimit);
            return true;
        }
    }
    return false;
}

void SetSessionValue(Session& session, std::string_view name, std::string_view value) {
    std::string stored_name = Cut(name, kSessionTextLimit);
    std::lock_guard<std::mutex> guard(*session.lock_);
    for (Session::Variable& variable : session.variables_) {
        if (variable.name == stored_name) {
            variable.value = Cut(value, kSessionTextLimit);
            return;
        }
    }
    if (session.variables_.size() >= kMaxSessionVariables) return;
    session.variables_.push_back({std::move(stored_name), Cut(value, kSessionTextLimit)});
}

StationSlots GetStationSlots(const Session& session) {
    std::lock_guard<std::mutex> guard(*session.lock_);
    return session.slots_;
}

void SetStationSlots(Session& session, const StationSlots& slots) {
    StationSlots cut{Cut(slots.name, kSessionTextLimit), Cut(slots.account, kSessionTextLimit),
                     Cut(slots.password, kSessionTextLimit)};
    std::lock_guard<std::mutex> guard(*session.lock_);
    session.slots_ = std::move(cut);
}

std::string SessionIdFromRequest(const RequestLines& request) {
    for (size_t i = 1; i < request.lines.size(); ++i) {
        std::string_view line = request.lines[i];
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || !EqualsNoCase(line.substr(0, colon), "Cookie")) {
            continue;
        }
        std::string_view cookies = line.substr(colon + 1);
        while (!cookies.empty()) {
            size_t semicolon = cookies.find(';');
            std::string_view cookie = TrimBlanks(cookies.substr(0, semicolon));
            cookies = semicolon == std::string_view::npos ? std::string_view()
                                                          : cookies.substr(semicolon + 1);
            size_t equals = cookie.find('=');
            if (equals == std::string_view::npos) continue;
            if (TrimBlanks(cookie.substr(0, equals)) != kSessionCookieName) continue;
            return Cut(TrimBlanks(cookie.substr(equals + 1)), kMaxSessionIdLength);
        }
    }
    return {};
}

}  // namespace tovak
