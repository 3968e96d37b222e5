/*
 * Checks the functions that place text in a page's markup, attributes, script strings and links.
 * One list of hostile values runs through the markup and script tests, which look for characters
 * that could end the place and then undo the escaping to show that nothing was lost. Two small
 * decoders play the browser's part; for script inside an event attribute they run in the browser's
 * order, references before script escapes. URL encoding is compared with fixed results.
 */
#include "pages/page_escaping.h"

#include <gtest/gtest.h>

#include <string>

namespace tovak {
namespace {

// Values that try to leave their place in a page.
const char* const kHostile[] = {
    "\"><script>alert(1)</script>",
    "'><img src=x onerror=alert(1)>",
    "x' onmouseover='alert(1)",
    "');alert(1);//",
    "\\');alert(1);//",
    "</script><script>alert(1)</script>",
    "a\nb\r\nc\t\x01",
    "annual report & \"plans\" <2026>",
    "l\xE2\x80\xA8ine\xE2\x80\xA9",
    "M\xC3\x9CLLER-PC",
    "&lt;already escaped&gt; &amp; &#39;",
    "javascript:alert(1)",
};

// The browser's reading of the character references we write.
std::string UnescapeReferences(const std::string& text) {
    const struct {
        const char* reference;
        char c;
    } refs[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    // One pass, and what was replaced is not read again: "&amp;lt;" gives "&lt;" and not "<", as
    // in a browser.
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& r : refs) {
            const std::string ref = r.reference;
            if (text.compare(i, ref.size(), ref) == 0) {
                out.push_back(r.c);
                i += ref.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out.push_back(text[i++]);
    }
    return out;
}

// A JavaScript string literal's reading of our escapes (\\, \xNN, \uNNNN as UTF-8).
std::string UnescapeScript(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        const char kind = text[++i];
        if (kind == '\\') {
            out.push_back('\\');
        } else if (kind == 'x') {
            // Two hex digits follow: \x27 gives an apostrophe. The index stops on the last digit
            // and the loop steps past it.
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else if (kind == 'u') {
            const int code = std::stoi(text.substr(i + 1, 4), nullptr, 16);
            // Good for U+2000 to U+203F only, which covers the two line separators: 2028 has the
            // low six bits 28, so the last byte is A8 and the result E2 80 A8.
            out += "\xE2\x80";
            out.push_back(static_cast<char>(0x80 + (code & 0x3F)));
            i += 4;
        } else {
            ADD_FAILURE() << "unknown escape in " << text;
        }
    }
    return out;
}

TEST(PageEscapingTest, MarkupEscapersKeepHostileTextInsideItsPlace) {
    for (const char* value : kHostile) {
        for (const std::string& out : {HtmlText(value), AttributeValue(value)}) {
            EXPECT_EQ(out.find_first_of("<>\"'"), std::string::npos) << out;
            EXPECT_EQ(UnescapeReferences(out), value);
        }
    }
    // No way back is checked here: references already in the text stay as they are, so they cannot
    // be told from those the function wrote.
    for (const char* value : kHostile) {
        EXPECT_EQ(HtmlTextKeepingReferences(value).find_first_of("<>\"'"), std::string::npos);
    }
    EXPECT_EQ(HtmlTextKeepingReferences("&nbsp;&nbsp;OFFICE <b>"), "&nbsp;&nbsp;OFFICE &lt;b&gt;");
    // Blanks stay blanks in attributes: a refilled "annual report" is two words.
    EXPECT_EQ(AttributeValue("annual report"), "annual report");
    EXPECT_EQ(HtmlTextNoBreak("annual <b>"), "annual&nbsp;&lt;b&gt;");
}

TEST(PageEscapingTest, ScriptStringsCannotEndTheirLiteralOrTheScript) {
    for (const char* value : kHostile) {
        const std::string out = ScriptString(value);
        // A raw line break would end the literal, and "<" could begin a closing script tag.
        EXPECT_EQ(out.find_first_of("<>\"'&\n\r"), std::string::npos) << out;
        EXPECT_EQ(out.find("\xE2\x80\xA8"), std::string::npos);
        // Every backslash starts one of our escapes: none is left to escape a quote.
        EXPECT_EQ(UnescapeScript(out), value) << out;

        // Inside an event attribute the browser first reads the references,
        // then the script reads its escapes.
        const std::string in_attribute = ScriptStringInAttribute(value);
        // The ampersand is allowed here, unlike above, since the references themselves begin with
        // it.
        EXPECT_EQ(in_attribute.find_first_of("<>\"'"), std::string::npos);
        EXPECT_EQ(UnescapeScript(UnescapeReferences(in_attribute)), value);
    }
}

TEST(PageEscapingTest, UrlEncodingGivesWorkingPaths) {
    const struct {
        const char* path;
        const char* encoded;
    } cases[] = {
        {"annual report#1 100%?.doc", "annual%20report%231%20100%25%3F.doc"},
        {"\\\\STATION1\\docs\\M\xC3\xBCller", "\\\\STATION1\\docs\\M%C3%BCller"},
        {"a/b-c_d.e~f", "a/b-c_d.e~f"},
        {"\"><script>", "%22%3E%3Cscript%3E"},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlPathEncoded(c.path), c.encoded);
    // A component also encodes the slash, which the path form keeps as a separator.
    EXPECT_EQ(UrlComponentEncoded("a b/c&d=e"), "a%20b%2Fc%26d%3De");
}

}  // namespace
}  // namespace tovak
