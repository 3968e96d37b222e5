// Low-level files: share modes, 64-bit positions, truncation, replace-on-rename,
// advisory whole-file locks and folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class FileAccess { kRead, kWrite, kReadWrite };

enum class FileCreation {
    kOpenExisting,    // fail when missing
    kOpenAlways,      // create when missing
    kCreateAlways,    // create or truncate
    kCreateNew,       // fail when it exists
    kTruncateExisting // fail when missing, else truncate
};

// Share modes: what other openers may do while this handle is open. Windows
// enforces them; Linux has no mandatory share modes and opens every file
// shared (the database never writes a live file in place, so readers there
// need no protection from writers).
enum FileShare : unsigned {
    kShareNone = 0,
    kShareRead = 1,
    kShareWrite = 2,
    kShareDelete = 4,
    kShareAll = kShareRead | kShareWrite | kShareDelete,
};

// Who may read a file this program creates (Linux permissions; Windows
// files take the rights of their folder). The default suits logs and the
// database: the owner writes, its group reads (0640). Settings and keys are
// the owner's alone (0600). Opening an existing file for writing takes away
// what the class does not allow, so files made before keep no wider rights.
enum class FileReaders { kOwnerAndGroup, kOwnerOnly };

class File {
public:
    File();
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens `path` (UTF-8). `append` makes every write go to the current end
    // of the file. On failure returns false and LastError() holds the code.
    bool Open(const std::string& path, FileAccess access, FileCreation creation,
              unsigned share = kShareAll, bool append = false,
              FileReaders readers = FileReaders::kOwnerAndGroup);
    void Close();
    bool IsOpen() const;

    // Reads up to `size` bytes at the current position; returns the count read
    // (0 at end) or -1 on failure.
    int64_t Read(void* buffer, size_t size);
    // Writes all bytes; returns false on failure or a short write.
    bool Write(const void* data, size_t size);
    // Positional forms; they do not move the current position.
    int64_t ReadAt(int64_t offset, void* buffer, size_t size);
    bool WriteAt(int64_t offset, const void* data, size_t size);

    bool Seek(int64_t offset);          // from the start
    int64_t SeekEnd();                  // to the end; returns the new position or -1
    int64_t Position() const;
    int64_t Size() const;               // -1 on failure
    bool Truncate(int64_t size);        // sets the end of file
    bool Flush();                       // to the operating system
    bool Sync();                        // to the disk

