// libFuzzer target: the request reader of a connection and the parsing of
// the request parameters.
//
// The input is a byte stream as a client sends it on one connection, cut into
// TCP segments at points that the input itself chooses:
//   byte 0        bit 0: the parameters also get text values (HTML pages)
//                 bit 1: the small fallback request buffer (5120 bytes)
//                 bit 2: the first byte of each further request arrives
//                        through PutByte, as the connection watcher hands it
//                 bits 3-7: how many segment-length bytes follow (0 to 31)
//   then          that many segment lengths (1 to 128, or multiples of 32
//                 up to 4096 for the values above 127); after them each read
//                 takes what the reader offers
//   the rest      the stream
// Every complete request is checked against the stream it came from (its
// lines and body are exactly the bytes sent, nothing beyond what arrived is
// taken, the limits of lines, words and buffer hold) and then goes through
// RequestQuery, ParseParameters, GetParam/GetRawParam and UrlDecode with
// their invariants. Any broken invariant aborts.
//
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DTOVAK_FUZZ=ON -DTOVAK_TESTS=OFF
//   cmake --build build/fuzz --target request_fuzz
//   build/fuzz/request_fuzz tests/fuzz/corpus/request
// (tests/fuzz/run_request_fuzz.sh does all three.)
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/escaping.h"
#include "http/request_parser.h"
#include "http/request_reader.h"

namespace {

using tovak::ParameterStore;
using tovak::RequestLines;
using tovak::RequestReader;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void Check(bool condition, const char* what) {
    if (!condition) Fail(what);
}

// Up to `count` bytes of `text` from `pos`; none when `pos` lies beyond it.
std::string_view Slice(std::string_view text, size_t pos, size_t count) {
    return pos > text.size() ? std::string_view() : text.substr(pos, count);
}

bool IsReaderBlank(char c) { return c == ' ' || c == '\t'; }

// The longest blank-separated word among the first three of the request line.
size_t LongestWord(std::string_view line) {
    size_t pos = 0;
    size_t longest = 0;
    for (int word = 0; word < 3; ++word) {
        while (pos < line.size() && IsReaderBlank(line[pos])) ++pos;
        const size_t start = pos;
        while (pos < line.size() && !IsReaderBlank(line[pos])) ++pos;
        longest = std::max(longest, pos - start);
    }
    return longest;
}

// Whether a header line after the request line has the name `lower_name`
// (compared without case, blanks before the colon allowed).
bool HasHeaderNamed(const RequestLines& request, std::string_view lower_name) {
    for (size_t i = 1; i < request.lines.size(); ++i) {
        std::string_view line = request.lines[i];
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && IsReaderBlank(name.back())) name.remove_suffix(1);
        if (name.size() != lower_name.size()) continue;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k) {
            same = std::tolower(static_cast<unsigned char>(name[k])) == lower_name[k];
        }
        if (same) return true;
    }
    return false;
}

