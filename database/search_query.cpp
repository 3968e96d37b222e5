/*
 * Turns a typed mask into a compiled query and tests items against it. Compile splits the mask
 * into OR terms and each term into AND words, and the QueryWord constructor decides what a word
 * looks at: station, folder, name, size, modification time or extension. There are two ways to
 * evaluate a query: MatchesTexts answers for a whole item at once, while the functions ending in
 * Bits answer for one property, with a bit per term, so that their results can be combined with
 * AND. Summarize records which properties the words need, and the tests rely on that to skip work.
 */
#include "database/search_query.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include "database/records.h"
#include "database/wild_match.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace tovak {
namespace {

constexpr size_t kMaxMaskChars = 1023;
// ItemText cuts converted texts to this length.
constexpr size_t kMaxItemChars = 260;

bool IsWhiteSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

bool IsSlash(char16_t c) { return c == u'\\' || c == u'/'; }

// inside[i] is true when position i lies strictly between the 1st and 2nd
// double quote, the 3rd and 4th, and so on; an unpaired last quote opens
// nothing.
std::vector<bool> QuotedPositions(std::u16string_view text) {
    std::vector<bool> inside(text.size(), false);
    size_t open = std::u16string_view::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'"') continue;
        if (open == std::u16string_view::npos) {
            open = i;
        } else {
            // In a"b;c"d the quotes are at 1 and 5, so positions 2 to 4 are marked and the ";" at
            // 3 does not separate.
            for (size_t k = open + 1; k < i; ++k) inside[k] = true;
            open = std::u16string_view::npos;
        }
    }
    return inside;
}

// Splits `text` at `separator`, working from the right end. A piece that
// cannot stand on its own (it is empty, or its separator is quoted) is
// carried, with its separator, onto the next piece found to its left; what
// is carried when nothing is left of the first separator is dropped. For OR
// terms this keeps quoted ";" inside their phrase and turns a ";" before
// another or at the end into a literal one; for the words of a normalized
// term (no empty pieces) it is exactly a split at the unquoted spaces.
std::vector<std::u16string> SplitFromRight(std::u16string_view text, char16_t separator) {
    // Traced with ";": in "a;b;;" the two last separators have empty pieces and collect in `carry`
    // as ";;", then "b" takes them, giving "a" and "b;;". In "a;;b" the carried ";" goes to the
    // left, giving "a;" and "b".
    const std::vector<bool> quoted = QuotedPositions(text);
    std::vector<std::u16string> pieces;
    std::u16string carry;
    size_t end = text.size();
    for (size_t pos = text.size(); pos-- > 0;) {
        if (text[pos] != separator) continue;
        std::u16string_view piece = text.substr(pos + 1, end - pos - 1);
        if (!piece.empty() && !quoted[pos]) {
            pieces.emplace_back(piece);
            pieces.back() += carry;
            carry.clear();
        } else {
            // The separator goes in after the piece and so lands before it, which leaves `carry`
            // reading as it stood in the text.
            carry.insert(0, piece);
            carry.insert(carry.begin(), separator);
        }
        end = pos;
    }
    std::u16string_view rest = text.substr(0, end);
    // With nothing left of the first separator the carry has no piece to join and is dropped, so
    // ";;a" gives just "a".
    if (!rest.empty()) {
        pieces.emplace_back(rest);
        pieces.back() += carry;
    }
    std::reverse(pieces.begin(), pieces.end());
    return pieces;
}

QueryWord::Kind KindOf(std::u16string_view word) {
    // Tested before the single slash, which a doubled one would satisfy as well.
    if (word.find(u"\\\\") != std::u16string_view::npos ||
        word.find(u"//") != std::u16string_view::npos) {
        return QueryWord::Kind::kStation;
    }
    if (word.find_first_of(u"\\/") != std::u16string_view::npos) return QueryWord::Kind::kFolder;
    return QueryWord::Kind::kName;
}

// Folds A to Z alone, so the sort order and the filter prefixes do not depend on a locale.
char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

bool FoldedLess(std::u16string_view a, std::u16string_view b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](char16_t x, char16_t y) { return FoldAscii(x) < FoldAscii(y); });
}

// An item text as wide text (at most 260 characters), converted without
// allocating when it is plain ASCII.
class ItemText {
public:
    void Set(const char (&field)[kNameSize]) { Set(TextOf(field)); }
    // `text` may have at most 260 bytes, the size of `buffer_`, because the loop writes one unit
    // per byte without checking. The view points into this object, so it is valid until the next
    // Set and no longer than the object lives.
    void Set(std::string_view text) {
        size_t i = 0;
        for (; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            // One byte outside ASCII sends the whole text through the converter; what the buffer
            // holds by then is not used.
            if (c >= 0x80) break;
            buffer_[i] = c;
        }
        if (i == text.size()) {
            view_ = std::u16string_view(buffer_, i);
            return;
        }
        wide_ = platform::Utf8ToWide(std::string(text));
        if (wide_.size() > kMaxItemChars) wide_.resize(kMaxItemChars);
        view_ = wide_;
    }
    std::u16string_view View() const { return view_; }

private:
    char16_t buffer_[kNameSize];
    std::u16string wide_;
    std::u16string_view view_;
};


