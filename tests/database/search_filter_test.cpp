// The filter words of the search language: size:, modified: and ext:, their
// values, how they join the other words of a term, and the bits the
// in-memory search combines, held against the plain matcher.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "database/records.h"
#include "database/search_query.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "tests/support/fixed_clock.h"

namespace tovak {
namespace {

// Checks the filter words at three levels: the range parsers alone, compiled queries run over
// small item tables, and the bit sets whose combination must agree with Matches. Expected results
// are positions in those tables, so the row order is part of each expectation. Queries take no
// time argument when compiled, so the tests with date words hold a FixedClock in scope before the
// first Compile. Times in items and ranges are file times built with Ft, while the clock itself is
// set in Unix milliseconds from Ms.
constexpr int64_t kKb = 1024;
constexpr int64_t kMb = 1024 * 1024;
constexpr int64_t kMax = INT64_MAX;
constexpr int64_t kMin = INT64_MIN;

int64_t Ms(int year, int month, int day, int hour = 0, int minute = 0) {
    platform::CivilTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    return platform::MsFromCivil(t);
}
// The result counts 10,000 units per millisecond, so an offset in milliseconds must be multiplied
// by 10,000 before it is subtracted from it.
int64_t Ft(int year, int month, int day, int hour = 0, int minute = 0) {
    return platform::FileTimeFromUnixMs(Ms(year, month, day, hour, minute));
}

// Both ends of a range are inclusive, so a strict comparison moves the bound by one byte: 1.5kb is
// 1536 bytes and ">1.5kb" starts at 1537. An open side runs to the end of int64_t. Reversed
// ranges, a missing upper value, unknown units and numbers too large for int64_t are refused.
TEST(SearchFilterTest, SizeValuesReadAsRangesOfBytes) {
    const struct {
        std::u16string_view value;
        bool ok;
        int64_t low, high;
    } cases[] = {
        {u">10mb", true, 10 * kMb + 1, kMax},
        {u"<100kb", true, kMin, 100 * kKb - 1},
        {u"1mb-5mb", true, kMb, 5 * kMb},
        {u"1MB-5Mb", true, kMb, 5 * kMb},
        {u"700", true, 700, 700},
        {u"700b", true, 700, 700},
        {u">1.5kb", true, 1537, kMax},
        {u">2gb", true, 2048 * kMb + 1, kMax},
        {u"", false, 0, 0},
        {u">", false, 0, 0},
        {u"10tb", false, 0, 0},
        {u"ten", false, 0, 0},
        {u"5mb-1mb", false, 0, 0},
        {u"1mb-", false, 0, 0},
        {u"99999999999999999999", false, 0, 0},
    };
    for (const auto& c : cases) {
        int64_t low = 0, high = 0;
        SCOPED_TRACE(platform::WideToUtf8(std::u16string(c.value)));
        ASSERT_EQ(ParseSizeRange(c.value, &low, &high), c.ok);
        // The bounds are compared for readable values only; what a refused value leaves in them is
        // not part of the contract tested here.
        if (!c.ok) continue;
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
    }
}

TEST(SearchFilterTest, ModifiedValuesAreLocalDaysAndWeeksStartOnMonday) {
    // Thursday 2025-07-10 15:00 UTC, in a zone two hours ahead of UTC.
    const int64_t two_hours = 2 * 3600 * 1000;
    testing::FixedClock clock(Ms(2025, 7, 10, 15), two_hours);
    const int64_t shift = two_hours * 10000;  // local midnight is 22:00 UTC of the day before
    // Each range ends one unit before the next period begins, so neighbouring days, months or
    // years neither overlap nor leave a gap. A comparison leaves out the whole named day:
    // ">2025-06-01" starts at local midnight of 2 June. 29 February is accepted for 2024 and
    // refused for 2023, which has no such day.
    const struct {
        std::u16string_view value;
        bool ok, relative;
        int64_t low, high;
    } cases[] = {
        {u"2024", true, false, Ft(2024, 1, 1) - shift, Ft(2025, 1, 1) - shift - 1},
        {u"2024-03", true, false, Ft(2024, 3, 1) - shift, Ft(2024, 4, 1) - shift - 1},
        {u"2024-02-29", true, false, Ft(2024, 2, 29) - shift, Ft(2024, 3, 1) - shift - 1},
        {u"2024-3-5", true, false, Ft(2024, 3, 5) - shift, Ft(2024, 3, 6) - shift - 1},
        {u">2025-06-01", true, false, Ft(2025, 6, 2) - shift, kMax},
        {u"<2020-01-01", true, false, kMin, Ft(2020, 1, 1) - shift - 1},
        {u"today", true, true, Ft(2025, 7, 10) - shift, Ft(2025, 7, 11) - shift - 1},
        {u"ThisWeek", true, true, Ft(2025, 7, 7) - shift, Ft(2025, 7, 14) - shift - 1},
        {u"thismonth", true, true, Ft(2025, 7, 1) - shift, Ft(2025, 8, 1) - shift - 1},
        {u"thisyear", true, true, Ft(2025, 1, 1) - shift, Ft(2026, 1, 1) - shift - 1},
        {u"2023-02-29", false, false, 0, 0},
        {u"2024-13", false, false, 0, 0},
        {u"2024/03/15", false, false, 0, 0},
        {u"yesterday", false, false, 0, 0},
        {u"", false, false, 0, 0},
        {u"24", false, false, 0, 0},
    };
    for (const auto& c : cases) {
        int64_t low = 0, high = 0;
        bool relative = false;
        SCOPED_TRACE(platform::WideToUtf8(std::u16string(c.value)));
        // The relative flag is set for the words that follow the clock, such as "today", and stays
        // clear for written dates, even though both give fixed bounds.
        ASSERT_EQ(ParseModifiedRange(c.value, clock.NowMs(), &low, &high, &relative), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(relative, c.relative);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
    }
    // On a Monday "thisweek" begins that very day; on a Sunday six days before.
    clock.Set(Ms(2025, 7, 7, 9));
    int64_t low = 0, high = 0;
    bool relative = false;
    ASSERT_TRUE(ParseModifiedRange(u"thisweek", clock.NowMs(), &low, &high, &relative));
    EXPECT_EQ(low, Ft(2025, 7, 7) - shift);
    // 09:00 UTC on Sunday 13 July is 11:00 local time, still the same Sunday, so the week must
    // reach back to Monday 7 July and not start a new one.
    clock.Set(Ms(2025, 7, 13, 9));
    ASSERT_TRUE(ParseModifiedRange(u"thisweek", clock.NowMs(), &low, &high, &relative));
    EXPECT_EQ(low, Ft(2025, 7, 7) - shift);
}

// The texts are plain pointers, which suits the string literals used here; a row built from
// temporary strings would be left dangling.
struct Item {
    const char* station;
    const char* folder;
    const char* name;  // "." for a folder
    int64_t size;
    // A file time as Ft gives it, not Unix milliseconds.
    int64_t modified;
};

// Fills in just the fields the filter tests use; the path, scan time, creation time and access
// time are not set.
FileItem MakeItem(const Item& item) {
    FileItem out;
    SetText(out.station, item.station);
    SetText(out.folder, item.folder);
    SetText(out.name, item.name);
    out.size = item.size;
    out.lastWriteTime = item.modified;
    return out;
}

// The numbers at the row ends are what Found returns, so a row inserted in the middle shifts the
// expectations of the tests. Row 6 is a folder whose name ends in .pdf and whose size is 50 MB: it
// would show up at once if ext: or size: began to pass folders.
const Item kItems[] = {
    {"FS", "Docs", "report.pdf", 3 * kMb, 0},            // 0
    {"FS", "Docs", "report.PDF.gz", 20 * kMb, 0},        // 1
    {"FS", "Docs", "notes.txt", 2 * kKb, 0},             // 2
    {"FS", "Docs\\Reports", ".", 0, 0},                  // 3 a folder
    {"PC", "Music", "song.mp3", 11 * kMb, 0},            // 4
    {"PC", "Music", "README", 100, 0},                   // 5 no extension
    {"PC", "Music\\big.pdf", ".", 50 * kMb, 0},          // 6 a folder with a dot
};

// Returns the positions of the matching rows in ascending order, with files and folders both
// allowed. A new query is compiled for each mask, so no state carries over between cases.
std::vector<int> Found(std::u16string_view mask) {
    SearchQuery query;
    query.Compile(mask);
    std::vector<int> found;
    for (int i = 0; i < static_cast<int>(std::size(kItems)); ++i) {
        if (Matches(query, MakeItem(kItems[i]), true, true, mask)) found.push_back(i);
    }
    return found;
}

TEST(SearchFilterTest, FilterWordsJoinTheirTermAndAreNegatedLikeAnyWord) {
    testing::FixedClock clock(Ms(2025, 7, 10, 12));
    // The extension is what follows the last dot, so report.PDF.gz answers to gz and not to pdf.
    // In "report ext:pdf; song" the first term finds row 0 and the second row 4. A filter that
    // cannot be read, including an empty ext: or an empty alternative in its list, fails for every
    // item, and its negation therefore passes every item.
    const struct {
        std::u16string_view mask;
        std::vector<int> found;
    } cases[] = {
        {u"ext:pdf", {0}},
        {u"EXT:Pdf", {0}},
        {u"ext:.pdf", {0}},
        {u"ext:pdf|txt|mp3", {0, 2, 4}},
        {u"ext:gz", {1}},
        {u"ext:p?f", {0}},
        {u"~ext:pdf", {1, 2, 3, 4, 5, 6}},          // folders fail ext:, so ~ext: passes them
        {u"size:>10mb", {1, 4}},                     // folders have no size to pass
        {u"size:<3kb", {2, 5}},
        {u"size:1mb-5mb", {0}},
        {u"~size:>10mb", {0, 2, 3, 5, 6}},
        {u"report size:>10mb", {1}},                 // AND with the other words
        {u"size:>10mb report", {1}},
        {u"report ext:pdf; song", {0, 4}},           // OR terms keep separating
        {u"ext:pdf, ext:mp3", {0, 4}},
        {u"\"ext:pdf\"", {0}},
        {u"Reports ~ext:pdf", {3}},
        {u"\\\\PC\\\\ size:>1kb", {4}},
        {u"size:lots", {}},                          // unreadable: never passes
        {u"~size:lots", {0, 1, 2, 3, 4, 5, 6}},
        {u"ext:", {}},
        {u"ext:pdf||txt", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Found(c.mask), c.found) << platform::WideToUtf8(std::u16string(c.mask));
    }
}

TEST(SearchFilterTest, ModifiedWordsTestFilesAndFolders) {
    testing::FixedClock clock(Ms(2025, 7, 10, 12));
    // The times sit on the edges of the ranges: monday.txt lies exactly on the first moment of the
    // week and is included, while june.txt, at 23:59 on 1 June, is still within the day that
    // ">2025-06-01" leaves out.
    const Item items[] = {
        {"FS", "Docs", "old.txt", 1, Ft(2019, 12, 31, 23, 59)},
        {"FS", "Docs", "march.txt", 1, Ft(2024, 3, 15, 10)},
        {"FS", "Docs\\New", ".", 0, Ft(2025, 7, 10, 8)},
        {"FS", "Docs", "monday.txt", 1, Ft(2025, 7, 7, 0)},
        {"FS", "Docs", "june.txt", 1, Ft(2025, 6, 1, 23, 59)},
    };
    // Works as Found does, but over the rows of this test, whose times matter. The folder in row 2
    // can be found because modified: applies to folders, unlike size:.
    const auto found = [&](std::u16string_view mask) {
        SearchQuery query;
        query.Compile(mask);
        std::vector<int> out;
        for (int i = 0; i < static_cast<int>(std::size(items)); ++i) {
            if (Matches(query, MakeItem(items[i]), true, true, mask)) out.push_back(i);
        }
        return out;
    };
    EXPECT_EQ(found(u"modified:<2020-01-01"), (std::vector<int>{0}));
    EXPECT_EQ(found(u"modified:2024-03-15"), (std::vector<int>{1}));
    EXPECT_EQ(found(u"modified:2024"), (std::vector<int>{1}));
    EXPECT_EQ(found(u"modified:today"), (std::vector<int>{2}));
    EXPECT_EQ(found(u"modified:thisweek"), (std::vector<int>{2, 3}));
    EXPECT_EQ(found(u"modified:>2025-06-01"), (std::vector<int>{2, 3}));
    EXPECT_EQ(found(u"~modified:thisyear"), (std::vector<int>{0, 1}));
    EXPECT_EQ(found(u"modified:thisyear txt"), (std::vector<int>{3, 4}));
}

// One query object is compiled again and again, so this also checks that Compile replaces the
// earlier answers: NeedsRecord is true after the size: word and false again after "ext:pdf", which
// needs the name alone.
TEST(SearchFilterTest, CompiledQueryReportsWhatItNeeds) {
    testing::FixedClock clock(Ms(2025, 7, 10, 12));
    SearchQuery query;
    EXPECT_EQ(query.Compile(u"report"), 0);
    EXPECT_FALSE(query.NeedsRecord());
    EXPECT_FALSE(query.DependsOnToday());
    query.Compile(u"report size:>1mb");
    EXPECT_TRUE(query.NeedsRecord());
    EXPECT_FALSE(query.DependsOnToday());
    query.Compile(u"ext:pdf");
    EXPECT_FALSE(query.NeedsRecord());
    EXPECT_TRUE(query.NeedsName());
    query.Compile(u"a modified:today");
    EXPECT_TRUE(query.DependsOnToday());
    // Unreadable words are reported once each, in order of first appearance and with their NOT
    // mark; the repeated size:big adds no second entry, and the readable ext:pdf is not listed.
    query.Compile(u"size:big ext:pdf; ~modified:2024-99; size:big");
    EXPECT_EQ(query.MalformedWords(), (std::vector<std::u16string>{u"size:big", u"~modified:2024-99"}));
}

TEST(SearchFilterTest, AWordAddedToEveryTermRestrictsEachAlternative) {
    // The third mask has a semicolon inside quotes, which must not split the term when the text is
    // compiled a second time.
    testing::FixedClock clock(Ms(2025, 7, 10, 12));
    // "*.*" matches everything; with a word added it matches what passes it.
    const std::u16string masks[] = {u"*.*", u"report; song", u"\"report;x\"; notes"};
    for (const std::u16string& mask : masks) {
        SearchQuery added;
        added.Compile(mask);
        added.AddWordToEveryTerm(u"size:>2kb");
        // The same as typing the word into every term of the mask.
        std::u16string spelled;
        // Each term's text must include the added word, or the mask joined here would be less
        // strict than the query it came from. For "report; song" both alternatives have to carry
        // size:>2kb.
        for (const QueryTerm& term : added.Terms()) {
            if (!spelled.empty()) spelled += u";";
            spelled += term.text;
        }
        SearchQuery typed;
        typed.Compile(spelled);
        for (int i = 0; i < static_cast<int>(std::size(kItems)); ++i) {
            const FileItem item = MakeItem(kItems[i]);
            // Each query is passed with the mask text that belongs to it, since Matches takes that
            // text as well as the compiled terms.
            EXPECT_EQ(Matches(added, item, true, true, mask), Matches(typed, item, true, true, spelled))
                << platform::WideToUtf8(mask) << " item " << i;
        }
    }
    // Its size is exactly 2048 bytes and ">2kb" starts at 2049, so the added word alone turns the
    // match into a miss.
    const FileItem item = MakeItem(kItems[2]);  // notes.txt, 2 kb
    SearchQuery query;
    query.Compile(u"*.*");
    EXPECT_TRUE(Matches(query, item, true, true, u"*.*"));
    query.AddWordToEveryTerm(u"size:>2kb");
    EXPECT_FALSE(Matches(query, item, true, true, u"*.*"));
    EXPECT_TRUE(query.NeedsRecord());
}

// The in-memory search combines the bits of the texts and the record; the
// combination answers as the matcher does, for random masks with filters.
TEST(SearchFilterTest, BitsOfTextsAndRecordCombineAsTheMatcherAnswers) {
    testing::FixedClock clock(Ms(2025, 7, 10, 12));
    const std::vector<std::u16string> words = {
        u"ext:pdf", u"ext:txt|mp3", u"~ext:pdf", u"size:>1mb", u"size:<3kb", u"~size:1mb-5mb", u"modified:2025",
        u"~modified:thismonth", u"size:nope", u"report", u"~o", u"\\\\PC\\\\", u"Docs\\", u"*.*", u"r?p", u"",
    };
    // The fixed seed gives the same masks on each run, so a failing round can be repeated.
    std::mt19937 random(5);
    // The times fall on different sides of the two modified: words: one in the current month, one
    // earlier in 2025, one in 2024 and zero.
    const int64_t times[] = {0, Ft(2025, 7, 9), Ft(2024, 1, 1), Ft(2025, 2, 2)};
    for (int round = 0; round < 3000; ++round) {
        std::u16string mask;
        // One to five words are joined, each followed by a semicolon about one time in four and
        // otherwise by a space. The empty word produces doubled separators and so tests empty
        // terms too.
        for (size_t n = 1 + random() % 5; n > 0; --n) {
            mask += words[random() % words.size()];
            mask += random() % 4 == 0 ? u";" : u" ";
        }
        SearchQuery query;
        query.Compile(mask);
        // The row is copied because its time is replaced in each round, while kItems stays
        // constant.
        for (Item item : kItems) {
            item.modified = times[random() % std::size(times)];
            const FileItem full = MakeItem(item);
            const bool folder = std::string_view(item.name) == ".";
            const ItemFacts facts{folder, item.size, item.modified};
            // Each bit stands for one OR term and stays set while the part examined does not rule
            // that term out. For "report;size:>1mb" and song.mp3, the name leaves only the second
            // term, 0b10, and the record leaves both, 0b11; their AND is 0b10, so the item
            // matches.
            uint64_t bits = query.StationBits(item.station) & query.RecordBits(facts);
            if (folder) {
                // A folder's own name is the last part of its folder text, so this one call
                // replaces the separate folder and name calls used for a file; the "." is not
                // tested as a name.
                bits &= query.FolderItemBits(platform::Utf8ToWide(item.folder));
            } else {
                bits &= query.FolderBits(platform::Utf8ToWide(item.folder)) &
                        query.NameBits(platform::Utf8ToWide(item.name));
            }
            ASSERT_EQ(bits != 0, Matches(query, full, true, true, mask))
                << "mask " << platform::WideToUtf8(mask) << " item " << item.folder << "\\" << item.name;
        }
    }
}

}  // namespace
}  // namespace tovak
