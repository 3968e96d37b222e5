// FileChangeWatch on Windows: not watched. ReadDirectoryChangesW hands a change
// to the waiting read some time after the write that made it (seen under
// wine: a rewrite of Tovak.ini was reported only at the second look), so a
// request that follows an outside write of REFRESH at once could miss it.
// Start says so, and the service reads Tovak.ini for every request here, as
// it did before the watch.
#include "platform/file_watch.h"

#include <windows.h>

#include "platform/error.h"

namespace platform {

struct FileChangeWatch::Impl {};

FileChangeWatch::FileChangeWatch() : impl_(std::make_unique<Impl>()) {}
FileChangeWatch::~FileChangeWatch() = default;

bool FileChangeWatch::Start(const std::string&) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool FileChangeWatch::Watching() const { return false; }

bool FileChangeWatch::TakeChanges() { return true; }

bool FileChangeWatch::AnyChangeWaiting() const { return true; }

}  // namespace platform