// These stand for an open end of a range, so the tests compare against both ends without special
// cases.
constexpr int64_t kNoLimitLow = std::numeric_limits<int64_t>::min();
constexpr int64_t kNoLimitHigh = std::numeric_limits<int64_t>::max();
constexpr int64_t kDayMs = 86400000;

// Folds `text` only, so `prefix` must already be in lower case. The same goes for the second
// argument of SameFolded.
bool StartsWithFolded(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (FoldAscii(text[i]) != prefix[i]) return false;
    }
    return true;
}

bool SameFolded(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && StartsWithFolded(a, b);
}

// "12", "1.5", then an optional unit b, kb, mb or gb: bytes; false when the
// text is anything else or the value does not fit.
bool ParseSize(std::u16string_view text, int64_t* bytes) {
    size_t i = 0;
    int64_t whole = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // Checked before the multiplication, leaving room for the digit to be added, so the sum
        // cannot overflow.
        if (whole > (kNoLimitHigh - 9) / 10) return false;
        whole = whole * 10 + (text[i] - u'0');
        digits = true;
    }
    int64_t fraction = 0;  // in millionths
    if (i < text.size() && text[i] == u'.') {
        ++i;
        // The first decimal counts 100000 millionths and the sixth 1; from the seventh on the
        // scale is 0, so further digits are accepted but add nothing.
        int64_t scale = 100000;
        for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
            fraction += (text[i] - u'0') * scale;
            scale /= 10;
            digits = true;
        }
    }
    // One digit on either side of the dot is enough: ".5mb" and "5." are sizes, "." is not.
    if (!digits) return false;
    const std::u16string_view unit = text.substr(i);
    int shift = 0;
    if (unit.empty() || SameFolded(unit, u"b")) shift = 0;
    else if (SameFolded(unit, u"kb")) shift = 10;
    else if (SameFolded(unit, u"mb")) shift = 20;
    else if (SameFolded(unit, u"gb")) shift = 30;
    else return false;
    const int64_t multiplier = int64_t{1} << shift;
    // The extra halving leaves room for the fraction added next. "1.5kb" gives 1 * 1024 + 500000 *
    // 1024 / 1000000 = 1536.
    if (whole > kNoLimitHigh / multiplier / 2) return false;
    *bytes = whole * multiplier + fraction * multiplier / 1000000;
    return true;
}

// Local calendar time (as milliseconds of a UTC clock that shows it) to the
// UTC milliseconds of that instant, for the current clock's zone.
int64_t UtcFromLocalMs(int64_t local_ms) {
    const platform::Clock& clock = platform::CurrentClock();
    // The zone's offset is looked up by UTC time, which is not known yet. The first lookup takes
    // the local time for UTC to get near the instant, the second uses the offset in force there,
    // which matters close to a clock change. With a steady offset of one hour, local 10:00 gives
    // 09:00 both times.
    const int64_t guess = local_ms - clock.LocalOffsetMs(local_ms);
    return local_ms - clock.LocalOffsetMs(guess);
}

int64_t FileTimeOfLocal(int64_t local_ms) { return platform::FileTimeFromUnixMs(UtcFromLocalMs(local_ms)); }

int64_t LocalMsOfDay(int year, int month, int day) {
    platform::CivilTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    return platform::MsFromCivil(t);
}

// "2024", "2024-03" or "2024-03-15": the local days [*begin, *end) it
// covers, as local milliseconds.
bool ParseCalendarPeriod(std::u16string_view text, int64_t* begin, int64_t* end) {
    int parts[3] = {0, 0, 0};
    // The year needs its four digits, while month and day may have one or two, as in "2024-3-5".
    const size_t widths[3] = {4, 2, 2};
    size_t count = 0;
    size_t i = 0;
    while (count < 3) {
        size_t n = 0;
        int value = 0;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && n < widths[count]) {
            value = value * 10 + (text[i] - u'0');
            ++i;
            ++n;
        }
        // A missing number also fails here, so "2024-" is refused.
        if (n != widths[count] && !(count > 0 && n == 1)) return false;
        parts[count++] = value;
        if (i == text.size()) break;
        if (text[i] != u'-') return false;
        ++i;
    }
    if (i != text.size()) return false;
    const int year = parts[0];
    if (year < 1601 || year > 9999) return false;
    if (count == 1) {
        *begin = LocalMsOfDay(year, 1, 1);
        *end = LocalMsOfDay(year + 1, 1, 1);
        return true;
    }
    const int month = parts[1];
    if (month < 1 || month > 12) return false;
    // The end of a period is the start of the next, so December runs to January 1 of the following
    // year.
    const int next_year = month == 12 ? year + 1 : year;
    const int next_month = month == 12 ? 1 : month + 1;
    if (count == 2) {
        *begin = LocalMsOfDay(year, month, 1);
        *end = LocalMsOfDay(next_year, next_month, 1);
        return true;
    }
    const int day = parts[2];
    // The length of the month is taken from the calendar itself, leap years included: February
    // 2024 gives 29. Local milliseconds have no clock changes, so the division is exact.
    const int64_t month_days = (LocalMsOfDay(next_year, next_month, 1) - LocalMsOfDay(year, month, 1)) / kDayMs;
    if (day < 1 || day > month_days) return false;
    *begin = LocalMsOfDay(year, month, day);
    *end = *begin + kDayMs;
    return true;
}

