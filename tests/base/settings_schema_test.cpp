// The settings schema against the source tree: every key constant is in the
// table, no program spells a key or section out as text in a profile call,
// and every key that a program writes is read by a unit that acts on it
// (or the schema says who else reads it).
#include "base/settings_schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tovak {
namespace {

namespace fs = std::filesystem;

// The folders of the programs (service, pages, scan, mail, applet, installer,
// uninstaller) and of the libraries they share.
const char* const kProgramFolders[] = {"base",    "service", "http",  "database", "scanning", "search",
                                       "pages",   "mail",    "setup", "applet",  "cluster"};

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text with comments blanked (string literals kept, line breaks kept).
std::string WithoutComments(const std::string& text) {
    std::string out = text;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '"' || out[i] == '\'') {
            const char quote = out[i];
            for (++i; i < out.size() && out[i] != quote; ++i) {
                if (out[i] == '\\') ++i;
            }
        } else if (out.compare(i, 2, "//") == 0) {
            while (i < out.size() && out[i] != '\n') out[i++] = ' ';
        } else if (out.compare(i, 2, "/*") == 0) {
            const size_t end = out.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? out.size() : end + 2;
            for (; i < stop; ++i) {
                if (out[i] != '\n') out[i] = ' ';
            }
            --i;
        }
    }
    return out;
}

// The name of the call whose argument list holds position `at`, or "" when
// the statement around it is not a call's argument.
std::string EnclosingCall(const std::string& text, size_t at) {
    int depth = 0;
    for (size_t i = at; i-- > 0;) {
        const char c = text[i];
        if (c == ')') {
            ++depth;
        } else if (c == '(') {
            if (depth-- > 0) continue;
            size_t end = i;
            while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
            size_t start = end;
            while (start > 0 && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '_')) {
                --start;
            }
            return text.substr(start, end - start);
        } else if (depth == 0 && (c == ';' || c == '}')) {
            return {};
        }
    }
    return {};
}

// Which argument (0 for the first) of its call position `at` is in.
int ArgumentIndex(const std::string& text, size_t at) {
    int depth = 0, commas = 0;
    for (size_t i = at; i-- > 0;) {
        const char c = text[i];
        if (c == ')' || c == '}' || c == ']') {
            ++depth;
        } else if (c == '(' || c == '{' || c == '[') {
            if (depth == 0 && c == '(') return commas;
            if (depth > 0) --depth;
        } else if (c == ',' && depth == 0) {
            ++commas;
        } else if (c == ';' && depth == 0) {
            break;
        }
    }
    return commas;
}

bool StartsWithVerb(const std::string& call, std::initializer_list<const char*> verbs) {
    std::string lower = call;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* verb : verbs) {
        if (lower.rfind(verb, 0) == 0) return true;
    }
    return false;
}

enum class Use { kRead, kWrite, kLimit, kUnknown };

Use Classify(const std::string& call, const std::string& member) {
    // The range and default of a key serve the checks of a form.
    if (member == "min" || member == "max" || member == "fallback" || member == "type") return Use::kLimit;
    if (StartsWithVerb(call, {"write", "store", "assign", "erase", "set", "add", "replace", "delete"})) {
        return Use::kWrite;
    }
    if (StartsWithVerb(call, {"read", "get", "find", "has", "is", "on", "checked", "area"})) return Use::kRead;
    // A name compared with a key's name.
    if (call == "IniNamesEqual" || call == "SameAsciiNoCase") return Use::kRead;
    return Use::kUnknown;
}

struct Source {
    std::string unit;  // folder/file without extension
    std::string text;  // comments blanked
};

std::vector<Source> ProgramSources() {
    std::vector<Source> sources;
    const fs::path root = TOVAK_SOURCE_DIR;
    for (const char* folder : kProgramFolders) {
        const fs::path dir = root / folder;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            const std::string relative = fs::relative(entry.path(), root).generic_string();
            if (relative == "base/settings_schema.h" || relative == "base/settings_schema.cpp") continue;
            sources.push_back({fs::path(relative).replace_extension().generic_string(),
                               WithoutComments(ReadWhole(entry.path()))});
        }
    }
    return sources;
}

