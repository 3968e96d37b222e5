#include "database/wild_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace tovak {
namespace {

// The matching rule written the direct way: one pattern and one text
// character at a time, a star trying every suffix. Exponential in the number
// of stars, so only for small cases; WildMatch must agree with it exactly.
bool RecursiveWildMatch(std::u16string_view p, std::u16string_view s) {
    if (p.empty() && s.empty()) return true;
    if (s.empty() && p[0] == u'*') return RecursiveWildMatch(p.substr(1), s);
    if (p.empty() || s.empty()) return false;
    if (s[0] == platform::ToLower(p[0]) || s[0] == platform::ToUpper(p[0]) || p[0] == u'?') {
        return RecursiveWildMatch(p.substr(1), s.substr(1));
    }
    if (p[0] == u'*') {
        if (p.size() == 1) return true;
        for (size_t k = 0; k <= s.size(); ++k) {
            if (RecursiveWildMatch(p.substr(1), s.substr(k))) return true;
        }
        return false;
    }
    return false;
}

// Every string over `alphabet` of length 0..max_length.
std::vector<std::u16string> AllStrings(std::u16string_view alphabet, size_t max_length) {
    std::vector<std::u16string> out{u""};
    size_t level_begin = 0;
    for (size_t length = 1; length <= max_length; ++length) {
        const size_t level_end = out.size();
        for (size_t i = level_begin; i < level_end; ++i) {
            for (char16_t c : alphabet) out.push_back(out[i] + c);
        }
        level_begin = level_end;
    }
    return out;
}

std::string Show(std::u16string_view text) { return platform::WideToUtf8(std::u16string(text)); }

TEST(WildMatchTest, AgreesWithTheRecursiveRuleOnEveryShortPatternAndText) {
    // Upper and lower case (ASCII and not), stars and question marks on both
    // sides: a text star meets the literal-first rule, a text "?" is only a
    // character.
    const auto patterns = AllStrings(u"aÉ*?", 5);
    const auto texts = AllStrings(u"aAé*?", 4);
    size_t matches = 0;
    for (const auto& p : patterns) {
        for (const auto& s : texts) {
            const bool expected = RecursiveWildMatch(p, s);
            ASSERT_EQ(WildMatch(p, s), expected) << "pattern " << Show(p) << " text " << Show(s);
            matches += expected;
        }
    }
    // Both answers occur in bulk, so agreement says something.
    EXPECT_GT(matches, 10000u);
    EXPECT_LT(matches, patterns.size() * texts.size() / 2);
}

TEST(WildMatchTest, AgreesWithTheRecursiveRuleOnRandomLongerCases) {
    std::mt19937 random(20240601);
    auto pick = [&random](std::u16string_view from) { return from[random() % from.size()]; };
    const std::u16string letters = u"abдé";
    size_t matches = 0;
    const size_t cases = 200000;
    for (size_t n = 0; n < cases; ++n) {
        // A small alphabet per case keeps both answers frequent: one to three
        // letters, in either case on both sides.
        std::u16string chosen;
        for (size_t k = 1 + random() % 3; k > 0; --k) {
            const char16_t c = pick(letters);
            chosen += c;
            chosen += platform::ToUpper(c);
        }
        const std::u16string pattern_alphabet = chosen + u"**?";
        const std::u16string text_alphabet = chosen + u"*?.";
        std::u16string p, s;
        for (size_t i = random() % 10; i > 0; --i) p += pick(pattern_alphabet);
        for (size_t i = random() % 15; i > 0; --i) s += pick(text_alphabet);
        const bool expected = RecursiveWildMatch(p, s);
        ASSERT_EQ(WildMatch(p, s), expected) << "pattern " << Show(p) << " text " << Show(s);
        matches += expected;
    }
    EXPECT_GT(matches, cases / 50);
    EXPECT_LT(matches, cases / 2);
}

TEST(WildMatchTest, DocumentedCases) {
    struct Case {
        std::u16string_view pattern, text;
        bool match;
    };
    const Case cases[] = {
        {u"", u"", true},
        {u"*", u"", true},
        {u"**", u"", true},
        {u"?", u"", false},
        {u"", u"a", false},
        {u"*abc*", u"xxABCxx", true},
        {u"*ABC*", u"abc", true},
        {u"a?c", u"abc", true},
        {u"a?c", u"ac", false},
        {u"*.mp3", u"song.MP3", true},
        {u"*.mp3", u"song.mp3.txt", false},
        {u"*дом*", u"МОЙ ДОМ", true},
        {u"*ÉTÉ*", u"été", true},
        // A text star met by a pattern star is that one character only.
        {u"*", u"*x", false},
        {u"*x", u"a*x", true},
        {u"**", u"*x", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WildMatch(c.pattern, c.text), c.match)
            << "pattern " << Show(c.pattern) << " text " << Show(c.text);
        EXPECT_EQ(RecursiveWildMatch(c.pattern, c.text), c.match) << Show(c.pattern);
    }
}

TEST(WildMatchTest, ManyStarsAgainstALongNameFinish) {
    // Thirty stars before a letter the text lacks: the recursive rule would
    // try about C(259, 30) splits; this must come back at once.
    std::u16string pattern;
    for (int i = 0; i < 30; ++i) pattern += u"*a";
    const std::u16string text(259, u'a');
    EXPECT_FALSE(WildMatch(pattern + u"*b", text));
    EXPECT_TRUE(WildMatch(pattern + u"*", text));
    EXPECT_TRUE(WildMatch(pattern, text));
    EXPECT_FALSE(WildMatch(pattern + u"?", std::u16string(30, u'a')));
    EXPECT_TRUE(WildMatch(pattern, std::u16string(30, u'A')));
}

}  // namespace
}  // namespace tovak
