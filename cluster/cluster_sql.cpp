#include "cluster/cluster_sql.h"

#include <limits>

#include "cluster/clickhouse_client.h"
#include "database/search_query.h"
#include "platform/text.h"
#include "search/hidden_shares.h"

namespace tovak {
namespace {

// The column of a sort column's value.
const char* SortKey(int column) {
    static const char* const kKeys[] = {"station", "folder", "name", "size", "created", "modified", "scanned"};
    return column >= 0 && column < 7 ? kKeys[column] : kKeys[0];
}

// A word's pattern as the local match uses it: the "*.*" rule applied, every
// character in lower case.
std::u16string LoweredPattern(const QueryWord& word) {
    std::u16string pattern = word.pattern;
    constexpr std::u16string_view kAnyName = u"*.*";
    if (pattern.size() >= kAnyName.size() && std::u16string_view(pattern).substr(pattern.size() - 3) == kAnyName) {
        pattern.resize(pattern.size() - 3);
        pattern.push_back(u'*');
    }
    return platform::ToLower(pattern);
}

// The test of a word's pattern on one lowered column, negation aside.
std::string PatternTest(const std::u16string& pattern, const std::string& column) {
    const bool starred = pattern.size() >= 1 && pattern.front() == u'*' && pattern.back() == u'*';
    if (starred) {
        const std::u16string inner = pattern.size() < 2 ? std::u16string() : pattern.substr(1, pattern.size() - 2);
        if (inner.find_first_of(u"*?") == std::u16string::npos) {
            if (inner.empty()) return "1";
            return "position(" + column + ", " + SqlString(platform::WideToUtf8(inner)) + ") > 0";
        }
    }
    std::string like;
    for (const char16_t c : pattern) {
        switch (c) {
            case u'*': like += '%'; break;
            case u'?': like += '_'; break;
            case u'%': like += "\\%"; break;
            case u'_': like += "\\_"; break;
            case u'\\': like += "\\\\"; break;
            default: like += platform::WideToUtf8(std::u16string(1, c));
        }
    }
    return "like(" + column + ", " + SqlString(like) + ")";
}

// "column >= low AND column <= high" of an inclusive range, a side left out
// where the range has no limit.
std::string RangeTest(const char* column, int64_t low, int64_t high) {
    std::string test;
    if (low != std::numeric_limits<int64_t>::min()) test = std::string(column) + " >= " + std::to_string(low);
    if (high != std::numeric_limits<int64_t>::max()) {
        test += (test.empty() ? "" : " AND ") + std::string(column) + " <= " + std::to_string(high);
    }
    return test.empty() ? "1" : test;
}

// The test of a filter word, negation aside, with the values the word
// worked out when it was compiled: a size or extension word passes files
// only, a modified word files and folders; a malformed word nothing. The
// bounds of "modified:today" and the like are this service's local days,
// worked out here, never by the engine's clock.
std::string FilterTest(const QueryWord& word) {
    if (word.malformed) return "0";
    switch (word.kind) {
        case QueryWord::Kind::kSize:
            return "is_folder = 0 AND " + RangeTest("size", word.low, word.high);
        case QueryWord::Kind::kModified:
            // The local test compares the time as a signed number.
            return RangeTest("toInt64(modified)", word.low, word.high);
        default: {
            // The text after the last dot of the lowered name, or nothing.
            const std::string extension = "extract(m_name, '[.]([^.]*)$')";
            std::string any;
            for (const std::u16string& wanted : word.extensions) {
                any += (any.empty() ? "" : " OR ") + PatternTest(platform::ToLower(wanted), extension);
            }
            return "is_folder = 0 AND (" + (any.empty() ? std::string("0") : any) + ")";
        }
    }
}

std::string WordTest(const QueryWord& word) {
    if (word.IsFilter()) return (word.negated ? "NOT (" : "(") + FilterTest(word) + ")";
    const char* column = word.kind == QueryWord::Kind::kStation  ? "m_station"
                         : word.kind == QueryWord::Kind::kFolder ? "m_folder"
                                                                 : "m_name";
    std::string test = PatternTest(LoweredPattern(word), column);
    if (word.negated) test = "NOT (" + test + ")";
    if (word.kind != QueryWord::Kind::kName) test = std::string("(") + column + " = '' OR " + test + ")";
    return test;
}

// "a, b" with the direction after each column.
std::string Columns(std::string_view columns, const char* direction) {
    std::string out;
    size_t start = 0;
    while (start <= columns.size()) {
        size_t comma = columns.find(',', start);
        if (comma == std::string_view::npos) comma = columns.size();
        out += (out.empty() ? "" : ", ") + std::string(columns.substr(start, comma - start)) + direction;
        start = comma + 1;
    }
    return out;
}

std::string OrderBy(const ClusterSearch& search) {
    const char* direction = search.ascending ? "" : " DESC";
    if (search.folder_only) return Columns("k,site,station,folder", direction);
    return Columns(std::string(SortKey(search.sort_column)) + ",site,station,folder,name,seq", direction);
}

// The rows the person may see: this site's outside its hidden shares,
// the other sites' public ones (or all of them).
std::string VisibilityCondition(const ClusterSearch& search) {
    std::string hidden;
    if (search.hidden != nullptr) {
        for (const HiddenShares::Station& station : search.hidden->Stations()) {
            std::string shares;
            for (const std::string& share : station.shares) {
                shares += (shares.empty() ? "" : ", ") + SqlString(platform::ToLowerUtf8(share));
            }
            std::string test = "m_station = " + SqlString(platform::ToLowerUtf8(station.name));
            if (!shares.empty()) test += std::string(station.all ? " AND m_share NOT IN (" : " AND m_share IN (") + shares + ")";
            hidden += (hidden.empty() ? "(" : " OR (") + test + ")";
        }
    }
    // A row without its share (sent before rows carried one) is left out
    // until its site sends again.
    std::string own = "site = " + SqlString(search.site) + " AND m_share != ''";
    if (!hidden.empty()) own += " AND NOT (" + hidden + ")";
    const std::string others = "site != " + SqlString(search.site) + (search.other_sites_private ? " AND is_private = 0" : "");
    return "((" + own + ") OR (" + others + "))";
}

}  // namespace

std::string SearchCondition(const ClusterSearch& search) {
    std::string kinds;
    if (search.files && search.folders) {
        kinds = "1";
    } else if (search.files) {
        kinds = "is_folder = 0";
    } else if (search.folders) {
        kinds = "is_folder = 1";
    } else {
        return "0";
    }
    std::string match;
    if (search.everything) {
        match = "1";
    } else if (search.query == nullptr || search.query->Terms().empty()) {
        match = "0";
    } else {
        for (const QueryTerm& term : search.query->Terms()) {
            std::string all;
            for (const QueryWord& word : term.words) all += (all.empty() ? "" : " AND ") + WordTest(word);
            if (all.empty()) all = "1";
            match += (match.empty() ? "(" : " OR (") + all + ")";
        }
    }
    std::string condition = "(" + kinds + ") AND (" + match + ")";
    if (search.one_station) {
        condition += " AND m_station = " + SqlString(platform::ToLowerUtf8(search.station));
    }
    if (search.trimmed) condition += " AND " + VisibilityCondition(search);
    return condition;
}

std::string CountSql(const ClusterSearch& search, const std::string& table) {
    if (search.folder_only) {
        return "SELECT count() FROM (SELECT 1 FROM " + table + " WHERE " + SearchCondition(search) +
               " GROUP BY site, station, folder)";
    }
    return "SELECT count() FROM " + table + " WHERE " + SearchCondition(search);
}

std::string RowsSql(const ClusterSearch& search, const std::string& table, int64_t first, int64_t limit) {
    const std::string page = " LIMIT " + std::to_string(first) + ", " + std::to_string(limit);
    if (search.folder_only) {
        const std::string key = SortKey(search.sort_column);
        const std::string pick = search.ascending ? "min(" + key + ")" : "max(" + key + ")";
        return "SELECT site, station, folder, '.', 0, 0, 0, 0, " + pick + " AS k FROM " + table + " WHERE " +
               SearchCondition(search) + " GROUP BY site, station, folder ORDER BY " + OrderBy(search) + page;
    }
    return "SELECT site, station, folder, name, size, created, modified, scanned FROM " + table + " WHERE " +
           SearchCondition(search) + " ORDER BY " + OrderBy(search) + page;
}

}  // namespace tovak
