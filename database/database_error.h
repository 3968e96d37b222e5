// Failure reporting of the file database: the process-wide last database
// error and the texts its messages carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tovak {

// Size of the LastDatabaseError text: at most 1023 characters are kept.
constexpr size_t kLastDatabaseErrorSize = 1024;

// The message of the last write-side failure of the database and its index
// files. The scanning process quotes it as the reason of a failed scan.
// Safe to call from any thread.
std::string LastDatabaseError();
void SetLastDatabaseError(const std::string& message);

// The C runtime's standard text of the error number that the runtime maps
// the system error `code` onto ("No such file or directory" for 2,
// "Permission denied" for 5, "No error" for 0). Messages that quote "the last
// I/O error number" use it.
std::string IoErrorText(uint32_t code);

// Writes `message` to the error log; with `remember` also into
// LastDatabaseError.
void ReportDatabaseError(const std::string& message, bool remember);

// Hands every message of ReportDatabaseError also to `sink` (the command-line
// tool writes them to standard error); an empty sink removes it.
void SetDatabaseMessageSink(std::function<void(const std::string&)> sink);

}  // namespace tovak