// The constants of the header in their order, with the name each stores.
std::vector<std::pair<std::string, std::string>> HeaderKeys() {
    const std::string header = ReadWhole(fs::path(TOVAK_SOURCE_DIR) / "base/settings_schema.h");
    std::vector<std::pair<std::string, std::string>> keys;
    const std::regex key(R"(inline constexpr Key (k\w+)\{\s*\w+,\s*"([^"]*)\")");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), key); it != std::sregex_iterator(); ++it) {
        keys.emplace_back((*it)[1].str(), (*it)[2].str());
    }
    return keys;
}

bool SourceTreeReadable() { return fs::is_regular_file(fs::path(TOVAK_SOURCE_DIR) / "base/settings_schema.h"); }

TEST(SettingsSchema, TableHoldsEveryConstantOfTheHeaderInOrder) {
    if (!SourceTreeReadable()) GTEST_SKIP() << "source tree not reachable from here";
    const auto header = HeaderKeys();
    const auto table = settings::AllKeys();
    ASSERT_EQ(header.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(header[i].second, table[i]->name) << header[i].first;
}

TEST(SettingsSchema, KeysAreUniqueWithinTheirSectionAndIntegersHaveARange) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const settings::Key* key : settings::AllKeys()) {
        const std::string section = key->section ? key->section : "<station>";
        EXPECT_TRUE(seen.insert({section, key->name}).second) << section << " " << key->name;
        if (key->type == settings::Type::kInteger && key->max > key->min) {
            const int fallback = std::atoi(key->fallback);
            EXPECT_TRUE(fallback >= key->min && fallback <= key->max) << key->name;
        }
    }
}

