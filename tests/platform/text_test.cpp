#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextTest, Utf8AndWideRoundTrip) {
    const std::string utf8 = "Gr\xC3\xB6\xC3\x9F" "e \xCE\xA3 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
    const std::u16string wide = u"Gr\u00F6\u00DFe \u03A3 \u65E5\u672C \U0001F600";
    EXPECT_EQ(platform::Utf8ToWide(utf8), wide);
    EXPECT_EQ(platform::WideToUtf8(wide), utf8);
    EXPECT_EQ(platform::Utf8ToWide(""), u"");
    EXPECT_EQ(platform::WideToUtf8(u""), "");
    // Invalid bytes become the replacement character rather than vanishing.
    EXPECT_EQ(platform::Utf8ToWide("a\xFF" "b"), u"a\uFFFDb");
}

TEST(TextTest, SystemCodePageRoundTripsItsCharacters) {
    // ASCII and the Latin-1 letters exist in every Western system code page
    // and in UTF-8.
    const std::u16string wide = u"Tovak \u00C4\u00D6\u00DC\u00E9";
    const std::string system = platform::WideToSystem(wide);
    EXPECT_EQ(platform::SystemToWide(system), wide);
    const std::string utf8 = platform::WideToUtf8(wide);
    EXPECT_EQ(platform::Utf8ToSystem(utf8), system);
    EXPECT_EQ(platform::SystemToUtf8(system), utf8);
    EXPECT_EQ(platform::WideToSystem(u"plain ascii"), "plain ascii");
}

TEST(TextTest, CaseMappingCoversNonAsciiLetters) {
    struct Case {
        const char* mixed;
        const char* upper;
        const char* lower;
    } cases[] = {
        {"abc XYZ 09_-", "ABC XYZ 09_-", "abc xyz 09_-"},
        // German: the sharp s has no single upper-case letter and stays.
        {"\xC3\x84\xC3\xB6\xC3\x9C stra\xC3\x9F" "e", "\xC3\x84\xC3\x96\xC3\x9C STRA\xC3\x9F" "E",
         "\xC3\xA4\xC3\xB6\xC3\xBC stra\xC3\x9F" "e"},
        // Greek with an accented letter. (The final sigma is left out: Linux
        // upper-cases it to a sigma, wine keeps it.)
        {"\xCE\xA3\xCE\xAF\xCF\x83\xCF\x85\xCF\x86\xCE\xBF\xCE\xA3",
         "\xCE\xA3\xCE\x8A\xCE\xA3\xCE\xA5\xCE\xA6\xCE\x9F\xCE\xA3",
         "\xCF\x83\xCE\xAF\xCF\x83\xCF\x85\xCF\x86\xCE\xBF\xCF\x83"},
        // Cyrillic.
        {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90",
         "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::ToUpperUtf8(c.mixed), c.upper) << c.mixed;
        EXPECT_EQ(platform::ToLowerUtf8(c.mixed), c.lower) << c.mixed;
        EXPECT_EQ(platform::ToUpper(platform::Utf8ToWide(c.mixed)), platform::Utf8ToWide(c.upper));
        EXPECT_EQ(platform::ToLower(platform::Utf8ToWide(c.mixed)), platform::Utf8ToWide(c.lower));
    }
    EXPECT_EQ(platform::ToUpper(u'\u00E4'), u'\u00C4');
    EXPECT_EQ(platform::ToLower(u'\u03A3'), u'\u03C3');
    EXPECT_EQ(platform::ToUpper(u'7'), u'7');
    // Characters outside the basic plane pass unchanged.
    EXPECT_EQ(platform::ToUpperUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

}  // namespace
