// Wildcard comparison of names: "*" and "?" in a pattern, letters compared
// without regard to case.
#pragma once

#include <string_view>

namespace tovak {

// True when `text` matches `pattern` as a whole. Pattern characters:
//   "?"   any one character;
//   "*"   any run of characters, with one exception: where the text itself
//         holds a "*" at the point the pattern star is reached, the star
//         stands for exactly that character (a literal match is tried first
//         and decides);
//   other a character equal to the pattern character in lower or in upper
//         case (the platform's case mapping, every letter).
// The definition is recursive over one pattern and one text character at a
// time; this implementation computes the same answer in O(pattern x text)
// time and O(text) memory, whatever the number of stars.
bool WildMatch(std::u16string_view pattern, std::u16string_view text);

// The same test with the pattern's lower- and upper-case forms worked out
// beforehand (`lower` and `upper` as long as `pattern`), for patterns that
// are tested against many texts.
bool WildMatchCased(std::u16string_view pattern, std::u16string_view lower, std::u16string_view upper,
                    std::u16string_view text);

}  // namespace tovak
