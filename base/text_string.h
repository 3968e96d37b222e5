// TextString: the byte string in the system code page in which the scanner,
// the pages and the mail code build their texts. A value type: a copy is
// independent of the string it was copied from.
#pragma once

#include <cstdarg>
#include <string>

namespace tovak {

class TextString {
public:
    TextString() = default;
    TextString(const char* text);  // NOLINT: implicit, as a text literal is used
    TextString(const char* text, int length);
    TextString(const std::string& text);
    TextString(std::string&& text);
    // Wide text, converted to the system code page.
    TextString(const char16_t* wide);
    TextString(const std::u16string& wide);

    TextString& operator=(const char* text);
    TextString& operator=(const std::string& text);
    TextString& operator=(const std::u16string& wide);

    int GetLength() const { return static_cast<int>(text_.size()); }
    bool IsEmpty() const { return text_.empty(); }
    void Empty() { text_.clear(); }
    const char* c_str() const { return text_.c_str(); }
    const std::string& str() const { return text_; }
    operator const std::string&() const { return text_; }  // NOLINT
    char GetAt(int index) const { return text_[static_cast<size_t>(index)]; }
    char operator[](int index) const { return GetAt(index); }
    void SetAt(int index, char c) { text_[static_cast<size_t>(index)] = c; }

    TextString& operator+=(const TextString& other);
    TextString& operator+=(const char* text);
    TextString& operator+=(char c);
    TextString& Append(const char* text, int length);

    friend TextString operator+(const TextString& a, const TextString& b);
    friend TextString operator+(const TextString& a, const char* b);
    friend TextString operator+(const char* a, const TextString& b);
    friend TextString operator+(const TextString& a, char b);
    friend bool operator==(const TextString& a, const TextString& b) { return a.text_ == b.text_; }
    friend bool operator==(const TextString& a, const char* b);
    friend bool operator<(const TextString& a, const TextString& b) { return a.text_ < b.text_; }

    // Index of the first occurrence at or after `start`, or -1.
    int Find(char c, int start = 0) const;
    int Find(const char* sub, int start = 0) const;
    // Index of the last occurrence, or -1.
    int ReverseFind(char c) const;

    // Out-of-range positions and counts are clamped to the string.
    TextString Mid(int first) const;
    TextString Mid(int first, int count) const;
    TextString Left(int count) const;
    TextString Right(int count) const;

    // Removes `count` characters at `index`; returns the new length.
    int Delete(int index, int count = 1);
    // Replaces every occurrence of `old_text` (scanning left to right, not
    // re-examining replaced text); returns the number of replacements.
    int Replace(const char* old_text, const char* new_text);
    int Replace(char old_char, char new_char);

    // Case mapping of every letter of the system code page.
    TextString& MakeUpper();
    TextString& MakeLower();
    // White space: blank, tab, CR, LF, vertical tab, form feed.
    TextString& TrimLeft();
    TextString& TrimRight();
    TextString& Trim();

    // printf-style formatting into this string, of any length.
    void Format(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
    void FormatV(const char* format, va_list args);

    // Room for at least `min_length` characters plus a NUL; the characters
    // past the old length are NUL. The pointer stays valid until
    // ReleaseBuffer or the next change of the string.
    char* GetBuffer(int min_length);
    // Sets the length: `new_length`, or up to the first NUL when -1.
    void ReleaseBuffer(int new_length = -1);

private:
    std::string text_;
};

}  // namespace tovak