std::u16string LowerAscii(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) c = FoldAscii(c);
    return out;
}

// The extension of a file name: the text after its last dot, or nothing.
std::u16string_view ExtensionOf(std::u16string_view name) {
    // "a.tar.gz" gives "gz"; "README" and "x." both give an empty extension.
    const size_t dot = name.rfind(u'.');
    return dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
}

// The text of a word without the stars the compiler put around it.
std::u16string_view Unstarred(std::u16string_view text) {
    while (!text.empty() && text.front() == u'*') text.remove_prefix(1);
    while (!text.empty() && text.back() == u'*') text.remove_suffix(1);
    return text;
}

}  // namespace

// The range is inclusive at both ends, and `low` and `high` are left alone when the text is
// refused.
bool ParseSizeRange(std::u16string_view value, int64_t* low, int64_t* high) {
    int64_t a = 0;
    if (!value.empty() && (value[0] == u'>' || value[0] == u'<')) {
        if (!ParseSize(value.substr(1), &a)) return false;
        // Sizes are whole bytes, so a strict comparison moves the bound by one: ">1kb" starts at
        // 1025 and "<1kb" ends at 1023. The largest value stays as it is, because adding one would
        // overflow.
        if (value[0] == u'>') {
            *low = a == kNoLimitHigh ? a : a + 1;
            *high = kNoLimitHigh;
        } else {
            *low = kNoLimitLow;
            *high = a - 1;
        }
        return true;
    }
    // ParseSize accepts no sign, so a dash can only separate two sizes: "1kb-2kb" is 1024 to 2048.
    // A reversed pair is refused.
    const size_t dash = value.find(u'-');
    if (dash != std::u16string_view::npos) {
        int64_t b = 0;
        if (!ParseSize(value.substr(0, dash), &a) || !ParseSize(value.substr(dash + 1), &b) || b < a) return false;
        *low = a;
        *high = b;
        return true;
    }
    // A single size means exactly that number of bytes: "1kb" finds 1024 and not 1025.
    if (!ParseSize(value, &a)) return false;
    *low = *high = a;
    return true;
}

// The period is worked out in local time as [begin, end) and converted at the end to inclusive
// FILETIME bounds, hence the "- 1" on the upper one. Adding days before the conversion keeps a day
// with a clock change whole, though it has 23 or 25 real hours. `low` and `high` are left alone
// when the text is refused.
bool ParseModifiedRange(std::u16string_view value, int64_t now_ms, int64_t* low, int64_t* high,
                        bool* relative) {
    *relative = false;
    const platform::Clock& clock = platform::CurrentClock();
    // "Today" is the local date, so the zone's offset is added before the date is taken.
    const platform::CivilTime today = platform::CivilFromMs(now_ms + clock.LocalOffsetMs(now_ms));
    int64_t begin = 0;
    int64_t end = 0;
    if (SameFolded(value, u"today")) {
        begin = LocalMsOfDay(today.year, today.month, today.day);
        end = begin + kDayMs;
    } else if (SameFolded(value, u"thisweek")) {
        // Sunday is day 0 and gives 6, Monday gives 0 and Wednesday 2.
        const int back = (today.day_of_week + 6) % 7;  // days since Monday
        begin = LocalMsOfDay(today.year, today.month, today.day) - back * kDayMs;
        end = begin + 7 * kDayMs;
    } else if (SameFolded(value, u"thismonth")) {
        begin = LocalMsOfDay(today.year, today.month, 1);
        end = today.month == 12 ? LocalMsOfDay(today.year + 1, 1, 1) : LocalMsOfDay(today.year, today.month + 1, 1);
    } else if (SameFolded(value, u"thisyear")) {
        begin = LocalMsOfDay(today.year, 1, 1);
        end = LocalMsOfDay(today.year + 1, 1, 1);
    } else {
        // "After" starts where the period ends and "before" stops where it begins: ">2024" starts
        // with 2025 and "<2024" ends with 2023, so the named period itself is in neither.
        const bool after = !value.empty() && value[0] == u'>';
        const bool before = !value.empty() && value[0] == u'<';
        if (!ParseCalendarPeriod(after || before ? value.substr(1) : value, &begin, &end)) return false;
        if (after) {
            *low = FileTimeOfLocal(end);
            *high = kNoLimitHigh;
        } else if (before) {
            *low = kNoLimitLow;
            *high = FileTimeOfLocal(begin) - 1;
        } else {
            *low = FileTimeOfLocal(begin);
            *high = FileTimeOfLocal(end) - 1;
        }
        // Returns with `relative` false: a calendar period means the same on any day, unlike the
        // words above.
        return true;
    }
    *relative = true;
    *low = FileTimeOfLocal(begin);
    *high = FileTimeOfLocal(end) - 1;
    return true;
}

