#include "database/search_query.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "database/records.h"
#include "database/wild_match.h"
#include "platform/text.h"

namespace tovak {
namespace {

std::string Show(std::u16string_view text) { return platform::WideToUtf8(std::u16string(text)); }

TEST(SearchQueryTest, NormalizeTrimsCollapsesAndAddsStars) {
    const struct {
        std::u16string_view in, out;
    } cases[] = {
        {u"  Classic  Music ", u"*Classic Music*"},
        {u"**.mp3", u"*.mp3*"},
        {u"", u"*"},
        {u"   ", u"*"},
        {u"*", u"*"},
        {u"\t\r\n a\v\f", u"*a*"},
        {u"a***b", u"*a*b*"},
        {u"a\t\tb", u"*a\t\tb*"},  // only runs of spaces collapse
        {u"*x", u"*x*"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormalizeQueryText(c.in), c.out) << Show(c.in);
    }
}

TEST(SearchQueryTest, CompileSplitsSortsAndWritesBackTheQuery) {
    const struct {
        std::u16string_view mask;
        int result;
        std::u16string_view text;
    } cases[] = {
        {u"Classic Music", 0, u"*Classic**Music*;"},
        {u"Music  Classic", 0, u"*Classic**Music*;"},
        {u".mp3, .avi", 0, u"*.avi*;*.mp3*;"},
        {u"video ~.avi", 0, u"*video**~.avi*;"},
        {u"\"war  and peace\"", 0, u"*war and peace*;"},
        {u"screenshot?.jpg", 0, u"*screenshot?.jpg*;"},
        {u"~", 0, u"*~*;"},
        // Everything.
        {u"*.*", 1, u"*.*;"},
        {u".*", 1, u"*.*;"},
        {u"abc;*.*", 1, u"*.*;"},
        // Separators: "," is ";"; a trailing or doubled one is literal, a
        // leading one ignored, separators alone give no term.
        {u"abc;", 0, u"*abc;*;"},
        {u"abc,", 0, u"*abc;*;"},
        {u"a;;b", 0, u"*a;*;*b*;"},
        {u";abc", 0, u"*abc*;"},
        {u";;;", 0, u""},
        {u",", 0, u""},
        {u"", 0, u""},
        {u"abc; ", 0, u"*;*abc*;"},
        // Quotes keep separators and spaces inside their phrase.
        {u"\"x;y\" z", 0, u"*x;y**z*;"},
        {u"\"x,y\"", 0, u"*x;y*;"},
        {u"\"a b\";c", 0, u"*a b*;*c*;"},
        {u"a\"b c", 0, u"*ab**c*;"},  // an unpaired quote opens nothing
        // Sort: ASCII letters folded, equal texts in mask order.
        {u"b a B", 0, u"*a**b**B*;"},
        {u"B;a", 0, u"*a*;*B*;"},
        {u"A;[", 0, u"*[*;*A*;"},
    };
    for (const auto& c : cases) {
        SearchQuery query;
        EXPECT_EQ(query.Compile(c.mask), c.result) << Show(c.mask);
        EXPECT_EQ(query.Text(), c.text) << Show(c.mask);
    }
}

TEST(SearchQueryTest, CompileReplacesTheEarlierQueryAndCutsLongMasks) {
    SearchQuery query;
    query.Compile(u"first; second");
    query.Compile(u"third");
    EXPECT_EQ(query.Text(), u"*third*;");

    query.Compile(std::u16string(1100, u'x'));
    EXPECT_EQ(query.Text(), u"*" + std::u16string(1023, u'x') + u"*;");
}

TEST(SearchQueryTest, CleanPlaceWordRemovesTheMarkingSlashes) {
    const struct {
        std::u16string_view word, cleaned;
    } cases[] = {
        {u"*\\\\Station1\\\\*", u"*Station1*"},
        {u"*Station1\\\\*", u"*Station1*"},
        {u"*\\\\Station1*", u"*Station1*"},
        {u"*\\docs\\old\\*", u"*docs\\old*"},
        {u"*//st 1// *", u"*st 1*"},
        {u"*\\\\*", u"**"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CleanPlaceWord(c.word), c.cleaned) << Show(c.word);
    }
}

TEST(SearchQueryTest, MatchNameTakesATrailingStarDotStarForAnyName) {
    EXPECT_TRUE(MatchName(u"README", u"*.*"));
    EXPECT_TRUE(MatchName(u"xabcx", u"*abc*.*"));
    EXPECT_TRUE(MatchName(u"ABC.txt", u"*abc*.*"));
    EXPECT_FALSE(MatchName(u"ab.c", u"*abc*.*"));
    EXPECT_FALSE(WildMatch(u"*abc*.*", u"xabcx"));
}

struct MatchCase {
    const char* mask;  // UTF-8, as the page receives it
    const char* station;
    const char* folder;
    const char* name;
    bool files_wanted;
    bool folders_wanted;
    bool match;
};

void CheckMatches(const MatchCase& c) {
    SearchQuery query;
    FileItem item;
    const std::u16string mask = platform::Utf8ToWide(c.mask);
    query.Compile(mask);
    std::strncpy(item.station, c.station, sizeof item.station - 1);
    std::strncpy(item.folder, c.folder, sizeof item.folder - 1);
    std::strncpy(item.name, c.name, sizeof item.name - 1);
    EXPECT_EQ(Matches(query, item, c.files_wanted, c.folders_wanted, mask), c.match)
        << "mask [" << c.mask << "] item " << c.station << " | " << c.folder << " | " << c.name;
}

TEST(SearchQueryTest, NameWordsAreSubstringsUnlessWildcardsAnchorThem) {
    const MatchCase cases[] = {
        {"Classic Music", "ST", "\\m", "My CLASSIC music.mp3", true, true, true},
        {"music classic", "ST", "\\m", "Classic Music.mp3", true, true, true},
        {"classic jazz", "ST", "\\m", "Classic Music.mp3", true, true, false},
        {".mp3, .avi", "ST", "\\v", "a.AVI", true, true, true},
        {".mp3, .avi", "ST", "\\v", "a.mp3", true, true, true},
        {".mp3, .avi", "ST", "\\v", "a.wav", true, true, false},
        {"video ~.avi", "ST", "\\v", "video.mp4", true, true, true},
        {"video ~.avi", "ST", "\\v", "video.avi", true, true, false},
        {"\"war and peace\"", "ST", "\\b", "War and Peace.txt", true, true, true},
        {"\"war and peace\"", "ST", "\\b", "peace and war.txt", true, true, false},
        {"war peace", "ST", "\\b", "peace and war.txt", true, true, true},
        {"screenshot?.jpg", "ST", "\\p", "Screenshot1.JPG", true, true, true},
        {"screenshot?.jpg", "ST", "\\p", "screenshot.jpg", false, false, false},
        {"screenshot?.jpg", "ST", "\\p", "screenshot12.jpg", true, true, false},
        {"*.*", "ST", "\\p", "noext", true, true, true},
        {"abc*.*", "ST", "\\p", "xabcx", true, true, true},
        {"abc*.*", "ST", "\\p", "abc.txt", true, true, true},
        {"abc*.*", "ST", "\\p", "ab.c", true, true, false},
        {"*.mp3", "ST", "\\p", "a.mp3.part", true, true, true},  // a star is appended
        {"~", "ST", "\\p", "anything", true, true, false},
        {"abc;", "ST", "\\p", "abc.txt", true, true, false},
        {"abc;", "ST", "\\p", "abc;1.txt", true, true, true},
        {"abc; ", "ST", "\\p", "other.txt", true, true, true},
        {";;", "ST", "\\p", "other.txt", true, true, false},
        // Any letter case, not only ASCII.
        {"ДОМ", "ST", "\\p", "мой дом.txt", true, true, true},
        {"дом", "ST", "\\p", "МОЙ ДОМ.TXT", true, true, true},
        {"café", "ST", "\\p", "CAFÉ.JPG", true, true, true},
        {"ΣΟΦΙΑ", "ST", "\\p", "σοφια.doc", true, true, true},
        {"café", "ST", "\\p", "CAFE.JPG", true, true, false},
    };
    for (const auto& c : cases) CheckMatches(c);
}

TEST(SearchQueryTest, StationAndFolderWordsTestTheirOwnTexts) {
    const MatchCase cases[] = {
        {"\\\\Station1", "STATION1", "\\a", "x", true, true, true},
        {"//station1", "STATION1", "\\a", "x", true, true, true},
        {"\\\\station1", "OTHER", "\\a", "x", true, true, false},
        {"\\\\station1", "", "\\a", "x", true, true, true},   // no station: passes
        {"~\\\\station1", "", "\\a", "x", true, true, true},  // also negated
        {"~\\\\station1", "STATION1", "\\a", "x", true, true, false},
        {"~\\\\station1", "STATION2", "\\a", "x", true, true, true},
        {"\\rock", "ST", "\\Music\\Rock\\70s", "x", true, true, true},
        {"/rock/", "ST", "\\Music\\Rock\\70s", "x", true, true, true},
        {"\\music\\rock\\", "ST", "\\Music\\Rock\\70s", "x", true, true, true},
        {"\\rock", "ST", "\\Music\\Jazz", "rock.mp3", true, true, false},
        {"\\rock", "ST", "", "x", true, true, true},    // no folder: passes
        {"~\\rock", "ST", "", "x", true, true, true},   // also negated
        {"\\дом", "ST", "\\Мой ДОМ", "x", true, true, true},
        {".mp3 ~\\\\station1 ~\\rock", "STATION2", "\\music\\jazz", "a.mp3", true, true, true},
        {".mp3 ~\\\\station1 ~\\rock", "STATION2", "\\music\\rock", "a.mp3", true, true, false},
        {".mp3 ~\\\\station1 ~\\rock", "STATION1", "\\music\\jazz", "a.mp3", true, true, false},
        {".mp3 ~\\\\station1 ~\\rock", "STATION2", "\\music\\jazz", "a.wav", true, true, false},
    };
    for (const auto& c : cases) CheckMatches(c);
}

TEST(SearchQueryTest, FolderItemsAreNamedByTheirLastComponent) {
    const MatchCase cases[] = {
        {"music", "ST", "\\Users\\My Music", ".", false, true, true},
        {"music", "ST", "\\Users\\My Music", ".", true, false, false},
        {"users", "ST", "\\Users\\My Music", ".", false, true, false},
        {"\\users", "ST", "\\Users\\My Music", ".", false, true, true},
        {"\\music", "ST", "\\Users\\My Music", ".", false, true, false},
        {"mus", "ST", "Music", ".", false, true, true},  // no backslash: all name
        {"\\other", "ST", "Music", ".", false, true, true},  // and no folder
        {"music", "ST", "\\Users\\My Music", "music.txt", false, true, false},
        {"music", "ST", "\\Users\\My Music", "music.txt", true, false, true},
    };
    for (const auto& c : cases) CheckMatches(c);
}

TEST(SearchQueryTest, EmptyMaskTextMatchesEveryItemWhateverIsWanted) {
    SearchQuery query;
    FileItem item;
    query.Compile(u"nothing like it");
    std::strcpy(item.name, ".");
    std::strcpy(item.folder, "\\a\\b");
    EXPECT_TRUE(Matches(query, item, false, false, u""));
    std::strcpy(item.name, "file.txt");
    EXPECT_TRUE(Matches(query, item, false, false, u""));
    EXPECT_FALSE(Matches(query, item, true, true, u"nothing like it"));
    // A never compiled query with a mask text matches nothing.
    EXPECT_FALSE(Matches(SearchQuery(), item, true, true, u"x"));
}

TEST(SearchQueryTest, ManyStarsInAMaskDoNotStallTheMatch) {
    SearchQuery query;
    FileItem item;
    const std::u16string mask = u"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
    query.Compile(mask);
    std::memset(item.name, 'a', sizeof item.name - 1);
    std::strcpy(item.folder, "\\f");
    EXPECT_FALSE(Matches(query, item, true, true, mask));
    item.name[200] = 'B';
    EXPECT_TRUE(Matches(query, item, true, true, mask));
}

}  // namespace
}  // namespace tovak
