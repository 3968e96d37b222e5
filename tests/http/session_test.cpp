#include "http/session.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "http/request_parser.h"
#include "tests/support/fixed_clock.h"

namespace tovak {
namespace {

class SessionTest : public ::testing::Test {
protected:
    void Advance(int64_t seconds) { clock_.Set(clock_.NowMs() + seconds * 1000); }

    testing::FixedClock clock_{1230768000000LL};  // 2009-01-01 00:00:00 UTC
    SessionTable table_;
};

TEST_F(SessionTest, IdentifierIsTenTimeDigitsAndElevenRandomCharacters) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id;
        ASSERT_TRUE(NewSessionId(&id));
        EXPECT_TRUE(std::regex_match(id, std::regex("1230768000[a-zA-Z0-9]{11}"))) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST_F(SessionTest, RandomCharactersUseTheWholeAlphabet) {
    std::set<char> chars;
    for (int i = 0; i < 300; ++i) {
        std::string id;
        ASSERT_TRUE(NewSessionId(&id));
        chars.insert(id.begin() + 10, id.end());
    }
    // 3300 draws from 62 characters: each appears with near certainty.
    EXPECT_EQ(chars.size(), 62u);
}

TEST_F(SessionTest, NewBrowserGetsASessionAndItsCookieFindsItAgain) {
    std::string id;
    SessionLookup first = table_.FindOrCreate(&id);
    ASSERT_TRUE(first.session);
    EXPECT_TRUE(first.created);
    EXPECT_EQ(id, first.session->Id());

    Advance(60);
    std::string again = id;
    SessionLookup second = table_.FindOrCreate(&again);
    EXPECT_FALSE(second.created);
    EXPECT_EQ(second.session, first.session);
    EXPECT_EQ(again, id);
    EXPECT_EQ(table_.Count(), 1u);
}

TEST_F(SessionTest, UnknownIdentifierIsReplacedByANewOne) {
    std::string id = "1230768000abcdefghijk";
    SessionLookup lookup = table_.FindOrCreate(&id);
    EXPECT_TRUE(lookup.created);
    EXPECT_NE(id, "1230768000abcdefghijk");
    EXPECT_EQ(id, lookup.session->Id());
}

TEST_F(SessionTest, SessionExpiresAfterMoreThan10800IdleSeconds) {
    std::string id;
    table_.FindOrCreate(&id);

    Advance(10800);  // exactly three hours: still alive, and used again now
    std::string same = id;
    EXPECT_FALSE(table_.FindOrCreate(&same).created);

    Advance(10801);
    std::string stale = id;
    SessionLookup lookup = table_.FindOrCreate(&stale);
    EXPECT_TRUE(lookup.created);
    EXPECT_NE(stale, id);
    EXPECT_EQ(table_.Count(), 1u);  // the old one was removed during the walk
}

TEST_F(SessionTest, LookupWalkRemovesStaleSessionsBeforeTheMatch) {
    std::string old_a, old_b, fresh;
    table_.FindOrCreate(&old_a);
    table_.FindOrCreate(&old_b);
    Advance(10000);
    table_.FindOrCreate(&fresh);
    Advance(1000);  // old_a and old_b are now 11000 seconds idle, fresh 1000

    std::string lookup = fresh;
    EXPECT_FALSE(table_.FindOrCreate(&lookup).created);
    EXPECT_EQ(table_.Count(), 1u);
}

TEST_F(SessionTest, AClientWithoutCookiesCannotGrowTheTableWithoutEndNorPushOutAnActiveSession) {
    std::string admin;
    table_.FindOrCreate(&admin);
    std::string first_flood;
    table_.FindOrCreate(&first_flood);
    for (size_t i = 0; i < kMaxSessions + 500; ++i) {
        std::string none;  // no cookie: a new session every time
        ASSERT_TRUE(table_.FindOrCreate(&none).session);
        if (i % 1000 == 0) {
            std::string again = admin;  // the administrator keeps browsing
            ASSERT_FALSE(table_.FindOrCreate(&again).created) << i;
        }
    }
    EXPECT_EQ(table_.Count(), kMaxSessions);
    std::string again = admin;
    EXPECT_FALSE(table_.FindOrCreate(&again).created);
    std::string oldest = first_flood;  // the least recently used made room
    EXPECT_TRUE(table_.FindOrCreate(&oldest).created);
}

TEST_F(SessionTest, AFloodWithoutCookiesDoesNotPushOutALogInThatIsNotUsedMeanwhile) {
    std::string admin;
    auto logged_in = table_.FindOrCreate(&admin).session;
    ASSERT_TRUE(table_.Renew(*logged_in, &admin));
    for (size_t i = 0; i < kMaxSessions + 10; ++i) {
        std::string none;
        ASSERT_TRUE(table_.FindOrCreate(&none).session);
    }
    EXPECT_EQ(table_.Count(), kMaxSessions);
    std::string again = admin;
    EXPECT_FALSE(table_.FindOrCreate(&again).created);
}

TEST_F(SessionTest, RenewAndEndChangeWhatTheIdentifiersFind) {
    std::string id;
    auto session = table_.FindOrCreate(&id).session;
    SetSessionValue(*session, "x", "1");
    std::string renewed;
    ASSERT_TRUE(RenewSession(*session, &renewed));
    EXPECT_NE(renewed, id);
    std::string lookup = renewed;
    EXPECT_EQ(table_.FindOrCreate(&lookup).session, session);
    lookup = id;
    EXPECT_NE(table_.FindOrCreate(&lookup).session, session);
    EndSession(*session);
    EXPECT_FALSE(GetSessionValue(*session, "x", nullptr));
    lookup = renewed;
    EXPECT_TRUE(table_.FindOrCreate(&lookup).created);
    // A session no table holds any more cannot be renewed.
    EXPECT_FALSE(RenewSession(*session, &renewed));
}

TEST_F(SessionTest, ASessionIsNotFoundOnceExpiredEvenAfterTheClockWasSetBack) {
    std::string a, b;
    table_.FindOrCreate(&a);
    Advance(5000);
    table_.FindOrCreate(&b);
    Advance(-3000);  // the clock set back: a is now used "after" b
    std::string a_again = a;
    EXPECT_FALSE(table_.FindOrCreate(&a_again).created);
    Advance(10801);  // a 10801 s idle, b only 7801
    std::string a_late = a;
    EXPECT_TRUE(table_.FindOrCreate(&a_late).created);
    std::string b_again = b;
    EXPECT_FALSE(table_.FindOrCreate(&b_again).created);
}

TEST_F(SessionTest, ExpireAndDiscardRemoveSessions) {
    std::string a, b;
    table_.FindOrCreate(&a);
    Advance(5000);
    table_.FindOrCreate(&b);
    Advance(6000);
    table_.Expire();
    EXPECT_EQ(table_.Count(), 1u);
    std::string b_again = b;
    EXPECT_FALSE(table_.FindOrCreate(&b_again).created);

    // A session a request still holds stays usable after the table let go.
    SessionLookup held = table_.FindOrCreate(&b_again);
    table_.DiscardAll();
    EXPECT_EQ(table_.Count(), 0u);
    SetSessionValue(*held.session, "login", "1");
    EXPECT_TRUE(GetSessionValue(*held.session, "login", nullptr));
}

TEST_F(SessionTest, VariablesAreLimitedTo100AndCut) {
    std::string id;
    Session& session = *table_.FindOrCreate(&id).session;

    std::string value;
    EXPECT_FALSE(GetSessionValue(session, "login", &value));
    SetSessionValue(session, "login", "1");
    EXPECT_TRUE(GetSessionValue(session, "login", nullptr));
    EXPECT_FALSE(GetSessionValue(session, "Login", nullptr));  // names compare with case

    for (int i = 1; i < 100; ++i) SetSessionValue(session, "v" + std::to_string(i), "x");
    SetSessionValue(session, "v100", "x");  // the 101st distinct name
    EXPECT_FALSE(GetSessionValue(session, "v100", nullptr));
    SetSessionValue(session, "login", "2");  // an existing name is still updated
    EXPECT_TRUE(GetSessionValue(session, "login", &value));
    EXPECT_EQ(value, "2");

    std::string id2;
    Session& other = *table_.FindOrCreate(&id2).session;
    SetSessionValue(other, "long", std::string(300, 'q'));
    EXPECT_TRUE(GetSessionValue(other, "long", &value));
    EXPECT_EQ(value, std::string(99, 'q'));
    std::string long_name(300, 'n');
    SetSessionValue(other, long_name, "1");
    EXPECT_TRUE(GetSessionValue(other, long_name.substr(0, 259), nullptr));
}

TEST_F(SessionTest, StationSlotsAreKeptAndCut) {
    std::string id;
    Session& session = *table_.FindOrCreate(&id).session;
    SetStationSlots(session, {"STATION7", "admin", std::string(400, 'p')});
    StationSlots slots = GetStationSlots(session);
    EXPECT_EQ(slots.name, "STATION7");
    EXPECT_EQ(slots.account, "admin");
    EXPECT_EQ(slots.password, std::string(259, 'p'));
}

TEST(SessionCookie, IsFoundAmongTheOtherCookies) {
    struct Case {
        std::vector<std::string> headers;
        std::string expected;
    } cases[] = {
        {{"Cookie: TovakSessionID=1230768000abcdefghijk"}, "1230768000abcdefghijk"},
        {{"Cookie: TovakSessionID=1230768000abcdefghijk; theme=dark"}, "1230768000abcdefghijk"},
        {{"Cookie: theme=dark; TovakSessionID=1230768000abcdefghijk"}, "1230768000abcdefghijk"},
        {{"cookie:a=1;TovakSessionID=X1 ;b=2"}, "X1"},
        {{"Cookie: theme=dark", "Cookie: TovakSessionID=Y2"}, "Y2"},
        {{"Cookie: tovaksessionid=lower"}, ""},           // cookie names compare with case
        {{"Cookie: XTovakSessionID=other"}, ""},
        {{"X-Cookie: TovakSessionID=spoof"}, ""},
        {{"Cookie: TovakSessionID="}, ""},
        {{"Cookie: TovakSessionID=" + std::string(1500, 'z')}, std::string(1023, 'z')},
        {{}, ""},
    };
    for (const Case& c : cases) {
        RequestLines request;
        request.lines.push_back("GET / HTTP/1.1");
        for (const std::string& h : c.headers) request.lines.push_back(h);
        EXPECT_EQ(SessionIdFromRequest(request), c.expected)
            << (c.headers.empty() ? "" : c.headers[0]);
    }
}

TEST(SessionCookie, RequestLineIsNotAHeader) {
    RequestLines request{{"Cookie: TovakSessionID=abc"}, {}};
    EXPECT_EQ(SessionIdFromRequest(request), "");
}

}  // namespace
}  // namespace tovak
