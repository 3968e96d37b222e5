// The HTTP date stamp, the system error text, the elapsed-time text and the
// wide-to-system conversion.
#include "base/text_helpers.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/error.h"
#include "platform/text.h"

namespace tovak {

namespace {

// Builds the small texts used in messages and logs, and holds the byte-level comparisons and
// trimming that go with them. The time functions read the platform clock, and one of them keeps
// its last result per thread; the others depend only on their arguments and the platform's text
// conversions. Results come back as new strings, except that the blank trimmer returns a view into
// its input and the wide conversion fills a buffer the caller owns.
constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr size_t kElapsedTextMax = 259;

void TrimTrailingSpace(std::string* text) {
    size_t end = text->size();
    while (end > 0 && ((*text)[end - 1] == ' ' || (*text)[end - 1] == '\t' ||
                       (*text)[end - 1] == '\r' || (*text)[end - 1] == '\n')) {
        --end;
    }
    text->resize(end);
}

// Two digits is the minimum width, not a limit: 7 gives "07", but 120 days gives "120".
std::string TwoDigits(int64_t value) {
    char field[32];
    std::snprintf(field, sizeof field, "%02lld", static_cast<long long>(value));
    return field;
}

}  // namespace

std::string HttpDate() { return HttpDate(platform::CurrentClock().NowMs()); }

std::string HttpDate(int64_t utc_ms) {
    // Every answer carries the date: the text is made once per second and
    // thread.
    const int64_t second = utc_ms >= 0 ? utc_ms / 1000 : (utc_ms - 999) / 1000;
    // INT64_MIN marks an empty cache. Seconds are rounded down also before 1970, so -1 ms belongs
    // to second -1 and does not share a cached text with second 0.
    thread_local int64_t made_for = INT64_MIN;
    thread_local std::string made;
    if (second == made_for) return made;
    const platform::CivilTime t = platform::CivilFromMs(utc_ms);
    // The double modulo keeps the index within 0 to 6 even for a negative day: -1 becomes 6,
    // "Sat". A month outside 1 to 12 falls back to "Jan" for the same reason.
    const char* weekday = kWeekdays[((t.day_of_week % 7) + 7) % 7];
    const char* month = kMonths[(t.month >= 1 && t.month <= 12) ? t.month - 1 : 0];
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%s, %02i %s %04i %02i:%02i:%02i GMT", weekday, t.day,
                  month, t.year, t.hour, t.minute, t.second);
    made = stamp;
    made_for = second;
    return made;
}

std::string SystemErrorText(uint32_t code, size_t buffer_size) {
    std::string message = platform::SystemMessage(code);
    // 14 is the longest suffix, " (0x" plus eight hex digits plus ")", and the terminating NUL.
    // %04X only pads, so large codes do use all eight digits.
    if (message.empty() || message.size() + 14 > buffer_size) return std::string();
    // The system's text ends with its line end.
    message.resize(message.size() >= 2 ? message.size() - 2 : 0);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " (0x%04X)", static_cast<unsigned>(code));
    return message + suffix;
}

std::string ElapsedText(int64_t start_seconds, const platform::CivilTime& start_local) {
    const platform::Clock& clock = platform::CurrentClock();
    const int64_t now_seconds = clock.NowSeconds();
    const platform::CivilTime now_local = clock.LocalNow();

    // A clock set back since the start counts as no time at all.
    int64_t rest = now_seconds - start_seconds;
    if (rest < 0) rest = 0;
    int64_t days = 0, hours = 0, minutes = 0;
    if (rest >= 86400) {
        days = rest / 86400;
        rest %= 86400;
    }
    if (rest >= 3600) {
        hours = rest / 3600;
        rest %= 3600;
    }
    if (rest >= 60) {
        minutes = rest / 60;
        rest %= 60;
    }
    const int64_t seconds = rest;

    std::string days_field, hours_field, minutes_field, seconds_field, millis_field;
    if (days != 0) days_field = TwoDigits(days);
    // Once a larger unit is shown, the smaller ones follow even when zero: 90000 seconds gives "01
    // day 01h 00m 00s".
    if (hours != 0 || !days_field.empty()) hours_field = TwoDigits(hours);
    if (minutes != 0 || !hours_field.empty()) minutes_field = TwoDigits(minutes);
    if (seconds != 0 || !minutes_field.empty()) seconds_field = TwoDigits(seconds);
    if (seconds == 0) {
        // Compares only the millisecond parts of the two times, so the difference can be negative
        // (start .900, now .100 gives -800); then no milliseconds are shown.
        const int millis = now_local.millisecond - start_local.millisecond;
        if (millis > 0) {
            char field[16];
            std::snprintf(field, sizeof field, "%03d", millis);
            millis_field = field;
        }
    }

    std::string text;
    if (!days_field.empty()) text += days_field + (days == 1 ? " day " : " days ");
    if (!hours_field.empty()) text += hours_field + "h ";
    if (!minutes_field.empty()) text += minutes_field + "m ";
    if (!seconds_field.empty()) text += seconds_field + "s ";
    if (!millis_field.empty()) text += millis_field + "ms ";
    TrimTrailingSpace(&text);
    // Reached when no field was filled, so the result is never empty.
    if (text.empty()) text = "001ms";
    if (text.size() > kElapsedTextMax) text.resize(kElapsedTextMax);
    return text;
}

size_t WideToSystemText(const char16_t* wide, char* out, size_t size) {
    if (out == nullptr || size == 0) return 0;
    if (wide == nullptr) {
        out[0] = '\0';
        return 0;
    }
    const std::u16string source(wide);
    std::string converted = platform::WideToSystem(source);
    // Equality is already too long, since the terminator needs one byte. Both paths therefore
    // leave converted.size() below size, which the write of the NUL at the end relies on.
    if (converted.size() >= size) {
        // Cut on a character boundary: convert whole characters (a surrogate
        // pair counts as one) while they fit.
        converted.clear();
        size_t i = 0;
        while (i < source.size()) {
            size_t units = 1;
            if (source[i] >= 0xD800 && source[i] <= 0xDBFF && i + 1 < source.size() &&
                source[i + 1] >= 0xDC00 && source[i + 1] <= 0xDFFF) {
                units = 2;
            }
            const std::string piece = platform::WideToSystem(source.substr(i, units));
            if (converted.size() + piece.size() >= size) break;
            converted += piece;
            i += units;
        }
    }
    std::memcpy(out, converted.data(), converted.size());
    out[converted.size()] = '\0';
    return converted.size();
}

// The result points into the caller's text and must not outlive it. CR and LF are not trimmed.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool SameTextInConstantTime(std::string_view a, std::string_view b) {
    // The length check seeds the result because missing bytes of b count as 0: without it, "ab"
    // followed by a NUL would equal "ab".
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    }
    return difference == 0;
}

std::string LogSafeText(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < end; ++i) {
        // Unsigned, because with a signed char bytes from 0x80 up would be negative, pass the "<
        // 0x20" test and be escaped. Here they pass unchanged, while 0x1B becomes "\x1B".
        const unsigned char u = static_cast<unsigned char>(text[i]);
        if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += static_cast<char>(u);
        }
    }
    out.append(text.substr(end));
    return out;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameAsciiNoCase(std::string_view a, std::string_view b) {
    // Equal lengths are also what makes b[i] valid in the loop below.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

}  // namespace tovak
