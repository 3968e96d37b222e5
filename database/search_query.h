// The search language: a mask typed by a user compiled into OR terms of AND
// words, and the test of one database item against it.
//
//   ";" or ","      separates OR terms
//   space           separates AND words of a term
//   "..."           a phrase: one word, spaces included
//   ~word           NOT word
//   \\station       station word (two slashes, either kind)
//   \folder         folder word (one slash, either kind)
//   * ?             wildcards; every other word matches as a substring
//   size:>10mb      filter words (a Windows name cannot hold ":"): size of a
//   modified:2024   file, last write time of a file or folder, extension of
//   ext:pdf|docx    a file; AND-ed with the other words, negated by "~"
//
// Letter case never matters. All query text is wide text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovak {

struct FileItem;

// What the filter words test besides the texts of an item.
struct ItemFacts {
    bool folder = false;    // a folder item (its name is ".")
    int64_t size = 0;       // bytes
    int64_t modified = 0;   // last write time, FILETIME
};

// The filter word prefixes, in lower case.
inline constexpr std::u16string_view kSizeFilter = u"size:";
inline constexpr std::u16string_view kModifiedFilter = u"modified:";
inline constexpr std::u16string_view kExtensionFilter = u"ext:";

// One AND word: its normalized text, and what matching it needs, worked out
// from the text once when the mask is compiled.
struct QueryWord {
    // kSize, kModified and kExtension are the filter words ("size:...",
    // "modified:...", "ext:..."): they test an item's facts, not a text.
    enum class Kind { kName, kFolder, kStation, kSize, kModified, kExtension };

    explicit QueryWord(std::u16string word_text);

    std::u16string text;
    bool negated = false;       // a NOT word ("*~..."): passes when the test fails
    Kind kind = Kind::kName;    // of the text, or of the NOT word's inner text
    std::u16string pattern;     // what MatchName compares with

    // Filter words: the inclusive range of bytes (kSize) or of FILETIMEs
    // (kModified) that passes, or the extension patterns (kExtension, each
    // compared with the text after the last dot of a file's name, any case).
    // A filter word whose value cannot be read is malformed: its test fails.
    int64_t low = 0;
    int64_t high = 0;
    std::vector<std::u16string> extensions;
    bool malformed = false;
    bool depends_on_today = false;  // "modified:today" and the like
    bool IsFilter() const { return kind == Kind::kSize || kind == Kind::kModified || kind == Kind::kExtension; }
    // The test of a filter word for an item's facts and name, NOT applied.
    bool FilterHolds(const ItemFacts& facts, std::u16string_view name) const;

    // MatchName(text, pattern), with the pattern prepared once: the "*.*"
    // rule applied, the case forms of its characters worked out, and a
    // pattern "*literal*" tested as a search for the literal.
    bool MatchesName(std::u16string_view text) const;

    // Characters every text that matches must hold, as bits of
    // TextCharacters: each character of the pattern that is no wildcard and
    // whose two case forms are ASCII letters or signs of the same bit.
    uint64_t required_characters = 0;

private:
    std::u16string wild_;        // the pattern after the "*.*" rule
    std::u16string lower_;       // its characters in lower case
    std::u16string upper_;       // and in upper case
    bool literal_ = false;       // wild_ is "*", or "*" literal "*" without other wildcards
};

// One OR term: its normalized text and its AND words.
struct QueryTerm {
    std::u16string text;
    std::vector<QueryWord> words;
};

// A compiled mask. Empty (no terms) until compiled; an empty query matches
// nothing.
class SearchQuery {
public:
    // Replaces the query by the compiled `mask` (at most 1023 characters are
    // used). Returns 1 when the mask came down to "*.*" (everything), else 0.
    int Compile(std::u16string_view mask);
    void Clear() { terms_.clear(); }

    // The compiled query as text: per term, its words run together, then ";"
    // when the term has a word.
    std::u16string Text() const;

    // True when at least one term has all of its words passing for an item
    // with these texts (a folder item given by its own name and parent).
    // Filter words fail without `facts`.
    bool MatchesTexts(std::u16string_view station, std::u16string_view folder,
                      std::u16string_view name, const ItemFacts* facts = nullptr) const;

    // Appends `word` (a filter word such as "size:>1mb") to every term, as
    // if it had been typed in each of them; a query that matched everything
    // then matches what passes the word. Used for the filter controls of the
    // search page and the filter parameters of the API.
    void AddWordToEveryTerm(std::u16string_view word);