// Gives texts one common form: trimmed, runs of stars or spaces reduced to one, and a star at both
// ends. "  a   b " becomes "*a b*". The constructor of QueryWord counts on the leading star when
// it looks for "~" in second place.
std::u16string NormalizeQueryText(std::u16string_view text) {
    size_t end = text.size();
    while (end > 0 && IsWhiteSpace(text[end - 1])) --end;
    size_t begin = 0;
    while (begin < end && IsWhiteSpace(text[begin])) ++begin;

    std::u16string out;
    out.reserve(end - begin + 2);
    for (size_t i = begin; i < end; ++i) {
        const char16_t c = text[i];
        if ((c == u'*' || c == u' ') && !out.empty() && out.back() == c) continue;
        out.push_back(c);
    }
    // The end is done first, so an empty text becomes a single star, which then serves as the
    // front star too.
    if (out.empty() || out.back() != u'*') out.push_back(u'*');
    if (out.front() != u'*') out.insert(out.begin(), u'*');
    return out;
}

// Removes slashes and white space from both ends while keeping the stars there; slashes inside
// stay. The word *\\srv\* becomes *srv*, and *\a\b* becomes *a\b*.
std::u16string CleanPlaceWord(std::u16string_view word) {
    // From the end: skip white space and slashes, count the stars, and cut
    // after the first other character.
    size_t stars = 0;
    size_t end = word.size();
    while (end > 0) {
        const char16_t c = word[end - 1];
        if (c == u'*') {
            ++stars;
        } else if (!IsWhiteSpace(c) && !IsSlash(c)) {
            break;
        }
        --end;
    }
    // From the start: drop white space and slashes up to the first character
    // that is none of them nor a star; stars there stay.
    std::u16string out;
    size_t i = 0;
    for (; i < end; ++i) {
        const char16_t c = word[i];
        if (c != u'*' && !IsWhiteSpace(c) && !IsSlash(c)) break;
        if (c == u'*') out.push_back(c);
    }
    out.append(word.substr(i, end - i));
    // Stars at the end were counted rather than copied, since slashes may stand between them. For
    // a word of stars and slashes alone the first loop has taken everything and the result is just
    // these stars.
    out.append(stars, u'*');
    return out;
}

// A 64-bit summary of the characters in a text, used to rule out a match without looking at the
// text. Different characters can share a bit: "A" and "a" both set bit 33 (97 % 64), and so does
// "!". A missing bit therefore proves that a character is absent, while a set bit proves nothing.
uint64_t TextCharacters(std::u16string_view text) {
    uint64_t bits = 0;
    for (const char16_t c : text) {
        const unsigned code = c >= u'A' && c <= u'Z' ? c + 32u : c;
        bits |= uint64_t{1} << (code % 64);
    }
    return bits;
}

bool MatchName(std::u16string_view text, std::u16string_view pattern) {
    constexpr std::u16string_view kAnyName = u"*.*";
    std::u16string shortened(pattern);
    // A trailing "*.*" counts as one star, so that names without a dot are found too: "*report*.*"
    // is tested as "*report*".
    if (pattern.size() >= kAnyName.size() && pattern.substr(pattern.size() - kAnyName.size()) == kAnyName) {
        shortened.resize(pattern.size() - kAnyName.size());
        shortened.push_back(u'*');
    }
    // One star (the mask "*", "*.*" or ".*") is every name. WildMatch alone
    // would refuse a name that begins with "*": its star meets the text's
    // star only as that very character.
    if (shortened == u"*") return true;
    return WildMatch(shortened, text);
}

