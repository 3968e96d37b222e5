#include "http/request_parser.h"

#include <algorithm>
#include <cstring>

#include "http/escaping.h"
#include "platform/text.h"

namespace tovak {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The next blank-separated word of `text` from `*pos`, whole.
std::string_view NextWord(std::string_view text, size_t* pos) {
    size_t start = *pos;
    while (start < text.size() && IsBlank(text[start])) ++start;
    size_t end = start;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    *pos = end;
    return text.substr(start, end - start);
}

std::string_view UpTo(std::string_view text, size_t limit) {
    return text.substr(0, std::min(text.size(), limit));
}

// The value as a C string would hold it: up to its first NUL byte.
std::string_view AsText(std::string_view value) {
    size_t nul = value.find('\0');
    return nul == std::string_view::npos ? value : value.substr(0, nul);
}

bool CopyValue(std::string_view text, char* out, size_t size) {
    if (out == nullptr || size == 0) return true;
    if (text.empty()) {
        std::memset(out, 0, size);
        return true;
    }
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return true;
}

bool CopyValue(std::string_view text, std::string* out, size_t size) {
    if (out != nullptr) out->assign(UpTo(text, size == 0 ? 0 : size - 1));
    return true;
}

}  // namespace

RequestWords SplitRequestLine(std::string_view request_line) {
    size_t pos = 0;
    RequestWords words;
    words.method = std::string(UpTo(NextWord(request_line, &pos), kMaxRequestWord));
    words.uri = std::string(UpTo(NextWord(request_line, &pos), kMaxRequestWord));
    words.version = std::string(UpTo(NextWord(request_line, &pos), kMaxRequestWord));
    return words;
}

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the comma-separated list `value` holds `token` (without case).
bool ListHolds(std::string_view value, std::string_view token) {
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string_view::npos) comma = value.size();
        std::string_view item = value.substr(start, comma - start);
        while (!item.empty() && IsBlank(item.front())) item.remove_prefix(1);
        while (!item.empty() && IsBlank(item.back())) item.remove_suffix(1);
        if (item.size() == token.size() &&
            std::equal(item.begin(), item.end(), token.begin(),
                       [](char a, char b) { return Lower(a) == Lower(b); })) {
            return true;
        }
        start = comma + 1;
    }
    return false;
}

}  // namespace

bool ConnectionEndsAfter(const RequestLines& request) {
    if (request.lines.empty()) return true;
    bool close = false;
    for (size_t i = 1; i < request.lines.size(); ++i) {
        std::string_view line = request.lines[i];
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
        if (!ListHolds(name, "connection")) continue;
        const std::string_view value = line.substr(colon + 1);
        close = close || ListHolds(value, "close");
    }
    // An HTTP/1.0 connection is kept only when the answer says
    // "Connection: keep-alive"; ours never do.
    return close || SplitRequestLine(request.lines[0]).version != "HTTP/1.1";
}

bool FindHeaderValue(const std::vector<std::string>& lines, size_t first, std::string_view name,
                     std::string* value) {
    for (size_t i = first; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = line.substr(0, colon);
        while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
        while (!key.empty() && IsBlank(key.front())) key.remove_prefix(1);
        if (key.size() != name.size() ||
            !std::equal(key.begin(), key.end(), name.begin(),
                        [](char a, char b) { return Lower(a) == Lower(b); })) {
            continue;
        }
        std::string_view text = line.substr(colon + 1);
        while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
        while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
        if (value != nullptr) value->assign(text);
        return true;
    }
    return false;
}

bool IsHeadRequest(const RequestLines& request) {
    return !request.lines.empty() && SplitRequestLine(request.lines[0]).method == "HEAD";
}

const std::string* FindContentLengthLine(const RequestLines& request) {
    static constexpr std::string_view kName = "CONTENT-LENGTH:";
    for (size_t i = 1; i < request.lines.size(); ++i) {
        const std::string& line = request.lines[i];
        if (line.size() < kName.size()) continue;
        bool match = true;
        for (size_t k = 0; k < kName.size() && match; ++k) {
            char c = line[k];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            match = c == kName[k];
        }
        if (match) return &line;
    }
    return nullptr;
}

std::string RequestQuery(const RequestLines& request) {
    if (request.lines.empty()) return {};
    std::string_view request_line = request.lines[0];
    size_t pos = 0;
    std::string_view method = NextWord(request_line, &pos);
    // HEAD asks for the head of what GET answers, with the same query.
    if (method == "GET" || method == "HEAD") {
        std::string_view uri = NextWord(request_line, &pos);
        size_t question = uri.find('?');
        if (question == std::string_view::npos) return {};
        return std::string(UpTo(uri.substr(question + 1), ParameterStore::kMaxQuery));
    }
    if (FindContentLengthLine(request) == nullptr || !request.body.has_value()) return {};
    std::string_view body = AsText(*request.body);
    if (body.size() <= ParameterStore::kMaxQuery) return std::string(body);
    return std::string(body.substr(0, ParameterStore::kMaxQuery - 1)) + "*";
}

void ParameterStore::Parse(const RequestLines& request, bool text_values) {
    ParseQuery(RequestQuery(request), text_values);
}

void ParameterStore::ParseQuery(std::string_view query, bool text_values) {
    if (query.empty()) return;
    for (size_t start = 0; start <= query.size();) {
        size_t amp = query.find('&', start);
        if (amp == std::string_view::npos) amp = query.size();
        std::string_view pair = query.substr(start, amp - start);
        start = amp + 1;

        size_t equals = pair.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        if (entries_.size() >= kMaxEntries) continue;

        Entry entry;
        entry.name = UrlDecode(pair.substr(0, equals));
        entry.raw_value = UrlDecode(pair.substr(equals + 1));
        if (text_values) {
            std::string text;
            if (WideToAnsi(platform::Utf8ToWide(entry.raw_value), &text) == 0) {
                entry.text_value = std::move(text);
            }
        }
        entries_.push_back(std::move(entry));
    }
}

const ParameterStore::Entry* ParameterStore::Find(std::string_view name) const {
    for (const Entry& entry : entries_) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

std::string_view ParameterStore::TextValue(const Entry& entry) {
    return entry.text_value.has_value() ? AsText(*entry.text_value) : std::string_view();
}

std::string_view ParameterStore::RawValue(const Entry& entry) {
    return AsText(entry.raw_value);
}

bool ParameterStore::GetParam(std::string_view name, char* out, size_t size) const {
    const Entry* entry = Find(name);
    return entry != nullptr && CopyValue(TextValue(*entry), out, size);
}

bool ParameterStore::GetRawParam(std::string_view name, char* out, size_t size) const {
    const Entry* entry = Find(name);
    return entry != nullptr && CopyValue(RawValue(*entry), out, size);
}

bool ParameterStore::GetParam(std::string_view name, std::string* out, size_t size) const {
    const Entry* entry = Find(name);
    return entry != nullptr && CopyValue(TextValue(*entry), out, size);
}

bool ParameterStore::GetRawParam(std::string_view name, std::string* out, size_t size) const {
    const Entry* entry = Find(name);
    return entry != nullptr && CopyValue(RawValue(*entry), out, size);
}

void ParseParameters(ParameterStore* store, const RequestLines& request, bool text_values) {
    store->Parse(request, text_values);
}

}  // namespace tovak
