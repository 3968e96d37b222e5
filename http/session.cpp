#include "http/session.h"

#include <algorithm>
#include <cstring>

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

// Bytes of the secure generator, fetched a few thousand at a time: every
// request makes an identifier (each document has a key of this form), and a
// system call per identifier was a sizeable part of answering an image. Each
// byte is handed out once.
class RandomPool {
public:
    bool Take(unsigned char* out, size_t size) {
        std::lock_guard<std::mutex> guard(mutex_);
        while (size > 0) {
            if (used_ == sizeof bytes_) {
                if (!platform::SecureRandom(bytes_, sizeof bytes_)) return false;
                used_ = 0;
            }
            const size_t count = std::min(size, sizeof bytes_ - used_);
            std::memcpy(out, bytes_ + used_, count);
            std::memset(bytes_ + used_, 0, count);
            used_ += count;
            out += count;
            size -= count;
        }
        return true;
    }

private:
    std::mutex mutex_;
    unsigned char bytes_[4096] = {};
    size_t used_ = sizeof bytes_;
};

RandomPool& IdRandomPool() {
    static RandomPool pool;
    return pool;
}

}  // namespace

bool NewSessionId(std::string* id) {
    // Bytes from 248 up are rejected so that each of the 62 characters is
    // equally likely.
    constexpr unsigned kAcceptBelow = 256 - 256 % kIdAlphabet.size();
    std::string random_part;
    unsigned char bytes[16];
    while (random_part.size() < kIdRandomLength) {
        if (!IdRandomPool().Take(bytes, sizeof bytes)) return false;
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

std::string Session::Id() const {
    std::lock_guard<std::mutex> guard(*lock_);
    return id_;
}

SessionTable::SessionTable() : lock_(std::make_shared<std::mutex>()) {}

SessionTable::~SessionTable() { DiscardAll(); }

void SessionTable::Remove(Order::iterator it) {
    (*it)->table_ = nullptr;
    // The account's password goes with it (a download still in flight keeps
    // its own hold until it ends).
    (*it)->network_sign_in_.reset();
    by_id_.erase((*it)->id_);
    order_.erase(it);
}

void SessionTable::RemoveExpired(int64_t now) {
    while (!order_.empty() && Expired(order_.front()->last_use_, now)) Remove(order_.begin());
}

SessionLookup SessionTable::FindOrCreate(std::string* id) {
    std::lock_guard<std::mutex> guard(*lock_);
    int64_t now = platform::CurrentClock().NowSeconds();
    // A stale session is gone even when the sweep has not reached it yet:
    // its identifier no longer finds it.
    RemoveExpired(now);
    auto found = by_id_.find(*id);
    if (found != by_id_.end() && Expired((*found->second)->last_use_, now)) {
        // Behind a newer one after the clock was set back.
        Remove(found->second);
        found = by_id_.end();
    }
    if (found != by_id_.end()) {
        order_.splice(order_.end(), order_, found->second);
        Session& session = *order_.back();
        session.last_use_ = now;
        return {order_.back(), false};
    }
    try {
        std::string new_id;
        if (!NewSessionId(&new_id)) return {};
        auto session = std::make_shared<Session>(Session::Key(), new_id, now, lock_);
        session->table_ = this;
        if (order_.size() >= kMaxSessions) {
            // Clients without a cookie make a session per request: they
            // push out one another, not the log-ins.
            auto victim = std::find_if(order_.begin(), order_.end(),
                                       [](const std::shared_ptr<Session>& held) { return !held->logged_in_; });
            Remove(victim != order_.end() ? victim : order_.begin());
        }
        order_.push_back(session);
        try {
            by_id_.emplace(new_id, std::prev(order_.end()));
        } catch (const std::bad_alloc&) {
            order_.pop_back();
            throw;
        }
        *id = std::move(new_id);
        return {std::move(session), true};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool SessionTable::Renew(Session& session, std::string* new_id) {
    std::string id;
    if (!NewSessionId(&id)) return false;
    std::lock_guard<std::mutex> guard(*lock_);
    const auto found = by_id_.find(session.id_);
    if (found == by_id_.end() || found->second->get() != &session) return false;
    const Order::iterator it = found->second;
    by_id_.erase(found);
    session.id_ = id;
    session.logged_in_ = true;
    try {
        by_id_.emplace(id, it);
    } catch (const std::bad_alloc&) {
        session.table_ = nullptr;
        order_.erase(it);
        return false;
    }
    *new_id = std::move(id);
    return true;
}

void SessionTable::End(Session& session) {
    std::lock_guard<std::mutex> guard(*lock_);
    session.variables_.clear();
    session.slots_ = StationSlots();
    session.network_sign_in_.reset();
    session.logged_in_ = false;
    const auto found = by_id_.find(session.id_);
    if (found != by_id_.end() && found->second->get() == &session) Remove(found->second);
}

void SessionTable::Expire() {
    std::lock_guard<std::mutex> guard(*lock_);
    RemoveExpired(platform::CurrentClock().NowSeconds());
}

void SessionTable::DiscardAll() {
    std::lock_guard<std::mutex> guard(*lock_);
    for (const std::shared_ptr<Session>& session : order_) {
        session->table_ = nullptr;
        session->network_sign_in_.reset();
    }
    by_id_.clear();
    order_.clear();
}

size_t SessionTable::Count() const {
    std::lock_guard<std::mutex> guard(*lock_);
    return order_.size();
}

SessionTable& Sessions() {
    static SessionTable table;
    return table;
}

SessionLookup FindOrCreateSession(std::string* id) { return Sessions().FindOrCreate(id); }

bool RenewSession(Session& session, std::string* new_id) {
    SessionTable* table = nullptr;
    {
        std::lock_guard<std::mutex> guard(*session.lock_);
        table = session.table_;
    }
    return table != nullptr && table->Renew(session, new_id);
}

void EndSession(Session& session) {
    SessionTable* table = nullptr;
    {
        std::lock_guard<std::mutex> guard(*session.lock_);
        table = session.table_;
    }
    if (table != nullptr) table->End(session);
}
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
        if (colon == std::string_view::npos || !SameAsciiNoCase(line.substr(0, colon), "Cookie")) {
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
