// What every user of libsmbclient in this process shares with the SMB
// provider (platform/posix/smb_provider.cpp): the thread set-up of the
// library, its one-call-at-a-time rule, the gate around making and freeing
// contexts, the URL of a UNC path and the errno mapping.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "platform/network.h"

namespace platform::smb {

// Tells the library about threads where that is switched on; once per
// process, before the first context is made.
void EnableThreads();

// Held around every call on a context (and around Exclusive): the calls of
// the library are made one at a time unless it was told about threads.
std::unique_lock<std::mutex> SerialCalls();

// A call on a context: waits while a context is being made or freed.
void BeginCall();
void EndCall();
// Makes or frees a context: waits until no call is in flight.
void Exclusive(const std::function<void()>& change);

// "smb://station/share/folder/" with every byte outside the unreserved set
// percent-encoded.
std::string UrlOf(const UncPath& path);

// Where a failing call was aimed: the errno values mean different things.
enum class Target { kServer, kShare, kFolder };
uint32_t CodeFromErrno(int err, Target target);

}  // namespace platform::smb
