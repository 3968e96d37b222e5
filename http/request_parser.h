// A request as the client thread hands it over, and the request parameters
// that the response documents and pages read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovak {

// The header lines of one request in order, each without its CR LF; lines[0]
// is the request line ("GET /index.html HTTP/1.1"). When the request had a
// Content-Length header, `body` holds exactly that many bytes (possibly none).
struct RequestLines {
    static constexpr size_t kMaxLines = 128;

    std::vector<std::string> lines;
    std::optional<std::string> body;
};

// The three words of a request line, each at most 1023 characters.
struct RequestWords {
    std::string method;
    std::string uri;
    std::string version;
};
constexpr size_t kMaxRequestWord = 1023;
RequestWords SplitRequestLine(std::string_view request_line);

// Whether the connection ends after the answer to this request: every
// request of a version other than HTTP/1.1 (an HTTP/1.0 connection stays
// open only when the answer says "Connection: keep-alive", which ours do
// not), and any request whose Connection header names "close".
bool ConnectionEndsAfter(const RequestLines& request);

// The value of the first header line named `name` (compared without case;
// blanks around the name and the value dropped) among `lines` from
// `first`; false when there is none.
bool FindHeaderValue(const std::vector<std::string>& lines, size_t first, std::string_view name,
                     std::string* value);
// The same among the header lines of a request (after its request line).
inline bool FindHeaderValue(const RequestLines& request, std::string_view name, std::string* value) {
    return FindHeaderValue(request.lines, 1, name, value);
}

// Whether the answer is to carry its head only (the method HEAD).
bool IsHeadRequest(const RequestLines& request);

// The first header line (after the request line) whose name is
// Content-Length, compared without case; null when there is none.
const std::string* FindContentLengthLine(const RequestLines& request);

// The request parameters: up to 128 name/value pairs in request order. Each
// value is kept as the browser sent it (URL-decoded bytes) and, for HTML
// pages, converted from UTF-8 to the system code page.
class ParameterStore {
public:
    static constexpr size_t kMaxEntries = 128;
    static constexpr size_t kMaxQuery = 1023;

    struct Entry {
        std::string name;
        std::string raw_value;
        std::optional<std::string> text_value;
    };

    // Fills the store from the request: the URI's query for the method
    // "GET" (compared with case), the body for every other method. With
    // `text_values` each value is also converted to the system code page.
    void Parse(const RequestLines& request, bool text_values);
    // Splits a query into its pairs and adds them.
    void ParseQuery(std::string_view query, bool text_values);

    // Lookups by name (compared with case; the first occurrence counts).
    // False when no parameter has the name; *out is then untouched. With a
    // match, a present non-empty value is copied, at most size-1 bytes and a
    // NUL (the copy ends at a NUL byte of the value); an absent or empty
    // value fills all `size` bytes with zeros.
    bool GetParam(std::string_view name, char* out, size_t size) const;
    bool GetRawParam(std::string_view name, char* out, size_t size) const;
    // The same into a string: at most size-1 bytes, empty for an absent or
    // empty value.
    bool GetParam(std::string_view name, std::string* out, size_t size) const;
    bool GetRawParam(std::string_view name, std::string* out, size_t size) const;
    // The presence test: whether a parameter has the name.
    bool GetParam(std::string_view name) const { return Find(name) != nullptr; }
    bool GetRawParam(std::string_view name) const { return Find(name) != nullptr; }

    const std::vector<Entry>& Entries() const { return entries_; }
    void Clear() { entries_.clear(); }

private:
    const Entry* Find(std::string_view name) const;
    static std::string_view TextValue(const Entry& entry);
    static std::string_view RawValue(const Entry& entry);
    std::vector<Entry> entries_;
};

// The query of a request, as the parameters are read from it: the text after
// the URI's first "?" for GET, the body for other methods (a body of 1024
// bytes or more becomes its first 1022 bytes and "*"), at most 1023 bytes.
std::string RequestQuery(const RequestLines& request);

// Fills `store` from the request (see ParameterStore::Parse).
void ParseParameters(ParameterStore* store, const RequestLines& request, bool text_values);

}  // namespace tovak
