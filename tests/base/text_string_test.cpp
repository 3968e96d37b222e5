/*
 * Pins down how TextString copies, searches, edits, formats and converts text. Positions and
 * lengths are ints, with -1 for a failed search, and out-of-range arguments are clamped or find
 * nothing. Direct edits go through GetBuffer, then ReleaseBuffer, which sets the length again
 * before the string is used.
 */
#include "base/text_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tovak {
namespace {

TEST(TextStringTest, ChangingACopyLeavesTheOriginalUnchanged) {
    TextString original("station");
    TextString copy = original;
    copy += "-01";
    copy.MakeUpper();
    EXPECT_EQ(original, "station");
    EXPECT_EQ(copy, "STATION-01");

    TextString assigned;
    assigned = original;
    // This write bypasses the string's own operators, so GetBuffer itself must hand out characters
    // that original does not share.
    assigned.GetBuffer(20)[0] = 'S';
    assigned.ReleaseBuffer();
    EXPECT_EQ(original, "station");
    EXPECT_EQ(assigned, "Station");
}

TEST(TextStringTest, ConcatenatesInEveryOrder) {
    const TextString a("ab");
    EXPECT_EQ(a + TextString("cd"), "abcd");
    EXPECT_EQ(a + "cd", "abcd");
    EXPECT_EQ("cd" + a, "cdab");
    EXPECT_EQ(a + 'c', "abc");
    TextString s(a);
    s.Append("xyz", 2);
    EXPECT_EQ(s, "abxy");
}

TEST(TextStringTest, FindGivesTheIndexOrMinusOne) {
    const TextString s("\\\\SERVER\\share\\folder\\file.txt");
    struct Case {
        const char* sub;
        int start;
        int expected;
    };
    // The result counts from the beginning of the string, not from start: the first backslash at
    // or after 2 is at 8, behind the six letters of SERVER. A start past the end finds nothing,
    // and an empty sub matches at start itself.
    const Case cases[] = {
        {"\\", 0, 0},  {"\\", 2, 8},      {"share", 0, 9}, {"share", 10, -1},
        {"nope", 0, -1}, {"txt", 27, 27}, {"txt", 40, -1}, {"", 3, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s.Find(c.sub, c.start), c.expected) << c.sub << " from " << c.start;
    }
    EXPECT_EQ(s.Find('S'), 2);
    EXPECT_EQ(s.Find('\\', 9), 14);
    EXPECT_EQ(s.Find('q'), -1);
    EXPECT_EQ(s.Find('t', 100), -1);
    EXPECT_EQ(s.ReverseFind('\\'), 21);
    EXPECT_EQ(s.ReverseFind('#'), -1);
}

TEST(TextStringTest, ReplaceCountsEveryNonOverlappingOccurrence) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        int count;
        const char* expected;
    };
    // The search goes on behind the inserted text, so "aaa" with a -> aa ends after 3
    // replacements, and the "aa" made from "aaaa" is not replaced again. An empty from matches
    // nothing.
    const Case cases[] = {
        {"a+b+c", "+", " plus ", 2, "a plus b plus c"},
        {"aaaa", "aa", "a", 2, "aa"},
        {"aaa", "a", "aa", 3, "aaaaaa"},
        {"abc", "x", "y", 0, "abc"},
        {"abc", "", "y", 0, "abc"},
        {"<b>x</b>", "<b>", "", 1, "x</b>"},
    };
    for (const Case& c : cases) {
        TextString s(c.text);
        EXPECT_EQ(s.Replace(c.from, c.to), c.count) << c.text;
        EXPECT_EQ(s, c.expected) << c.text;
    }
    TextString path("a/b/c");
    EXPECT_EQ(path.Replace('/', '\\'), 2);
    EXPECT_EQ(path, "a\\b\\c");
}