    // For a match pass over many items that share their texts: bit t of the
    // answer stands for term first_term + t (t < kBitTerms) and is set when
    // every word of that term that looks at the given text passes (bits of
    // terms without such words are set). An item matches when, for some
    // first_term, the bits of its parts have a bit in common: a file by
    // StationBits & FolderBits & NameBits, a folder item by StationBits &
    // FolderItemBits, exactly as MatchesTexts answers. Texts as the item's
    // fields hold them; folders and names as ItemWideText gives them.
    static constexpr size_t kBitTerms = 64;
    uint64_t AllTermBits(size_t first_term = 0) const;
    uint64_t StationBits(std::string_view station, size_t first_term = 0) const;
    uint64_t FolderBits(std::u16string_view folder, size_t first_term = 0) const;
    uint64_t NameBits(std::u16string_view name, size_t first_term = 0) const;
    // The same with the name's TextCharacters worked out beforehand: a word
    // whose required characters the name lacks fails without a test.
    uint64_t NameBits(std::u16string_view name, uint64_t characters, size_t first_term) const;
    // False when NameBits is 0 for every name of these TextCharacters,
    // whatever its text: each term has a name word that is no NOT word and
    // whose required characters the name lacks.
    bool NameMayPass(uint64_t characters, size_t first_term) const;
    // The folder and name words, for the item of the folder itself (its last
    // component is its name, the rest its folder).
    uint64_t FolderItemBits(std::u16string_view folder, size_t first_term = 0) const;
    // Whether some word is a name word (an extension word counts: it looks
    // at the name; it fails for the item of a folder).
    bool NeedsName() const { return needs_name_; }
    // The size and modified words, for one record: bit t set when all of
    // term first_term + t's size and modified words pass.
    uint64_t RecordBits(const ItemFacts& facts, size_t first_term = 0) const;
    // Whether some word is a size or modified word (they need the record's
    // size and time, not only its texts).
    bool NeedsRecord() const { return needs_record_; }
    // Whether some word depends on the day it is compiled ("modified:today").
    bool DependsOnToday() const { return depends_on_today_; }
    // The filter words whose value could not be read, as typed (without the
    // stars the compiler adds), in term order.
    std::vector<std::u16string> MalformedWords() const;

    const std::vector<QueryTerm>& Terms() const { return terms_; }
    // Whether some word looks at the station, or at the folder.
    bool NeedsStation() const { return needs_station_; }
    bool NeedsFolder() const { return needs_folder_; }

private:
    std::vector<QueryTerm> terms_;
    bool needs_station_ = false;
    bool needs_folder_ = false;
    bool needs_name_ = false;
    bool needs_record_ = false;
    bool depends_on_today_ = false;
    void Summarize();
};

// True when the item's station, folder and name match the compiled query.
// An empty `mask_text` (the mask the query was compiled from; only its
// emptiness counts) makes every item match. An item named "." is a folder.
bool Matches(const SearchQuery& query, const FileItem& item, bool files_wanted, bool folders_wanted,
             std::u16string_view mask_text);
// Matches for an item given by its three texts (as its fields hold them) and
// a compiled query.
bool MatchesItemTexts(const SearchQuery& query, bool files_wanted, bool folders_wanted,
                      std::u16string_view mask_text, std::string_view station, std::string_view folder,
                      std::string_view name, const ItemFacts* facts = nullptr);
// The wide text an item's text field is matched as (at most 260 characters).
std::u16string ItemWideText(std::string_view text);

// The characters a text holds, one bit per kind: an ASCII character by its
// lower-case form, any other by its code; texts lacking a bit of a word's
// required_characters cannot match it.
uint64_t TextCharacters(std::u16string_view text);

// The name comparison of every word kind: a pattern ending in "*.*" ends in
// "*" instead (any name, with or without a dot), then WildMatch; a pattern
// that is then one "*" is every name (also one that begins with "*").
bool MatchName(std::u16string_view text, std::u16string_view pattern);

// Steps of compiling and matching, public for their own tests.
// Trims white space, collapses runs of "*" and of spaces, and makes the text
// begin and end with "*".
std::u16string NormalizeQueryText(std::u16string_view text);
// Removes the slashes (and white space) that mark a station or folder word at
// its two ends, keeping its stars.
std::u16string CleanPlaceWord(std::u16string_view word);

// The value of a size word ("<100kb", ">10mb", "1mb-5mb", "700"; units b,
// kb, mb, gb of 1024, any case) as an inclusive range of bytes; false when
// it cannot be read.
bool ParseSizeRange(std::u16string_view value, int64_t* low, int64_t* high);
// The value of a modified word ("2024", "2024-03", "2024-03-15", with "<"
// or ">" before one of them, "today", "thisweek", "thismonth", "thisyear")
// as an inclusive range of FILETIMEs, the days in the local time of the
// current clock (platform/clock.h) at `now_ms`; a week starts on Monday.
// "<D" is before day (month, year) D began, ">D" after it ended. *relative
// is set for the words that depend on today. False when it cannot be read.
bool ParseModifiedRange(std::u16string_view value, int64_t now_ms, int64_t* low, int64_t* high,
                        bool* relative);

}  // namespace tovak
