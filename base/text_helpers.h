// Small texts that go into almost every message: the HTTP date stamp, the
// system error text, the elapsed-time text and the wide-to-system conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace tovak {

// "Thu, 01 Jan 2009 00:00:00 GMT" for the current time of the service clock.
std::string HttpDate();
// The same for a given time in milliseconds since 1970 (UTC).
std::string HttpDate(int64_t utc_ms);

// The system message for `code` without its line end, a blank and the code as
// "(0x%04X)". Empty when there is no message or when it plus 14 characters
// would not fit in a buffer of `buffer_size` bytes.
std::string SystemErrorText(uint32_t code, size_t buffer_size = 1024);

// Elapsed time since a start (seconds since 1970, and local time with
// milliseconds at that start), e.g. "02m 00s 030ms"; at most 259 characters.
std::string ElapsedText(int64_t start_seconds, const platform::CivilTime& start_local);

// Letters A-Z as a-z; every other byte as it is.
char AsciiLower(char c);
// Whether two texts are equal when ASCII letters are compared without case
// (header names, URL schemes, reserved words); other bytes must match.
bool SameAsciiNoCase(std::string_view a, std::string_view b);

// Whether two texts are equal, compared without stopping at the first
// difference, so that the time taken tells nothing about how much of a
// secret was right.
bool SameTextInConstantTime(std::string_view a, std::string_view b);

// The text without the blanks and tabs at its start and end.
std::string_view TrimBlanks(std::string_view text);

// A text as it may go into a log line or onto the console: every control
// character (below 0x20, and DEL) written as "\xHH", so that a name taken
// from the network cannot end a line, start a forged one or send terminal
// escapes. The line end the message itself ends with (a run of CR and LF at
// its very end) is kept.
std::string LogSafeText(std::string_view text);

// Converts a NUL-terminated wide string to the system code page, writing at
// most `size` bytes including the terminator. Returns the bytes written
// without the terminator; 0 when `size` is 0.
size_t WideToSystemText(const char16_t* wide, char* out, size_t size);

}  // namespace tovak