// Expects a text from NormalizeQueryText. The order of the checks matters: the negation comes off
// first, so that it works with filters as well as patterns, and the filter prefixes come before
// KindOf, which would otherwise judge a value by its slashes.
QueryWord::QueryWord(std::u16string word_text) : text(std::move(word_text)) {
    // A NOT word is "*~rest"; its test is that of "*rest".
    std::u16string inner;
    std::u16string_view tested = text;
    if (text.size() >= 2 && text[1] == u'~') {
        negated = true;
        inner = u"*";
        inner.append(text, 2);
        // `tested` now looks into `inner`, which therefore has to live to the end of the
        // constructor. "*~tmp*" is tested as "*tmp*".
        tested = inner;
    }
    // A filter word: its prefix decides, whatever else the value holds.
    const std::u16string_view filter = Unstarred(tested);
    if (StartsWithFolded(filter, kSizeFilter)) {
        kind = Kind::kSize;
        // A bad value does not fail the compilation; the word stays in its term, and
        // MalformedWords can report it.
        malformed = !ParseSizeRange(filter.substr(kSizeFilter.size()), &low, &high);
        return;
    }
    if (StartsWithFolded(filter, kModifiedFilter)) {
        kind = Kind::kModified;
        bool relative = false;
        // The clock is read now, so the bounds of a relative period are fixed from here on;
        // `depends_on_today` tells that they go out of date.
        malformed = !ParseModifiedRange(filter.substr(kModifiedFilter.size()), platform::CurrentClock().NowMs(),
                                        &low, &high, &relative);
        depends_on_today = relative;
        return;
    }
    if (StartsWithFolded(filter, kExtensionFilter)) {
        kind = Kind::kExtension;
        std::u16string_view list = filter.substr(kExtensionFilter.size());
        // "<=" lets an empty list, or one ending in "|", yield an empty piece, which marks the
        // word malformed. "JPG|.png" gives "jpg" and "png".
        for (size_t start = 0; start <= list.size();) {
            size_t bar = list.find(u'|', start);
            if (bar == std::u16string_view::npos) bar = list.size();
            std::u16string_view one = list.substr(start, bar - start);
            if (!one.empty() && one.front() == u'.') one.remove_prefix(1);
            if (one.empty()) malformed = true;
            extensions.push_back(LowerAscii(one));
            start = bar + 1;
        }
        return;
    }
    kind = KindOf(tested);
    pattern = kind == Kind::kName ? std::u16string(tested) : CleanPlaceWord(tested);

    // MatchName's "*.*" rule, once.
    constexpr std::u16string_view kAnyName = u"*.*";
    wild_ = pattern;
    if (wild_.size() >= kAnyName.size() && std::u16string_view(wild_).substr(wild_.size() - kAnyName.size()) == kAnyName) {
        wild_.resize(wild_.size() - kAnyName.size());
        wild_.push_back(u'*');
    }
    // Both cases of each pattern character are worked out once, so that the test of a name
    // compares characters without converting any.
    lower_.resize(wild_.size());
    upper_.resize(wild_.size());
    for (size_t i = 0; i < wild_.size(); ++i) {
        lower_[i] = platform::ToLower(wild_[i]);
        upper_[i] = platform::ToUpper(wild_[i]);
    }
    for (size_t i = 0; i < wild_.size(); ++i) {
        if (wild_[i] == u'*' || wild_[i] == u'?') continue;
        const uint64_t lower_bit = TextCharacters(std::u16string_view(&lower_[i], 1));
        // A bit may be required only if both forms of the character set it; otherwise a name with
        // the other form would be ruled out wrongly. Characters with a form outside ASCII are
        // therefore left out and decided by the full comparison. "*ab?*" requires the bits of "a"
        // and "b".
        if (lower_[i] < 0x80 && upper_[i] < 0x80 &&
            lower_bit == TextCharacters(std::u16string_view(&upper_[i], 1))) {
            required_characters |= lower_bit;
        }
    }
    // Marks patterns with nothing but plain characters between their outer stars: "*abc*"
    // qualifies and "*a?c*" does not. "*" and "**" qualify with an empty literal.
    literal_ = !wild_.empty() && wild_.front() == u'*' && wild_.back() == u'*' &&
               (wild_.size() < 3 || std::u16string_view(wild_).substr(1, wild_.size() - 2).find_first_of(u"*?") ==
                                        std::u16string_view::npos);
}

// Gives the result before negation, which the callers apply by comparing with `negated`. A
// malformed word therefore fails for each item in its plain form and passes in its NOT form.
bool QueryWord::FilterHolds(const ItemFacts& facts, std::u16string_view name) const {
    if (malformed) return false;
    switch (kind) {
        case Kind::kSize:
            // A folder fails size words whatever the size stored for it.
            return !facts.folder && facts.size >= low && facts.size <= high;
        case Kind::kModified:
            return facts.modified >= low && facts.modified <= high;
        case Kind::kExtension: {
            if (facts.folder) return false;
            const std::u16string_view extension = ExtensionOf(name);
            for (const std::u16string& wanted : extensions) {
                if (WildMatch(wanted, extension)) return true;
            }
            return false;
        }
        default:
            return false;
    }
}

