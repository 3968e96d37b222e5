// Wildcard matching cost: masks with many stars against long names (anyone
// can type them into the search page), next to the everyday cases, and the
// direct recursive rule for comparison.
//
//   cmake --build --preset linux --target wild_match_bench
//   build/linux/wild_match_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>

#include "database/records.h"
#include "database/search_query.h"
#include "database/wild_match.h"
#include "platform/text.h"

namespace {

// "*a*a...*a*b": `stars` stars before a letter the text never has.
std::u16string StarMask(int stars) {
    std::u16string mask;
    for (int i = 1; i < stars; ++i) mask += u"*a";
    return mask + u"*b";
}

// The rule as first written: a star tries every suffix of the text.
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

void BM_WildMatchManyStars(benchmark::State& state) {
    const std::u16string pattern = StarMask(static_cast<int>(state.range(0)));
    const std::u16string text(static_cast<size_t>(state.range(1)), u'a');
    for (auto _ : state) benchmark::DoNotOptimize(tovak::WildMatch(pattern, text));
}
BENCHMARK(BM_WildMatchManyStars)
    ->ArgsProduct({{2, 6, 9, 16, 30, 100}, {40, 259}})
    ->Unit(benchmark::kMicrosecond);

// The dearest case for the table: no row dies before the first one, so all
// pattern x text cells are computed ("*c***...**a" against "aaa...a"; a run
// of stars never survives compiling, but WildMatch takes any pattern).
void BM_WildMatchFullTable(benchmark::State& state) {
    const std::u16string pattern =
        u"*c" + std::u16string(static_cast<size_t>(state.range(0)) - 3, u'*') + u"a";
    const std::u16string text(static_cast<size_t>(state.range(1)), u'a');
    for (auto _ : state) benchmark::DoNotOptimize(tovak::WildMatch(pattern, text));
}
BENCHMARK(BM_WildMatchFullTable)
    ->ArgsProduct({{10, 100, 1023}, {40, 259}})
    ->Unit(benchmark::kMicrosecond);

void BM_RecursiveManyStars(benchmark::State& state) {
    const std::u16string pattern = StarMask(static_cast<int>(state.range(0)));
    const std::u16string text(static_cast<size_t>(state.range(1)), u'a');
    for (auto _ : state) benchmark::DoNotOptimize(RecursiveWildMatch(pattern, text));
}
BENCHMARK(BM_RecursiveManyStars)
    ->ArgsProduct({{2, 4, 6}, {40}})
    ->Args({9, 40})
    ->Args({4, 259})
    ->Unit(benchmark::kMicrosecond);

void BM_WildMatchEverydayWord(benchmark::State& state) {
    const std::u16string text = u"My Classic Music Collection 1999 (remastered).mp3";
    for (auto _ : state) {
        benchmark::DoNotOptimize(tovak::WildMatch(u"*classic*", text));
        benchmark::DoNotOptimize(tovak::WildMatch(u"*screenshot?.jpg*", text));
    }
}
BENCHMARK(BM_WildMatchEverydayWord);

// One item through the whole matcher: three words and a station word.
void BM_MatchesItem(benchmark::State& state) {
    tovak::SearchQuery query;
    tovak::FileItem item;
    const std::u16string mask = u"classic music ~.wav ~\\\\backup";
    query.Compile(mask);
    std::strcpy(item.station, "STATION1");
    std::strcpy(item.folder, "\\Users\\Public\\Music\\Classic");
    std::strcpy(item.name, "My Classic Music Collection 1999 (remastered).mp3");
    for (auto _ : state) benchmark::DoNotOptimize(tovak::Matches(query, item, true, true, mask));
}
BENCHMARK(BM_MatchesItem);

}  // namespace

BENCHMARK_MAIN();