TEST(TextStringTest, MidLeftRightAndDeleteClampToTheString) {
    const TextString s("0123456789");
    EXPECT_EQ(s.Mid(3), "3456789");
    EXPECT_EQ(s.Mid(3, 4), "3456");
    EXPECT_EQ(s.Mid(8, 10), "89");
    EXPECT_EQ(s.Mid(12), "");
    // A negative start becomes 0 without shortening the count, so three characters come back, not
    // one.
    EXPECT_EQ(s.Mid(-2, 3), "012");
    EXPECT_EQ(s.Left(3), "012");
    EXPECT_EQ(s.Left(30), "0123456789");
    EXPECT_EQ(s.Right(2), "89");
    EXPECT_EQ(s.Right(30), "0123456789");
    EXPECT_EQ(s.Right(-1), "");

    TextString d(s);
    // Delete returns the new length: 10 - 3 = 7 here. Below, a count of 100 at index 5 removes
    // just the last two, and an index past the end removes nothing.
    EXPECT_EQ(d.Delete(2, 3), 7);
    EXPECT_EQ(d, "0156789");
    EXPECT_EQ(d.Delete(5, 100), 5);
    EXPECT_EQ(d, "01567");
    EXPECT_EQ(d.Delete(9), 5);
}

TEST(TextStringTest, TrimsWhiteSpaceAndMapsCase) {
    TextString s(" \t value \r\n");
    EXPECT_EQ(TextString(s).TrimLeft(), "value \r\n");
    EXPECT_EQ(TextString(s).TrimRight(), " \t value");
    EXPECT_EQ(s.Trim(), "value");
    EXPECT_EQ(TextString("   ").Trim(), "");

    // Letters beyond ASCII map too; the text is in the system code page.
    TextString upper(u"\u00e4rger-Stra\u00dfe 7");
    upper.MakeUpper();
    // The sharp s has no single-character capital in the code page mapping, so it stays as it is.
    EXPECT_EQ(upper, TextString(u"\u00c4RGER-STRA\u00dfE 7"));
    TextString lower(u"\u00c4RGER 7");
    lower.MakeLower();
    EXPECT_EQ(lower, TextString(u"\u00e4rger 7"));
}

TEST(TextStringTest, FormatProducesTextOfAnyLength) {
    TextString s("old");
    s.Format("%s has %d files of %lld bytes (%.2f%%) %c", "SERVER", 42, 5000000000LL, 12.3456, 'x');
    EXPECT_EQ(s, "SERVER has 42 files of 5000000000 bytes (12.35%) x");

    const std::string long_name(5000, 'n');
    // Two brackets, 5000 letters, the dash and five zero-padded digits make 5008 characters.
    s.Format("[%s]-%05u", long_name.c_str(), 7u);
    EXPECT_EQ(s.GetLength(), 5008);
    EXPECT_EQ(s.str(), "[" + long_name + "]-00007");

    s.Format("%s", "");
    EXPECT_TRUE(s.IsEmpty());
}

TEST(TextStringTest, ReleaseBufferTakesTheLengthOrStopsAtTheFirstNul) {
    TextString s("abc");
    char* buffer = s.GetBuffer(10);
    EXPECT_EQ(std::strcmp(buffer, "abc"), 0);
    std::strcpy(buffer, "abcdefghi");
    s.ReleaseBuffer();
    EXPECT_EQ(s, "abcdefghi");

    // The pointer is fetched again after each ReleaseBuffer, and the NUL at index 2 cuts the nine
    // characters to "ab".
    buffer = s.GetBuffer(4);
    buffer[2] = '\0';
    s.ReleaseBuffer();
    EXPECT_EQ(s, "ab");

    buffer = s.GetBuffer(8);
    std::memcpy(buffer, "xy\0zw", 5);
    // The explicit length keeps the NUL inside the text; without it the string would end after
    // "xy".
    s.ReleaseBuffer(5);
    EXPECT_EQ(s.GetLength(), 5);
    EXPECT_EQ(s.str(), std::string("xy\0zw", 5));
}

TEST(TextStringTest, ConvertsWideTextToTheSystemCodePage) {
    EXPECT_EQ(TextString(u"Share 1"), "Share 1");
    TextString s;
    s = std::u16string(u"abc");
    EXPECT_EQ(s, "abc");
}

}  // namespace
}  // namespace tovak