bool QueryWord::MatchesName(std::u16string_view text) const {
    // One star is every name, as in MatchName.
    if (wild_.size() == 1 && wild_[0] == u'*') return true;
    // "*literal*" is a search for the literal, as long as the text holds no
    // "*" (a pattern star meets a text star only as that very character).
    if (literal_ && text.find(u'*') == std::u16string_view::npos) {
        // The literal lies between the outer stars: "*abc*" has 5 characters, so n is 3 and the
        // comparison starts at index 1. A pattern of two stars leaves n = 0, which is found in any
        // text.
        const size_t n = wild_.size() < 2 ? 0 : wild_.size() - 2;
        if (n == 0) return true;
        if (text.size() < n) return false;
        const char16_t* lower = lower_.data() + 1;
        const char16_t* upper = upper_.data() + 1;
        for (size_t i = 0; i + n <= text.size(); ++i) {
            size_t k = 0;
            while (k < n && (text[i + k] == lower[k] || text[i + k] == upper[k])) ++k;
            if (k == n) return true;
        }
        return false;
    }
    return WildMatchCased(wild_, lower_, upper_, text);
}

// Returns 1 when the mask asks for everything and 0 otherwise. For the mask foo "a b";bar the
// terms are *foo "a b"* and *bar*; the first splits at its unquoted space and ends up with the
// words *a b* and *foo*.
int SearchQuery::Compile(std::u16string_view mask) {
    terms_.clear();
    std::u16string text(mask.substr(0, std::min(mask.size(), kMaxMaskChars)));
    // Done before the split, so that a comma separates terms just as a semicolon does.
    std::replace(text.begin(), text.end(), u',', u';');

    for (const std::u16string& piece : SplitFromRight(text, u';')) {
        try {
            QueryTerm term;
            term.text = NormalizeQueryText(piece);
            // Terms are alternatives, so one that accepts everything makes the others pointless,
            // and those already compiled are thrown away. A lone "." is normalized to this text
            // too.
            if (term.text == u"*.*") {
                // Everything: the one term "*.*" with the one word "*.*".
                terms_.clear();
                terms_.push_back(QueryTerm{term.text, {QueryWord(term.text)}});
                Summarize();
                return 1;
            }
            for (std::u16string& word : SplitFromRight(term.text, u' ')) {
                try {
                    // The quotes have done their work in the split and would otherwise have to
                    // occur in the name. Normalizing again gives each word its own outer stars.
                    std::erase(word, u'"');
                    term.words.emplace_back(NormalizeQueryText(word));
                } catch (const std::bad_alloc&) {
                    // The word is dropped.
                }
            }
            terms_.push_back(std::move(term));
        } catch (const std::bad_alloc&) {
            // The term is dropped.
        }
    }

    // Any "*.*" term was handled above; now the order: terms by text, words
    // by text, ASCII letters folded. Equal texts keep their mask order.
    for (QueryTerm& term : terms_) {
        std::stable_sort(term.words.begin(), term.words.end(),
                         [](const QueryWord& a, const QueryWord& b) {
                             return FoldedLess(a.text, b.text);
                         });
    }
    std::stable_sort(terms_.begin(), terms_.end(), [](const QueryTerm& a, const QueryTerm& b) {
        return FoldedLess(a.text, b.text);
    });
    Summarize();
    return 0;
}

// Has to run after each change to the terms: with a flag wrongly false, StationBits and its
// siblings would pass terms without testing them, and MatchesItemTexts would leave a text
// unconverted.
void SearchQuery::Summarize() {
    needs_station_ = needs_folder_ = needs_name_ = needs_record_ = depends_on_today_ = false;
    for (const QueryTerm& term : terms_) {
        for (const QueryWord& word : term.words) {
            needs_station_ = needs_station_ || word.kind == QueryWord::Kind::kStation;
            needs_folder_ = needs_folder_ || word.kind == QueryWord::Kind::kFolder;
            needs_name_ = needs_name_ || word.kind == QueryWord::Kind::kName ||
                          word.kind == QueryWord::Kind::kExtension;
            needs_record_ = needs_record_ || word.kind == QueryWord::Kind::kSize ||
                            word.kind == QueryWord::Kind::kModified;
            depends_on_today_ = depends_on_today_ || word.depends_on_today;
        }
    }
}

// Terms are alternatives, so a condition for the whole query has to be added to each of them. A
// query without terms stays without. The word goes in behind equal ones, which keeps the words
// sorted as Compile left them.
void SearchQuery::AddWordToEveryTerm(std::u16string_view word) {
    const std::u16string normalized = NormalizeQueryText(word);
    for (QueryTerm& term : terms_) {
        const QueryWord added(normalized);
        const auto at = std::upper_bound(term.words.begin(), term.words.end(), added,
                                         [](const QueryWord& a, const QueryWord& b) {
                                             return FoldedLess(a.text, b.text);
                                         });
        term.words.insert(at, added);
        term.text += u" " + normalized;
    }
    Summarize();
}

std::vector<std::u16string> SearchQuery::MalformedWords() const {
    std::vector<std::u16string> words;
    for (const QueryTerm& term : terms_) {
        for (const QueryWord& word : term.words) {
            if (!word.malformed) continue;
            // Given without the outer stars, and once even if several terms hold the word. A NOT
            // word keeps its "~".
            const std::u16string typed(Unstarred(word.text));
            if (std::find(words.begin(), words.end(), typed) == words.end()) words.push_back(typed);
        }
    }
    return words;
}

