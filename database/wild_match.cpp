#include "database/wild_match.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace tovak {

// The recursive rule, with m(i, j) = "pattern from i matches text from j":
//   m(P, T) = true; m(P, j < T) = false;
//   m(i, T) = pattern[i] == '*' && m(i + 1, T);
//   m(i, j) = m(i + 1, j + 1)        when text[j] equals pattern[i] in lower or
//                                    upper case, or pattern[i] is '?';
//           = any m(i + 1, k), k >= j else when pattern[i] is '*' (a last
//                                    star is covered: m(P, T) is true);
//           = false                  otherwise.
// It is evaluated row by row from the end of the pattern, keeping for the row
// below both m(i + 1, j) and its suffix disjunction, so that a star costs one
// lookup per text position instead of a recursion over all suffixes.
bool WildMatch(std::u16string_view pattern, std::u16string_view text) {
    constexpr size_t kStackPattern = 256;
    char16_t stack_cases[2 * kStackPattern];
    std::u16string heap_cases;
    char16_t* cases = stack_cases;
    if (pattern.size() > kStackPattern) {
        heap_cases.resize(2 * pattern.size());
        cases = heap_cases.data();
    }
    char16_t* lower = cases;
    char16_t* upper = cases + pattern.size();
    for (size_t i = 0; i < pattern.size(); ++i) {
        lower[i] = platform::ToLower(pattern[i]);
        upper[i] = platform::ToUpper(pattern[i]);
    }
    return WildMatchCased(pattern, std::u16string_view(lower, pattern.size()),
                          std::u16string_view(upper, pattern.size()), text);
}

bool WildMatchCased(std::u16string_view pattern, std::u16string_view lower_case, std::u16string_view upper_case,
                    std::u16string_view text) {
    const size_t p_len = pattern.size();
    const size_t t_len = text.size();
    const size_t row = t_len + 1;

    // Four rows: this row and the one below it, each with its suffix "any".
    constexpr size_t kStackRow = 512;
    unsigned char stack_rows[4 * kStackRow];
    std::vector<unsigned char> heap_rows;
    unsigned char* rows = stack_rows;
    if (row > kStackRow) {
        heap_rows.resize(4 * row);
        rows = heap_rows.data();
    }
    unsigned char* below = rows;
    unsigned char* below_any = rows + row;
    unsigned char* here = rows + 2 * row;
    unsigned char* here_any = rows + 3 * row;

    // Row P: only the empty text matches the empty pattern.
    for (size_t j = 0; j < t_len; ++j) below[j] = 0;
    below[t_len] = 1;
    for (size_t j = 0; j <= t_len; ++j) below_any[j] = 1;

    for (size_t i = p_len; i-- > 0;) {
        const char16_t p = pattern[i];
        const bool star = p == u'*';
        const bool any_one = p == u'?';
        const char16_t lower = lower_case[i];
        const char16_t upper = upper_case[i];

        here[t_len] = star ? below[t_len] : 0;
        here_any[t_len] = here[t_len];
        for (size_t j = t_len; j-- > 0;) {
            const char16_t s = text[j];
            unsigned char m;
            if (s == lower || s == upper || any_one) {
                m = below[j + 1];
            } else if (star) {
                m = below_any[j];
            } else {
                m = 0;
            }
            here[j] = m;
            here_any[j] = static_cast<unsigned char>(m | here_any[j + 1]);
        }
        // Every earlier row looks only at this one: nothing can match now.
        if (!here_any[0]) return false;
        std::swap(below, here);
        std::swap(below_any, here_any);
    }
    return below[0] != 0;
}

}  // namespace tovak
