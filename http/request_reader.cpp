#include "http/request_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "http/escaping.h"

namespace tovak {

namespace {

constexpr size_t kDocumentNameLimit = 259;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The value of a Content-Length line: the number after "Content-Length:",
// usually after one blank. Blanks around it are allowed, none is needed;
// anything else makes it invalid (a character right after the colon is never
// skipped: "Content-Length:21" is 21, not 1). Values beyond any buffer are
// reported as SIZE_MAX.
bool ParseContentLength(const std::string& line, size_t* value) {
    constexpr size_t kValueStart = 15;  // after "Content-Length:"
    size_t pos = kValueStart;
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    size_t digits = 0;
    size_t result = 0;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
        if (result > (SIZE_MAX - 9) / 10) {
            result = SIZE_MAX;
        } else if (result != SIZE_MAX) {
            result = result * 10 + static_cast<size_t>(line[pos] - '0');
        }
        ++pos;
        ++digits;
    }
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (digits == 0 || pos != line.size()) return false;
    *value = result;
    return true;
}

bool RequestLineWordTooLong(const std::string& line) {
    size_t pos = 0;
    for (int word = 0; word < 3; ++word) {
        while (pos < line.size() && IsBlank(line[pos])) ++pos;
        const size_t start = pos;
        while (pos < line.size() && !IsBlank(line[pos])) ++pos;
        if (pos - start > RequestReader::kMaxWord) return true;
    }
    return false;
}

// A framing header of the request: the lines whose name (before the colon,
// compared without case) is Content-Length or Transfer-Encoding. A name
// followed by blanks before its colon is malformed: a proxy in front may read
// it differently from us, so the request is refused rather than guessed.
enum class Framing { kOther, kContentLength, kMalformedLength, kTransferEncoding };

Framing FramingOf(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return Framing::kOther;
    size_t name_end = colon;
    while (name_end > 0 && IsBlank(line[name_end - 1])) --name_end;
    const std::string_view name(line.data(), name_end);
    auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            char c = a[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != b[i]) return false;
        }
        return true;
    };
    if (same(name, "transfer-encoding")) return Framing::kTransferEncoding;
    if (same(name, "content-length")) {
        return name_end == colon ? Framing::kContentLength : Framing::kMalformedLength;
    }
    return Framing::kOther;
}

}  // namespace

RequestReader::RequestReader(size_t capacity)
    : capacity_(capacity), buffer_(new (std::nothrow) char[capacity]) {
    if (buffer_) std::memset(buffer_.get(), 0, capacity_);
}

size_t RequestReader::ReadSize() const { return std::min(kReadSize, capacity_ - data_end_); }

bool RequestReader::PutByte(char byte) {
    if (data_end_ >= capacity_) return false;
    buffer_[data_end_++] = byte;
    return true;
}

RequestReader::State RequestReader::Parse() {
    const char* data = buffer_.get();
    while (!head_complete_) {
        const char* begin = data + line_start_;
        const char* end = data + data_end_;
        const char* found = nullptr;
        for (const char* p = begin; p + 1 < end; ++p) {
            if (p[0] == '\r' && p[1] == '\n') {
                found = p;
                break;
            }
        }
        if (found == nullptr) return data_end_ == capacity_ ? State::kTooLarge : State::kNeedMore;
        const size_t length = static_cast<size_t>(found - begin);
        const size_t next = line_start_ + length + 2;
        if (length == 0 && request_.lines.empty()) {
            // Empty lines before a request line belong to no request.
            line_start_ = next;
            continue;
        }
        if (length == 0) {
            line_start_ = next;
            head_complete_ = true;
            break;
        }
        if (request_.lines.size() == kMaxHeadLines) {
            // The 129th line ends the head and is not kept.
            line_start_ = next;
            head_complete_ = true;
            head_cut_ = true;
            break;
        }
        request_.lines.emplace_back(begin, length);
        line_start_ = next;
    }
    if (!length_known_) {
        if (!request_.lines.empty() && RequestLineWordTooLong(request_.lines[0])) {
            return State::kWordTooLong;
        }
        const State state = ReadFraming();
        if (state != State::kNeedMore) return state;
        length_known_ = true;
    }
    if (!has_body_) {
        request_end_ = line_start_;
        return State::kComplete;
    }
    if (data_end_ - line_start_ >= content_length_) {
        request_.body.emplace(data + line_start_, content_length_);
        request_end_ = line_start_ + content_length_;
        return State::kComplete;
    }
    return State::kNeedMore;
}


// Reads the framing of a complete head. Any Transfer-Encoding is refused
// (the body's end could not be told); every Content-Length line must be
// well formed and all must give the same number.
RequestReader::State RequestReader::ReadFraming() {
    bool found = false;
    size_t length = 0;
    for (size_t i = 1; i < request_.lines.size(); ++i) {
        const std::string& line = request_.lines[i];
        switch (FramingOf(line)) {
            case Framing::kOther:
                break;
            case Framing::kTransferEncoding:
                return State::kTransferEncoding;
            case Framing::kMalformedLength:
                return State::kBadContentLength;
            case Framing::kContentLength: {
                size_t value = 0;
                if (!ParseContentLength(line, &value)) return State::kBadContentLength;
                if (found && value != length) return State::kBadContentLength;
                found = true;
                length = value;
                break;
            }
        }
    }
    if (!found) {
        has_body_ = false;
        return State::kNeedMore;
    }
    if (length > capacity_ - line_start_) return State::kTooLarge;
    has_body_ = true;
    content_length_ = length;
    return State::kNeedMore;
}

void RequestReader::NextRequest() {
    size_t rest_start = std::min(request_end_, data_end_);
    // Line ends that a client sends after a body belong to no request.
    while (data_end_ - rest_start >= 2 && buffer_[rest_start] == '\r' &&
           buffer_[rest_start + 1] == '\n') {
        rest_start += 2;
    }
    const size_t rest = data_end_ - rest_start;
    if (rest > 0) std::memmove(buffer_.get(), buffer_.get() + rest_start, rest);
    // Beyond data_end_ the buffer is still zero: only what held data is cleared.
    if (data_end_ > rest) std::memset(buffer_.get() + rest, 0, data_end_ - rest);
    data_end_ = rest;
    Reset();
}

void RequestReader::Reset() {
    line_start_ = 0;
    head_complete_ = false;
    head_cut_ = false;
    length_known_ = false;
    has_body_ = false;
    content_length_ = 0;
    request_end_ = 0;
    request_.lines.clear();
    request_.body.reset();
}

std::string DocumentNameOf(const std::string& uri) {
    if (uri == "/") return "index.html";
    const size_t slash = uri.rfind('/');
    if (slash == std::string::npos) return std::string();
    return uri.substr(slash + 1, kDocumentNameLimit);
}

std::string DocumentNameForLog(const std::string& document_name) {
    const size_t question = document_name.find('?');
    if (question == std::string::npos) return document_name;
    const std::string name = document_name.substr(0, question);
    if (name == "sadmin.html") return name;
    // The name of each pair, decoded ("user%5Fpass" is "user_pass").
    const std::string_view query = std::string_view(document_name).substr(question + 1);
    for (size_t start = 0; start <= query.size();) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string field = UrlDecode(query.substr(start, std::min(query.find('=', start), end) - start));
        for (char& c : field) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (field.find("pass") != std::string::npos) return name;
        start = end + 1;
    }
    return document_name;
}

}  // namespace tovak
