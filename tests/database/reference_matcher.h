// Matches as the search language defines it, written plainly: every text of
// the item converted to wide text, then the OR terms and their words tested
// with MatchName. The tests and the fuzzer hold the prepared matcher against
// it.
#pragma once

#include <string>
#include <string_view>

#include "database/records.h"
#include "database/search_query.h"
#include "platform/text.h"

namespace tovak::testing {

inline bool ReferenceMatches(const SearchQuery& query, const FileItem& item, bool files, bool folders,
                             std::u16string_view mask_text) {
    if (mask_text.empty()) return true;
    std::u16string station = platform::Utf8ToWide(std::string(TextOf(item.station)));
    std::u16string folder = platform::Utf8ToWide(std::string(TextOf(item.folder)));
    std::u16string name = platform::Utf8ToWide(std::string(TextOf(item.name)));
    if (name == u".") {
        if (!folders) return false;
        size_t cut = folder.rfind(u'\\');
        name = cut == std::u16string::npos ? folder : folder.substr(cut + 1);
        folder = cut == std::u16string::npos ? u"" : folder.substr(0, cut);
    } else if (!files) {
        return false;
    }
    for (const QueryTerm& term : query.Terms()) {
        bool all = true;
        for (const QueryWord& word : term.words) {
            bool pass;
            if (word.kind == QueryWord::Kind::kStation && station.empty()) {
                pass = true;
            } else if (word.kind == QueryWord::Kind::kFolder && folder.empty()) {
                pass = true;
            } else {
                const std::u16string& text = word.kind == QueryWord::Kind::kStation  ? station
                                             : word.kind == QueryWord::Kind::kFolder ? folder
                                                                                     : name;
                pass = MatchName(text, word.pattern) != word.negated;
            }
            if (!pass) {
                all = false;
                break;
            }
        }
        if (all) return true;
    }
    return false;
}

}  // namespace tovak::testing
