// Reading a file of a station's share with a person's own account: what
// "Open" of a found file streams to the browser.
//
// A reader never uses the account stored for a station nor the service's
// own: every file is opened with the account it is given, on a connection of
// its own (SMB: a libsmbclient context per file; Windows: a logon for
// outbound connections and impersonation while the file is opened; the
// folder network: its account marks, scanning/folder_network.h). The open
// file is read in pieces at any offset, so that a range of a large file is
// read without what comes before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/network.h"

namespace platform {

// A network account as a person gives it: `DOMAIN\name` is domain and user.
struct ShareAccount {
    std::u16string domain;  // empty: the server's own accounts
    std::u16string user;
    std::u16string password;
};

// An open file of a share. One thread at a time.
class ShareFile {
public:
    virtual ~ShareFile() = default;
    // The size of the file when it was opened.
    virtual uint64_t Size() const = 0;
    // Reads up to `size` bytes at `offset` into `buffer`; *read is 0 at the
    // end of the file. 0 or the code of the failure (53 when the station
    // went away, 5 when access was withdrawn, 258 past the time limit).
    virtual uint32_t ReadAt(uint64_t offset, void* buffer, size_t size, size_t* read) = 0;
};

class ShareReader {
public:
    virtual ~ShareReader() = default;
    // Opens the file `path` ("\\STATION\share\folder\name") for reading with
    // `account`. 0 with *file set, or:
    //   5     the server denies this account the share or the file (also a
    //         folder, which is no file to read)
    //   1326  the server refuses the account itself (unknown name, wrong
    //         password)
    //   2, 3  no such file, no such folder
    //   53    the station cannot be reached; 67 no such share
    //   123   a path that could reach outside its share (ParseUncPath)
    virtual uint32_t OpenFile(const std::u16string& path, const ShareAccount& account,
                              std::unique_ptr<ShareFile>* file) = 0;
};

// The checks every reader makes before it asks anyone: `path` names a file
// below a share (a share root answers 5, a station alone 53, a path that
// ParseUncPath refuses 123) and the account has a name (1326 otherwise).
// 0 with *parts set.
uint32_t CheckShareFilePath(const std::u16string& path, const ShareAccount& account, UncPath* parts,
                            bool slash_in_names = false);

// The platform's own LAN: SMB through libsmbclient on Linux (`options`'
// port and time limit), the Windows network on Windows. Null where the
// options ask for what the platform cannot do (a port on Windows).
std::unique_ptr<ShareReader> CreateLanShareReader(const LanOptions& options);

}  // namespace platform