// Words are joined without a separator and each term ends in ";". The mask "b a;c" gives
// "*a**b*;*c*;", with the words in sorted order.
std::u16string SearchQuery::Text() const {
    std::u16string out;
    for (const QueryTerm& term : terms_) {
        for (const QueryWord& word : term.words) out += word.text;
        if (!term.words.empty()) out += u';';
    }
    return out;
}

namespace {

// Whether `word` passes for the text of its kind (a station or folder word
// passes for an empty text).
bool WordPasses(const QueryWord& word, std::u16string_view text, uint64_t characters = ~uint64_t{0}) {
    // The empty text is decided before negation, so a NOT word for a station or folder passes for
    // it as well.
    if (word.kind != QueryWord::Kind::kName && text.empty()) return true;
    // `characters` summarizes the text; its default has all bits set, so nothing is ruled out. If
    // a required bit is missing, the comparison is skipped, and a NOT word passes at once.
    const bool possible = (characters & word.required_characters) == word.required_characters;
    return (possible && word.MatchesName(text)) != word.negated;
}

}  // namespace

bool SearchQuery::MatchesTexts(std::u16string_view station, std::u16string_view folder,
                               std::u16string_view name, const ItemFacts* facts) const {
    auto passes = [&](const QueryWord& word) {
        switch (word.kind) {
            case QueryWord::Kind::kStation:
                return WordPasses(word, station);
            case QueryWord::Kind::kFolder:
                return WordPasses(word, folder);
            case QueryWord::Kind::kName:
                return WordPasses(word, name);
            default:
                // Without facts a filter word counts as not holding: it fails in its plain form
                // and passes in its NOT form.
                return (facts != nullptr && word.FilterHolds(*facts, name)) != word.negated;
        }
    };
    // One term whose words all pass is enough. With no terms nothing matches.
    for (const QueryTerm& term : terms_) {
        if (std::all_of(term.words.begin(), term.words.end(), passes)) return true;
    }
    return false;
}

