// The prepared matcher of compiled words against the plain definitions:
// MatchName for single words, and for whole items the conversion of all
// three texts followed by the term and word rules.
#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <string>
#include <vector>

#include "database/records.h"
#include "database/search_query.h"
#include "platform/text.h"
#include "tests/database/reference_matcher.h"

namespace tovak {
namespace {

// Pieces that exercise every rule: both letter cases (also outside ASCII),
// the wildcards, the "*.*" ending, slashes, NOT marks and quotes.
const std::vector<std::u16string> kPatternPieces = {u"a", u"A", u"b", u"*", u"?", u".", u"*.*", u"\u00e9", u"\u00c9",
                                                    u"\u00df", u"\\", u"~", u" ", u"\"", u";"};
const std::vector<std::string> kTextPieces = {"a", "A", "b", "*", ".", "\xc3\xa9", "\xc3\x89", "\xc3\x9f", "x", "?"};

std::u16string RandomPattern(std::mt19937& random) {
    std::u16string out;
    for (size_t n = random() % 7; n > 0; --n) out += kPatternPieces[random() % kPatternPieces.size()];
    return out;
}

std::string RandomText(std::mt19937& random, size_t longest) {
    std::string out;
    for (size_t n = random() % (longest + 1); n > 0; --n) out += kTextPieces[random() % kTextPieces.size()];
    return out;
}

TEST(QueryMatcherTest, PreparedWordsMatchAsMatchNameDoes) {
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        QueryWord word(NormalizeQueryText(RandomPattern(random)));
        std::u16string text = platform::Utf8ToWide(RandomText(random, 8));
        ASSERT_EQ(word.MatchesName(text), MatchName(text, word.pattern))
            << "pattern " << platform::WideToUtf8(word.pattern) << " text " << platform::WideToUtf8(text);
    }
    // The cases that separate a substring search from the wildcard rule: a
    // star in the text is met by a pattern star as that very character;
    // only a word that is one star is every name (the filter ".*" lets a
    // name that begins with "*" through).
    for (auto [pattern, text, expected] : std::vector<std::tuple<std::u16string, std::u16string, bool>>{
             {u"*a*", u"*xa", false}, {u"*a*", u"*a", true}, {u"*", u"*x", true}, {u"*.*", u"*x", true}, {u"*", u"", true},
             {u"*x*", u"*x", true},
             {u"*abc*", u"xxABCxx", true}, {u"*\u00e9*", u"CAF\u00c9", true}, {u"*ab*.*", u"xab", true}}) {
        QueryWord word(pattern);
        EXPECT_EQ(word.MatchesName(text), expected) << platform::WideToUtf8(pattern) << " " << platform::WideToUtf8(text);
        EXPECT_EQ(MatchName(text, word.pattern), expected);
    }
}

TEST(QueryMatcherTest, NameBitsAnswerTheSameWhenTheNamesCharactersAreKnownBeforehand) {
    // And a name refused by its characters alone (NameMayPass) has no bit.
    // Letters whose case forms leave ASCII (Kelvin sign, dotless i, long s),
    // characters of one bit (a and !, b and "), digits and the wildcards.
    const std::vector<std::u16string> pieces = {u"a", u"A", u"!", u"k", u"K", u"\u212a", u"i", u"I", u"\u0131",
                                                u"\u017f", u"s", u"S", u"3", u"*", u"?", u".", u"\u00e9", u"\u00c9", u"~", u" ", u";"};
    const auto random_text = [&](std::mt19937& random, size_t longest) {
        std::u16string out;
        for (size_t n = random() % (longest + 1); n > 0; --n) {
            const std::u16string& piece = pieces[random() % pieces.size()];
            if (piece != u" " && piece != u";" && piece != u"~") out += piece;
        }
        return out;
    };
    std::mt19937 random(23);
    int refused = 0;
    for (int round = 0; round < 20000; ++round) {
        std::u16string mask;
        for (size_t n = 1 + random() % 8; n > 0; --n) mask += pieces[random() % pieces.size()];
        SearchQuery query;
        query.Compile(mask);
        const std::u16string name = random_text(random, 7);
        ASSERT_EQ(query.NameBits(name, TextCharacters(name), 0), query.NameBits(name))
            << "mask " << platform::WideToUtf8(mask) << " name " << platform::WideToUtf8(name);
        if (!query.NameMayPass(TextCharacters(name), 0)) {
            ++refused;
            ASSERT_EQ(query.NameBits(name), 0u) << "mask " << platform::WideToUtf8(mask) << " name "
                                                << platform::WideToUtf8(name);
        }
    }
    EXPECT_GT(refused, 1000);
    // A name without a required character fails at once, a NOT word passes.
    SearchQuery query;
    query.Compile(u".mp3; ~.mp3 x");
    EXPECT_EQ(query.NameBits(u"song.MP3", TextCharacters(u"song.MP3"), 0), query.NameBits(u"song.MP3"));
    EXPECT_EQ(query.NameBits(u"song.ogg", TextCharacters(u"song.ogg"), 0), query.NameBits(u"song.ogg"));
    EXPECT_EQ(query.NameBits(u"x.mp4", TextCharacters(u"x.mp4"), 0), 0b10u);
    EXPECT_TRUE(query.NameMayPass(TextCharacters(u"x.mp4"), 0));
    EXPECT_FALSE(query.NameMayPass(TextCharacters(u"song.ogg"), 0));
}

TEST(QueryMatcherTest, ItemsMatchAsTheirConvertedTextsDo) {
    std::mt19937 random(11);
    for (int round = 0; round < 5000; ++round) {
        SearchQuery query;
        std::u16string mask = RandomPattern(random) + u" " + RandomPattern(random) + u";" + RandomPattern(random);
        query.Compile(mask);
        for (int k = 0; k < 8; ++k) {
            FileItem item;
            SetText(item.station, random() % 4 == 0 ? "" : RandomText(random, 4));
            SetText(item.folder, random() % 4 == 0 ? "" : "\\" + RandomText(random, 4) + "\\" + RandomText(random, 3));
            SetText(item.name, random() % 4 == 0 ? "." : RandomText(random, 6));
            bool files = random() % 2 == 0;
            bool folders = random() % 2 == 0;
            ASSERT_EQ(Matches(query, item, files, folders, mask),
                      testing::ReferenceMatches(query, item, files, folders, mask))
                << "mask " << platform::WideToUtf8(mask) << " station " << TextOf(item.station) << " folder "
                << TextOf(item.folder) << " name " << TextOf(item.name);
        }
    }
}

}  // namespace
}  // namespace tovak