// The number in a Content-Length line without blanks and leading zeros.
std::string LengthDigits(std::string_view line) {
    std::string digits;
    for (size_t i = 15; i < line.size(); ++i) {
        if (line[i] >= '0' && line[i] <= '9') digits.push_back(line[i]);
    }
    const size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// Checks a complete request against the stream bytes from `start`, of which
// `fed` have arrived; returns where the request ends in the stream.
size_t CheckRequest(const RequestReader& reader, std::string_view stream, size_t start, size_t fed) {
    const RequestLines& request = reader.Request();
    Check(request.lines.size() <= RequestLines::kMaxLines, "more than 128 lines");
    Check(!reader.HeadCut() || request.lines.size() == RequestLines::kMaxLines,
          "head cut before its 128th line");
    const std::string_view arrived = stream.substr(0, fed);
    size_t pos = start;
    // Empty lines before the request line belong to no request.
    while (Slice(arrived, pos, 2) == "\r\n") pos += 2;
    for (const std::string& line : request.lines) {
        Check(!line.empty(), "an empty header line");
        Check(line.find("\r\n") == std::string::npos, "a line holds a line end");
        Check(line.size() <= reader.Capacity(), "a line longer than the buffer");
        Check(Slice(arrived, pos, line.size()) == line, "a line differs from what was sent");
        pos += line.size();
        Check(Slice(arrived, pos, 2) == "\r\n", "a line does not end in CR LF");
        pos += 2;
    }
    if (reader.HeadCut()) {
        const size_t end = arrived.find("\r\n", pos);
        Check(end != std::string_view::npos, "head cut at a line that has not arrived");
        pos = end + 2;
    } else {
        Check(Slice(arrived, pos, 2) == "\r\n", "head complete without an empty line");
        pos += 2;
    }
    if (!request.lines.empty()) {
        Check(LongestWord(request.lines[0]) <= tovak::kMaxRequestWord,
              "a request line word over 1023 characters was taken");
    }
    const std::string* length_line = tovak::FindContentLengthLine(request);
    Check((length_line != nullptr) == request.body.has_value(),
          "a body without Content-Length or none with it");
    if (request.body.has_value()) {
        Check(LengthDigits(*length_line) == std::to_string(request.body->size()),
              "the body is not Content-Length bytes");
        Check(Slice(arrived, pos, request.body->size()) == *request.body,
              "the body differs from what was sent");
        pos += request.body->size();
    }
    Check(pos <= fed, "the request reaches past the bytes that arrived");
    Check(pos - start <= reader.Capacity(), "the request is larger than the buffer");
    return pos;
}

// Exactly `size` bytes, so that the sanitizer sees a write past them.
struct Output {
    explicit Output(size_t size) : size(size), bytes(new char[size]) { std::memset(bytes.get(), 0x55, size); }
    bool Untouched() const {
        for (size_t i = 0; i < size; ++i) {
            if (bytes[i] != 0x55) return false;
        }
        return true;
    }
    size_t size;
    std::unique_ptr<char[]> bytes;
};

std::string_view UpToNul(std::string_view value) { return value.substr(0, value.find('\0')); }

void CheckCopy(const Output& out, std::string_view value) {
    value = UpToNul(value);
    if (value.empty()) {
        for (size_t i = 0; i < out.size; ++i) Check(out.bytes[i] == 0, "an empty value is not all zeros");
        return;
    }
    const size_t length = strnlen(out.bytes.get(), out.size);
    Check(length < out.size, "a value copy is not terminated within its buffer");
    Check(std::string_view(out.bytes.get(), length) == value.substr(0, std::min(value.size(), out.size - 1)),
          "a value copy differs from the value");
}

std::string PercentEncoded(std::string_view bytes) {
    static const char kUpper[] = "0123456789ABCDEF";
    static const char kLower[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char* hex = (i % 2 == 0) ? kUpper : kLower;
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        out.push_back('%');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

void CheckParameters(const RequestLines& request, bool text_values, size_t probe_size) {
    const std::string query = tovak::RequestQuery(request);
    Check(query.size() <= ParameterStore::kMaxQuery, "a query over 1023 bytes");

    const tovak::RequestWords words = tovak::SplitRequestLine(request.lines.empty() ? "" : request.lines[0]);
    Check(words.method.size() <= tovak::kMaxRequestWord && words.uri.size() <= tovak::kMaxRequestWord &&
              words.version.size() <= tovak::kMaxRequestWord,
          "a request word over 1023 characters");
    Check(tovak::DocumentNameOf(words.uri).size() <= 259, "a document name over 259 characters");

    // Decoding never grows a text, and undoes any percent encoding.
    Check(tovak::UrlDecode(query).size() <= query.size(), "decoding made the text longer");
    Check(tovak::UrlDecode(PercentEncoded(query)) == query, "decoding does not undo percent encoding");

    ParameterStore store;
    tovak::ParseParameters(&store, request, text_values);
    const std::vector<ParameterStore::Entry>& entries = store.Entries();
    Check(entries.size() <= ParameterStore::kMaxEntries, "more than 128 parameters");

    // The pairs that count: those with "=" after at least one character.
    size_t pairs = 0;
    if (!query.empty()) {
        for (size_t start = 0; start <= query.size();) {
            size_t amp = query.find('&', start);
            if (amp == std::string::npos) amp = query.size();
            const std::string_view pair = std::string_view(query).substr(start, amp - start);
            start = amp + 1;
            const size_t equals = pair.find('=');
            if (equals == std::string_view::npos || equals == 0) continue;
            if (pairs < entries.size()) {
                Check(entries[pairs].name == tovak::UrlDecode(pair.substr(0, equals)),
                      "parameters out of request order");
            }
            ++pairs;
        }
    }
    Check(entries.size() == std::min(pairs, ParameterStore::kMaxEntries), "parameters lost or invented");

    for (const ParameterStore::Entry& entry : entries) {
        Check(!entry.name.empty() && entry.name.size() <= ParameterStore::kMaxQuery,
              "a parameter name of no or over 1023 bytes");
        Check(entry.raw_value.size() <= ParameterStore::kMaxQuery, "a value over 1023 bytes");
        Check(!entry.text_value.has_value() || text_values, "a text value without the text flag");

        // The first entry of the name answers.
        const ParameterStore::Entry* first = nullptr;
        for (const ParameterStore::Entry& e : entries) {
            if (e.name == entry.name) {
                first = &e;
                break;
            }
        }
        const std::string_view text =
            first->text_value.has_value() ? std::string_view(*first->text_value) : std::string_view();
        for (size_t size : {size_t{1}, size_t{2}, size_t{1024}, probe_size}) {
            Output raw(size);
            Check(store.GetRawParam(entry.name, raw.bytes.get(), size), "a present name not found (raw)");
            CheckCopy(raw, first->raw_value);
            Output converted(size);
            Check(store.GetParam(entry.name, converted.bytes.get(), size), "a present name not found");
            CheckCopy(converted, text);
            std::string s;
            Check(store.GetRawParam(entry.name, &s, size), "a present name not found (string)");
            Check(s == UpToNul(first->raw_value).substr(0, size - 1), "a string copy differs");
        }
        Check(store.GetParam(entry.name) && store.GetRawParam(entry.name), "presence test failed");

        std::string escaped;
        if (tovak::HtmlEscape(entry.raw_value, &escaped) == 0) {
            Check(escaped.find_first_of(" \"<>") == std::string::npos, "escaping left a special character");
            Check(escaped.size() <= 6 * entry.raw_value.size(), "escaping grew more than six times");
        } else {
            Check(entry.raw_value.empty(), "escaping refused a non-empty text");
        }
    }

    // A name that no parameter has is not found and leaves the buffer alone.
    std::string absent = "\x01";
    while (store.GetRawParam(absent)) absent += '\x01';
    Output untouched(probe_size);
    Check(!store.GetParam(absent, untouched.bytes.get(), probe_size) &&
              !store.GetRawParam(absent, untouched.bytes.get(), probe_size) && untouched.Untouched(),
          "an absent name found or its buffer written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool text_values = (data[0] & 1) != 0;
    const bool fallback = (data[0] & 2) != 0;
    const bool watcher_bytes = (data[0] & 4) != 0;
    size_t split_count = std::min<size_t>(data[0] >> 3, size - 1);
    std::vector<size_t> segments;
    for (size_t i = 0; i < split_count; ++i) {
        const uint8_t v = data[1 + i];
        segments.push_back(v < 128 ? v + 1u : (v - 127u) * 32u);
    }
    const std::string_view stream(reinterpret_cast<const char*>(data + 1 + split_count), size - 1 - split_count);
    const size_t probe_size = 1 + stream.size() % 1100;

    RequestReader reader(fallback ? RequestReader::kFallbackBufferSize : RequestReader::kBufferSize);
    Check(reader.Valid(), "no request buffer");

    size_t fed = 0;          // stream bytes handed to the reader
    size_t start = 0;        // stream offset of the current request
    size_t next_segment = 0;
    size_t requests = 0;
    for (;;) {
        RequestReader::State state = reader.Parse();
        while (state == RequestReader::State::kNeedMore) {
            // The server would read zero bytes and take that for a close.
            Check(reader.ReadSize() > 0, "more bytes wanted but no room to read them");
            Check(reader.ReadSize() <= RequestReader::kReadSize, "a read larger than 4096 bytes");
            if (fed == stream.size()) return 0;  // the client closes
            size_t count = std::min(reader.ReadSize(), stream.size() - fed);
            if (next_segment < segments.size()) count = std::min(count, segments[next_segment++]);
            std::memcpy(reader.ReadPosition(), stream.data() + fed, count);
            reader.Received(count);
            fed += count;
            state = reader.Parse();
        }
        switch (state) {
            case RequestReader::State::kComplete:
                break;
            case RequestReader::State::kWordTooLong:
                Check(!reader.Request().lines.empty() &&
                          LongestWord(reader.Request().lines[0]) > tovak::kMaxRequestWord,
                      "a request line refused without a long word");
                return 0;
            case RequestReader::State::kBadContentLength:
                Check(HasHeaderNamed(reader.Request(), "content-length"),
                      "a bad Content-Length without a Content-Length line");
                return 0;
            case RequestReader::State::kTransferEncoding:
                Check(HasHeaderNamed(reader.Request(), "transfer-encoding"),
                      "a Transfer-Encoding refusal without a Transfer-Encoding line");
                return 0;
            default:
                Check(fed - start == reader.Capacity() || tovak::FindContentLengthLine(reader.Request()),
                      "a small request refused as too large");
                return 0;
        }

        const size_t end = CheckRequest(reader, stream, start, fed);
        CheckParameters(reader.Request(), text_values, probe_size);
        ++requests;

        // The server ends the connection after a head cut after 128 lines.
        if (reader.HeadCut()) return 0;
        reader.NextRequest();
        start = end;
        while (fed - start >= 2 && Slice(stream, start, 2) == "\r\n") start += 2;
        if (watcher_bytes && fed < stream.size()) {
            if (!reader.PutByte(stream[fed])) return 0;  // refused: the buffer is full
            ++fed;
        }
        if (requests > 1000) return 0;
    }
}
