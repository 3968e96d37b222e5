// Web sessions: a browser is recognised across requests by the cookie
// TovakSessionID. Each session carries named text variables (the login state
// among them) and the three text slots of the scan page; sessions unused for
// three hours expire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <list>
#include <vector>

namespace tovak {

struct RequestLines;
class SessionTable;
struct NetworkSignIn;

constexpr int64_t kSessionLifetimeSeconds = 10800;
constexpr size_t kMaxSessionVariables = 100;
constexpr size_t kSessionTextLimit = 259;      // names, values and slots
constexpr size_t kSessionValueOutLimit = 99;   // GetSessionValue copies
constexpr size_t kMaxSessionIdLength = 1023;   // a cookie value as read
// Sessions held at most: a client that keeps no cookie opens one per request,
// and at that count the least recently used session without a log-in makes
// room (a log-in session goes only when every held session is one).
constexpr size_t kMaxSessions = 10000;
constexpr const char* kSessionCookieName = "TovakSessionID";

// Writes a new identifier: the current time as decimal seconds since 1970
// followed by 11 characters drawn uniformly from a-z, 0-9 and A-Z by the
// system's cryptographically secure generator. False (and *id untouched) when
// the generator fails.
bool NewSessionId(std::string* id);

// The searched station the scan page carries between requests.
struct StationSlots {
    std::string name;
    std::string account;
    std::string password;
};

class Session {
public:
    // Only a table makes sessions.
    class Key {
        friend class SessionTable;
        Key() = default;
    };
    Session(Key, std::string id, int64_t now, std::shared_ptr<std::mutex> lock);
    virtual ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::string Id() const;

private:
    friend class SessionTable;
    friend bool GetSessionValue(const Session&, std::string_view, std::string*);
    friend void SetSessionValue(Session&, std::string_view, std::string_view);
    friend StationSlots GetStationSlots(const Session&);
    friend void SetStationSlots(Session&, const StationSlots&);
    friend bool RenewSession(Session&, std::string*);
    friend void EndSession(Session&);
    friend std::shared_ptr<const NetworkSignIn> NetworkSignInOf(const Session&);
    friend void SetNetworkSignIn(Session&, std::shared_ptr<const NetworkSignIn>);
    friend bool ReplaceNetworkSignIn(Session&, const NetworkSignIn*, std::shared_ptr<const NetworkSignIn>);

    struct Variable {
        std::string name;
        std::string value;
    };

    std::string id_;                         // guarded by the table's lock
    bool logged_in_ = false;                 // renewed at a log-in
    SessionTable* table_ = nullptr;          // the table that holds it, if any
    int64_t last_use_;                       // seconds since 1970
    std::vector<Variable> variables_;        // at most 100
    StationSlots slots_;
    // The network account signed in to search (http/network_sign_in.h);
    // dropped when the session ends, expires or is pushed out.
    std::shared_ptr<const NetworkSignIn> network_sign_in_;
    std::shared_ptr<std::mutex> lock_;       // the lock of the owning table
};

struct SessionLookup {
    std::shared_ptr<Session> session;  // null when none could be made
    bool created = false;
};

// The sessions from the least to the most recently used, found by their
// identifiers, with the one lock that guards the table, the last-use times,
// the variables and the slots. Every lookup first removes the sessions
// unused for more than 10800 seconds; the HTTP server's own sweep of idle
// connections also expires them while no request comes.
class SessionTable {
public:
    SessionTable();
    ~SessionTable();
    SessionTable(const SessionTable&) = delete;
    SessionTable& operator=(const SessionTable&) = delete;

    // Finds the session named by *id (compared with case) and marks it used
    // now; sessions unused for more than 10800 seconds are removed first.
    // Without a match a new session is made (the least recently used one
    // goes when kMaxSessions are held) and *id receives its identifier.
    SessionLookup FindOrCreate(std::string* id);
    // A log-in: the session gets a new identifier (into *new_id) and is
    // found under it only; the old identifier finds nothing from now on.
    // The session counts as a log-in session from now on (see kMaxSessions).
    // False when the session is no longer held or no identifier could be
    // made.
    bool Renew(Session& session, std::string* new_id);
    // Removes the session (a log-out): its identifier finds nothing from now
    // on. Its variables and its network sign-in are cleared.
    void End(Session& session);
    // Removes every session unused for more than 10800 seconds.
    void Expire();
    // Removes every session.
    void DiscardAll();
    size_t Count() const;

private:
    using Order = std::list<std::shared_ptr<Session>>;
    // Removes the sessions unused for more than 10800 seconds (the front of
    // the order); the lock is held.
    void RemoveExpired(int64_t now);
    // Removes the session from the order and the index; the lock is held.
    void Remove(Order::iterator it);

    std::shared_ptr<std::mutex> lock_;
    Order order_;  // least recently used first
    std::unordered_map<std::string, Order::iterator> by_id_;
};

// The process-wide table of the HTTP server and its operations.
SessionTable& Sessions();
SessionLookup FindOrCreateSession(std::string* id);
// Renew and End on the table that holds the session (no table: false, and
// nothing happens).
bool RenewSession(Session& session, std::string* new_id);
void EndSession(Session& session);
// Removes every session unused for more than 10800 seconds.
void ExpireSessions();
void DiscardAllSessions();

// True when the session has the variable `name` (compared with case); with
// `value` the value is copied, at most 99 characters.
bool GetSessionValue(const Session& session, std::string_view name, std::string* value);
// Sets the variable or adds it; name and value are cut to 259 characters.
// When all 100 variables are in use with other names nothing happens.
void SetSessionValue(Session& session, std::string_view name, std::string_view value);

// The scan page's slots, each at most 259 characters.
StationSlots GetStationSlots(const Session& session);
void SetStationSlots(Session& session, const StationSlots& slots);

// The value of the TovakSessionID cookie among the cookies of the request's
// Cookie header lines (at most 1023 characters); empty when there is none.
std::string SessionIdFromRequest(const RequestLines& request);

}  // namespace tovak
