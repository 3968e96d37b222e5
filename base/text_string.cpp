#include "base/text_string.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/text.h"

namespace tovak {

namespace {

bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Maps the case of every letter. Text that does not survive the trip through
// wide characters unchanged (bytes that are no characters of the code page)
// has only its ASCII letters mapped, so that no byte is lost.
void MapCase(std::string* text, bool upper) {
    auto ascii = [upper](char c) -> char {
        if (upper && c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
        return c;
    };
    if (!IsAscii(*text)) {
        const std::u16string wide = platform::SystemToWide(*text);
        if (platform::WideToSystem(wide) == *text) {
            std::string mapped =
                platform::WideToSystem(upper ? platform::ToUpper(wide) : platform::ToLower(wide));
            if (platform::SystemToWide(mapped).size() == wide.size()) {
                *text = std::move(mapped);
                return;
            }
        }
    }
    std::transform(text->begin(), text->end(), text->begin(), ascii);
}

// Clamps a position to [0, size].
size_t Clamp(int value, size_t size) {
    if (value < 0) return 0;
    return std::min(static_cast<size_t>(value), size);
}

}  // namespace

TextString::TextString(const char* text) : text_(text ? text : "") {}

TextString::TextString(const char* text, int length) {
    if (text && length > 0) text_.assign(text, static_cast<size_t>(length));
}

TextString::TextString(const std::string& text) : text_(text) {}

TextString::TextString(std::string&& text) : text_(std::move(text)) {}

TextString::TextString(const char16_t* wide)
    : text_(wide ? platform::WideToSystem(std::u16string(wide)) : std::string()) {}

TextString::TextString(const std::u16string& wide) : text_(platform::WideToSystem(wide)) {}

TextString& TextString::operator=(const char* text) {
    text_ = text ? text : "";
    return *this;
}

TextString& TextString::operator=(const std::string& text) {
    text_ = text;
    return *this;
}

TextString& TextString::operator=(const std::u16string& wide) {
    text_ = platform::WideToSystem(wide);
    return *this;
}

TextString& TextString::operator+=(const TextString& other) {
    text_ += other.text_;
    return *this;
}

TextString& TextString::operator+=(const char* text) {
    if (text) text_ += text;
    return *this;
}

TextString& TextString::operator+=(char c) {
    text_ += c;
    return *this;
}

TextString& TextString::Append(const char* text, int length) {
    if (text && length > 0) text_.append(text, static_cast<size_t>(length));
    return *this;
}

TextString operator+(const TextString& a, const TextString& b) { return TextString(a.text_ + b.text_); }

TextString operator+(const TextString& a, const char* b) {
    TextString result(a);
    result += b;
    return result;
}

TextString operator+(const char* a, const TextString& b) {
    TextString result(a);
    result += b;
    return result;
}

TextString operator+(const TextString& a, char b) {
    TextString result(a);
    result += b;
    return result;
}

bool operator==(const TextString& a, const char* b) { return a.text_ == (b ? b : ""); }

int TextString::Find(char c, int start) const {
    if (start < 0) start = 0;
    if (static_cast<size_t>(start) >= text_.size()) return -1;
    const size_t at = text_.find(c, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int TextString::Find(const char* sub, int start) const {
    if (sub == nullptr) return -1;
    if (start < 0) start = 0;
    if (static_cast<size_t>(start) > text_.size()) return -1;
    const size_t at = text_.find(sub, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int TextString::ReverseFind(char c) const {
    const size_t at = text_.rfind(c);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

TextString TextString::Mid(int first) const {
    const size_t from = Clamp(first, text_.size());
    return TextString(text_.substr(from));
}

TextString TextString::Mid(int first, int count) const {
    const size_t from = Clamp(first, text_.size());
    const size_t n = Clamp(count, text_.size() - from);
    return TextString(text_.substr(from, n));
}

TextString TextString::Left(int count) const {
    return TextString(text_.substr(0, Clamp(count, text_.size())));
}

TextString TextString::Right(int count) const {
    const size_t n = Clamp(count, text_.size());
    return TextString(text_.substr(text_.size() - n));
}

int TextString::Delete(int index, int count) {
    const size_t from = Clamp(index, text_.size());
    const size_t n = Clamp(count, text_.size() - from);
    text_.erase(from, n);
    return GetLength();
}

int TextString::Replace(const char* old_text, const char* new_text) {
    if (old_text == nullptr || *old_text == '\0') return 0;
    const std::string from(old_text);
    const std::string to(new_text ? new_text : "");
    size_t at = text_.find(from);
    if (at == std::string::npos) return 0;
    std::string result;
    result.reserve(text_.size());
    size_t done = 0;
    int count = 0;
    while (at != std::string::npos) {
        result.append(text_, done, at - done);
        result += to;
        done = at + from.size();
        ++count;
        at = text_.find(from, done);
    }
    result.append(text_, done, std::string::npos);
    text_ = std::move(result);
    return count;
}

int TextString::Replace(char old_char, char new_char) {
    int count = 0;
    for (char& c : text_) {
        if (c == old_char) {
            c = new_char;
            ++count;
        }
    }
    return count;
}

TextString& TextString::MakeUpper() {
    MapCase(&text_, true);
    return *this;
}

TextString& TextString::MakeLower() {
    MapCase(&text_, false);
    return *this;
}

TextString& TextString::TrimLeft() {
    size_t first = 0;
    while (first < text_.size() && IsWhiteSpace(text_[first])) ++first;
    text_.erase(0, first);
    return *this;
}

TextString& TextString::TrimRight() {
    size_t end = text_.size();
    while (end > 0 && IsWhiteSpace(text_[end - 1])) --end;
    text_.resize(end);
    return *this;
}

TextString& TextString::Trim() { return TrimRight().TrimLeft(); }

void TextString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void TextString::FormatV(const char* format, va_list args) {
    if (format == nullptr) {
        text_.clear();
        return;
    }
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) {
        text_.clear();
        return;
    }
    std::string result(static_cast<size_t>(length), '\0');
    std::vsnprintf(result.data(), result.size() + 1, format, args);
    text_ = std::move(result);
}

char* TextString::GetBuffer(int min_length) {
    const size_t wanted = min_length > 0 ? static_cast<size_t>(min_length) : 0;
    if (wanted > text_.size()) text_.resize(wanted, '\0');
    return text_.data();
}

void TextString::ReleaseBuffer(int new_length) {
    if (new_length < 0) {
        text_.resize(std::strlen(text_.c_str()));
    } else {
        text_.resize(std::min(static_cast<size_t>(new_length), text_.size()));
    }
}

}  // namespace tovak