TEST(SettingsSchema, NoProgramSpellsAKeyOrSectionOutInAProfileCall) {
    if (!SourceTreeReadable()) GTEST_SKIP() << "source tree not reachable from here";
    std::set<std::string> names = {settings::kGeneralSection, settings::kStatisticsGeneralSection};
    for (const settings::Key* key : settings::AllKeys()) names.insert(key->name);
    // Calls that take the name of a form field or an HTML attribute, which
    // may be spelled like a key ("bymask", "name").
    const std::set<std::string> field_calls = {"GetParam",  "GetRawParam",  "ReadTextField", "Field",
                                               "TextBox",   "CheckBox",     "Radio",         "HiddenField",
                                               "WriteText", "WriteSwitch",  "WritePassword", "SaveRequested",
                                               "CommandRequested", "DaySelect", "SubmitLink", "SelectedShares"};
    std::vector<std::string> found;
    for (const Source& source : ProgramSources()) {
        for (const std::string& name : names) {
            const std::string literal = "\"" + name + "\"";
            for (size_t at = source.text.find(literal); at != std::string::npos;
                 at = source.text.find(literal, at + 1)) {
                const std::string call = EnclosingCall(source.text, at);
                if (call.empty() || field_calls.count(call)) continue;
                // A table of JSON or form names ({"name", 2}) is no key.
                size_t before = at;
                while (before > 0 && std::isspace(static_cast<unsigned char>(source.text[before - 1]))) --before;
                const bool table_entry = before > 0 && source.text[before - 1] == '{' && call != "push_back";
                if (!table_entry) found.push_back(source.unit + ": " + literal + " in " + call);
            }
        }
    }
    // The raw profile calls remain for names that a program builds (the
    // count memo's sections and keys): no text at all goes into them.
    const std::set<std::string> profile_calls = {"GetString", "GetInt",    "WriteString",   "WriteInt",
                                                 "FindValue", "SetValue",  "DeleteKey",     "HasSection",
                                                 "AddSection", "WriteStrings", "DeleteSection", "SectionExists"};
    const std::regex literal_text(R"("(?:[^"\\\n]|\\.)*")");
    for (const Source& source : ProgramSources()) {
        for (auto it = std::sregex_iterator(source.text.begin(), source.text.end(), literal_text);
             it != std::sregex_iterator(); ++it) {
            const std::string call = EnclosingCall(source.text, static_cast<size_t>(it->position(0)));
            // The section and the key; a value may be any text.
            if (profile_calls.count(call) && ArgumentIndex(source.text, static_cast<size_t>(it->position(0))) < 2) {
                found.push_back(source.unit + ": " + it->str() + " in " + call);
            }
        }
    }
    EXPECT_TRUE(found.empty()) << "spelled out instead of named through base/settings_schema.h:\n"
                               << ::testing::PrintToString(found);
}

TEST(SettingsSchema, EveryKeyAProgramWritesIsReadWhereItActs) {
    if (!SourceTreeReadable()) GTEST_SKIP() << "source tree not reachable from here";
    const auto header = HeaderKeys();
    const auto table = settings::AllKeys();
    ASSERT_EQ(header.size(), table.size());
    std::map<std::string, const settings::Key*> by_constant;
    for (size_t i = 0; i < table.size(); ++i) by_constant[header[i].first] = table[i];

    std::map<std::string, std::set<std::string>> readers, writers;
    std::vector<std::string> unknown;
    bool prefix_used = false;
    const std::regex use(R"(\b(k[A-Z]\w*)\b(\s*\.\s*(\w+))?)");
    for (const Source& source : ProgramSources()) {
        prefix_used = prefix_used || source.text.find("kTotalsKeyPrefix") != std::string::npos;
        for (auto it = std::sregex_iterator(source.text.begin(), source.text.end(), use);
             it != std::sregex_iterator(); ++it) {
            const std::string constant = (*it)[1].str();
            if (!by_constant.count(constant)) continue;
            const size_t at = static_cast<size_t>(it->position(0));
            const std::string call = EnclosingCall(source.text, at);
            switch (Classify(call, (*it)[3].str())) {
                case Use::kRead: readers[constant].insert(source.unit); break;
                case Use::kWrite: writers[constant].insert(source.unit); break;
                case Use::kLimit: break;
                case Use::kUnknown: unknown.push_back(source.unit + ": " + constant + " in " + (call.empty() ? "(no call)" : call)); break;
            }
        }
    }
    // A use the scan cannot tell apart would let a writer without reader
    // pass: name the call after what it does (Read..., Write..., ...).
    EXPECT_TRUE(unknown.empty()) << ::testing::PrintToString(unknown);

    for (const auto& [constant, key] : by_constant) {
        const auto& wrote = writers[constant];
        if (wrote.empty()) continue;
        // The pages, the applet and the installer edit settings: one of them
        // that writes a key and shows it back is no reader of it. Some unit
        // that acts on the value (service, scan, mail, ...) must read it.
        const auto& read = readers[constant];
        const bool read_elsewhere = std::any_of(read.begin(), read.end(), [](const std::string& unit) {
            return unit.rfind("pages/", 0) != 0 && unit.rfind("applet/", 0) != 0 && unit.rfind("setup/", 0) != 0;
        });
        switch (key->reach) {
            case settings::Reach::kPrograms:
                EXPECT_TRUE(read_elsewhere)
                    << constant << " (\"" << key->name << "\") is written by " << ::testing::PrintToString(wrote)
                    << " and read by no unit that acts on it";
                break;
            case settings::Reach::kEditors:
                EXPECT_FALSE(readers[constant].empty()) << constant << " is written and never read";
                break;
            case settings::Reach::kComposed:
                EXPECT_TRUE(prefix_used) << constant << " relies on the count memo's composed names";
                break;
            case settings::Reach::kOutside:
                break;
        }
    }
    // Every key of the table is used by some program.
    for (const auto& [constant, key] : by_constant) {
        EXPECT_TRUE(!readers[constant].empty() || !writers[constant].empty()) << constant << " is used nowhere";
    }
}

}  // namespace
}  // namespace tovak