    // Exclusive whole-file lock between processes, held until Unlock or Close.
    // Waits while another process holds it.
    bool Lock();
    bool Unlock();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A read-only view of a whole file in memory, for readers that visit a file
// many times at random places (the search walks). The file is opened by path
// for reading, sharing reading only, mapped and closed again; the view stays
// until Unmap or destruction. While a view exists the file cannot be replaced
// on Windows, so a view must end before its file is renamed over.
class FileView {
public:
    FileView();
    ~FileView();
    FileView(FileView&& other) noexcept;
    FileView& operator=(FileView&& other) noexcept;
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    // Maps the whole file at `path`. An empty file gives an empty view
    // (true, Size 0). False (and LastError) when it cannot be opened or
    // mapped; the view is then empty. With `read_all`, the caller is going
    // to read all of it: the system is asked to make all of it present at
    // once rather than page by page.
    bool Map(const std::string& path, bool read_all = false);
    void Unmap();
    const uint8_t* Data() const;
    int64_t Size() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A file read and written through a memory view that grows with it, for
// files that are built by many small writes at random places (the index
// files of a rebuild). The file is opened by path, read and write, sharing
// everything. Reserve makes the view (and the file, with its disk space
// allocated) at least a given length; Finish ends the view and cuts the file
// to the length really used, so that the file on disk holds exactly what was
// written. A pointer into the view is valid until the next Reserve.
class MappedFile {
public:
    MappedFile();
    // Ends the view without cutting the file.
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Opens the existing file at `path` and maps what it holds. False (and
    // LastError) on failure.
    bool Open(const std::string& path);
    bool IsOpen() const;
    // Grows the view to at least `length` bytes; the new bytes read as zero.
    // False (and LastError: disk full, no memory) when it cannot.
    bool Reserve(int64_t length);
    uint8_t* Data();
    int64_t Capacity() const;
    // Ends the view, cuts the file to `length` and closes it. False (and
    // LastError) when the cut failed.
    bool Finish(int64_t length);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Reads a whole file into `out`; false (and LastError) on failure.
bool ReadWholeFile(const std::string& path, std::string* out);

// Renames `from` to `to`, replacing `to` when it exists, atomically where the
// file system allows it.
bool ReplaceFileByRename(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
// Creates one folder; succeeds also when it already exists.
bool CreateFolder(const std::string& path);
// Sets owner-only read/write permission (Linux); a no-op success on Windows,
// where the protection lies in the data protection service.
bool MakeOwnerOnly(const std::string& path);

// Windows file attribute bits, as folder listings report them on every
// platform.
enum FileAttribute : uint32_t {
    kAttributeReadOnly = 0x1,
    kAttributeHidden = 0x2,
    kAttributeSystem = 0x4,
    kAttributeDirectory = 0x10,
    kAttributeArchive = 0x20,
    kAttributeNormal = 0x80,
    kAttributeReparsePoint = 0x400,  // a symbolic link or junction
};

// One entry of a folder listing.
struct FolderEntry {
    std::string name;  // UTF-8
    uint32_t attributes = 0;  // FileAttribute bits
    // FILETIME values (100-nanosecond intervals since 1601, UTC). Linux:
    // creation is the birth time where the file system keeps one, else the
    // last write time.
    int64_t creation_time = 0;
    int64_t last_access_time = 0;
    int64_t last_write_time = 0;
    uint64_t size = 0;  // 0 for folders
    // A fifo, socket or device (Linux): neither a file nor a folder.
    bool special = false;
    // The entry's identity on its volume (Linux: device and inode; Windows:
    // volume serial number and file index, for folders only, read from the
    // folder itself); 0 where it is not known.
    uint64_t volume = 0;
    uint64_t file_id = 0;
};

// How a listing reports a symbolic link (or, on Windows, a junction).
enum class Links {
    kFollow,       // as its target (a dangling link as itself)
    kAsThemselves  // as the link itself: kAttributeReparsePoint, never a folder
};

// Lists the folder `path` (UTF-8), calling `visit` for every entry in the
// order the system gives them, "." and ".." included where the system lists
// them (Linux always; Windows everywhere but volume roots). Symbolic links are
// followed (a dangling one is listed as itself). `visit` returns false to end
// the listing early. A folder without any entry is a listing of no entries.
// False (and LastError) when the folder cannot be opened: 3 when it does not
// exist or is not a folder, 5 when access is denied; a failure after the
// listing started ends it like its end.
bool ListFolder(const std::string& path, const std::function<bool(const FolderEntry&)>& visit);
bool ListFolder(const std::string& path, const std::function<bool(const FolderEntry&)>& visit, Links links);

// Looks up the one entry `name` of `folder` without listing the folder: on
// Linux by its exact name, on Windows without regard to case, with
// entry->name spelled as the folder spells it. False (and LastError) when
// there is none or the name holds a wildcard character. Under wine a name
// with non-ASCII letters is not found this way: callers that must find every
// name fall back to ListFolder.
bool FindFolderEntry(const std::string& folder, const std::string& name, FolderEntry* entry);
bool FindFolderEntry(const std::string& folder, const std::string& name, FolderEntry* entry, Links links);

// The path separator of the platform and a join that uses it.
char PathSeparator();
std::string JoinPath(const std::string& folder, const std::string& name);

// The full path of the running executable, and the program folder: the folder
// that holds it (found as the first entry of the executable search path).
// Empty on failure.
std::string ExecutablePath();
std::string ProgramFolder();

}  // namespace platform