uint64_t SearchQuery::AllTermBits(size_t first_term) const {
    // A query of 70 terms takes two rounds: first_term 0 gives 64 bits, first_term 64 the
    // remaining 6.
    const size_t n = first_term >= terms_.size() ? 0 : std::min(terms_.size() - first_term, kBitTerms);
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for a full word. Three
    // terms give binary 111.
    return n == kBitTerms ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

namespace {

// The name of a folder's own item: name words and extension words (which
// fail for it) are tested.
constexpr QueryWord::Kind kFolderItemName = static_cast<QueryWord::Kind>(-1);

// Of the terms [first_term, first_term + 64), those whose words of `kind` all
// pass for `text`.
uint64_t KindBits(const std::vector<QueryTerm>& terms, size_t first_term, QueryWord::Kind kind,
                  std::u16string_view text, uint64_t characters = ~uint64_t{0}) {
    // A term without a word of this kind keeps its bit, as it has no objection to this text.
    // ANDing the results for station, folder, name and record therefore leaves the terms that
    // match the item. With the terms "a" and "b", the name "b.txt" gives binary 10.
    uint64_t bits = 0;
    for (size_t t = first_term; t < terms.size() && t - first_term < SearchQuery::kBitTerms; ++t) {
        bool all = true;
        for (const QueryWord& word : terms[t].words) {
            if (word.kind == kind && !WordPasses(word, text, characters)) {
                all = false;
                break;
            }
            // An extension word looks at the name of a file (kName) and
            // fails for the item of a folder (kFolderItemName).
            if (word.kind == QueryWord::Kind::kExtension &&
                (kind == QueryWord::Kind::kName || kind == kFolderItemName)) {
                // An extension word looks at the folder flag alone, so size and time can be zero.
                const ItemFacts facts{kind == kFolderItemName, 0, 0};
                if (word.FilterHolds(facts, text) == word.negated) {
                    all = false;
                    break;
                }
            }
            if (kind == kFolderItemName && word.kind == QueryWord::Kind::kName &&
                !WordPasses(word, text, characters)) {
                all = false;
                break;
            }
        }
        if (all) bits |= uint64_t{1} << (t - first_term);
    }
    return bits;
}

}  // namespace

uint64_t SearchQuery::StationBits(std::string_view station, size_t first_term) const {
    // The early return also saves the conversion of the text.
    if (!needs_station_) return AllTermBits(first_term);
    ItemText text;
    text.Set(station);
    return KindBits(terms_, first_term, QueryWord::Kind::kStation, text.View());
}

uint64_t SearchQuery::FolderBits(std::u16string_view folder, size_t first_term) const {
    if (!needs_folder_) return AllTermBits(first_term);
    return KindBits(terms_, first_term, QueryWord::Kind::kFolder, folder);
}

uint64_t SearchQuery::NameBits(std::u16string_view name, size_t first_term) const {
    if (!needs_name_) return AllTermBits(first_term);
    return KindBits(terms_, first_term, QueryWord::Kind::kName, name);
}

// `characters` must contain at least the bits of TextCharacters(name); with one missing, a name
// that matches could be turned down.
uint64_t SearchQuery::NameBits(std::u16string_view name, uint64_t characters, size_t first_term) const {
    if (!needs_name_) return AllTermBits(first_term);
    return KindBits(terms_, first_term, QueryWord::Kind::kName, name, characters);
}

// False means that none of these terms can match a name whose characters are within `characters`,
// so a summary of several names can be tested at once. True is no promise, because bits are shared
// and extension words are not looked at here.
bool SearchQuery::NameMayPass(uint64_t characters, size_t first_term) const {
    if (!needs_name_) return true;
    for (size_t t = first_term; t < terms_.size() && t - first_term < kBitTerms; ++t) {
        bool possible = true;
        for (const QueryWord& word : terms_[t].words) {
            // NOT words are passed over: a missing character makes them pass rather than fail.
            if (word.kind == QueryWord::Kind::kName && !word.negated &&
                (characters & word.required_characters) != word.required_characters) {
                possible = false;
                break;
            }
        }
        if (possible) return true;
    }
    return false;
}

uint64_t SearchQuery::FolderItemBits(std::u16string_view whole, size_t first_term) const {
    // Cut as in MatchesItemTexts, so both ways agree: C:\a\b is the item "b" in the folder C:\a.
    const size_t cut = whole.rfind(u'\\');
    const std::u16string_view folder = cut == std::u16string_view::npos ? u"" : whole.substr(0, cut);
    const std::u16string_view name = cut == std::u16string_view::npos ? whole : whole.substr(cut + 1);
    return KindBits(terms_, first_term, QueryWord::Kind::kFolder, folder) &
           KindBits(terms_, first_term, kFolderItemName, name);
}

uint64_t SearchQuery::RecordBits(const ItemFacts& facts, size_t first_term) const {
    if (!needs_record_) return AllTermBits(first_term);
    uint64_t bits = 0;
    for (size_t t = first_term; t < terms_.size() && t - first_term < kBitTerms; ++t) {
        bool all = true;
        for (const QueryWord& word : terms_[t].words) {
            if ((word.kind == QueryWord::Kind::kSize || word.kind == QueryWord::Kind::kModified) &&
                word.FilterHolds(facts, {}) == word.negated) {
                all = false;
                break;
            }
        }
        if (all) bits |= uint64_t{1} << (t - first_term);
    }
    return bits;
}

std::u16string ItemWideText(std::string_view text) {
    ItemText converted;
    converted.Set(text);
    // Copied out because the view points into `converted`, which ends with this function.
    return std::u16string(converted.View());
}

bool Matches(const SearchQuery& query, const FileItem& item, bool files_wanted, bool folders_wanted,
             std::u16string_view mask_text) {
    const std::string_view name = TextOf(item.name);
    // The time is made signed to be compared with the bounds of a range, which use the ends of the
    // signed type for "no limit".
    const ItemFacts facts{name == ".", item.size, static_cast<int64_t>(item.lastWriteTime)};
    return MatchesItemTexts(query, files_wanted, folders_wanted, mask_text, TextOf(item.station),
                            TextOf(item.folder), name, &facts);
}

bool MatchesItemTexts(const SearchQuery& query, bool files_wanted, bool folders_wanted,
                      std::u16string_view mask_text, std::string_view station_text,
                      std::string_view folder_text, std::string_view name_text, const ItemFacts* facts) {
    // An empty mask compiles to no terms, which would match nothing; here it stands for no
    // restriction and goes before the wishes for files or folders.
    if (mask_text.empty()) return true;

    // Only the texts that some word looks at are converted.
    ItemText station;
    // Without a station word the text stays empty, and no word reads it.
    if (query.NeedsStation()) station.Set(station_text);
    if (name_text == ".") {
        // The folder itself: its last component is its name.
        if (!folders_wanted) return false;
        ItemText folder_wide;
        // Converted even when no word asks for a folder, because the item's name is taken from it.
        folder_wide.Set(folder_text);
        std::u16string_view folder = folder_wide.View();
        const size_t cut = folder.rfind(u'\\');
        // A folder path without a backslash is all name. Its parent is empty, and folder words
        // pass for an empty text.
        if (cut == std::u16string_view::npos) return query.MatchesTexts(station.View(), u"", folder, facts);
        return query.MatchesTexts(station.View(), folder.substr(0, cut), folder.substr(cut + 1), facts);
    }
    if (!files_wanted) return false;
    ItemText folder;
    if (query.NeedsFolder()) folder.Set(folder_text);
    ItemText name;
    name.Set(name_text);
    return query.MatchesTexts(station.View(), folder.View(), name.View(), facts);
}

}  // namespace tovak
