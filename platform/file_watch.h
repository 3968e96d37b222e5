// Tells whether one file has been changed by any process since the last
// look, without reading it: a change notification on its folder (inotify on
// Linux). A change is seen as soon as the writing call has returned (a
// replace by rename at once; an in-place write at the latest when the writer
// closes the file), however close together two changes come. Windows has no
// notification that is known to be queued by then, so Start refuses there
// and callers read the file every time.
#pragma once

#include <memory>
#include <string>

namespace platform {

class FileChangeWatch {
public:
    FileChangeWatch();
    ~FileChangeWatch();
    FileChangeWatch(const FileChangeWatch&) = delete;
    FileChangeWatch& operator=(const FileChangeWatch&) = delete;

    // Starts watching the file `path` (it need not exist). False, with the
    // last error, when the system cannot watch its folder.
    bool Start(const std::string& path);
    bool Watching() const;

    // True when the file may have changed (been written, created, replaced,
    // renamed or deleted) since Start or the previous call, also when the
    // system lost track of the changes (an overflow); false only when it
    // certainly has not. Not thread-safe: one caller at a time.
    bool TakeChanges();

    // False only when no change of any file of the folder waits to be taken
    // (nothing is taken). Safe beside TakeChanges in other threads: a change
    // that one of them has taken is no longer waiting.
    bool AnyChangeWaiting() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
