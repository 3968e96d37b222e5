// The ICMP echo library of Windows ("ICMP.DLL"), loaded by name for the life
// of the service program, with the socket library started at version 1.1
// beside it. Nothing uses the echo function yet: the reachability probe of the
// scanner sends nothing. Linux has no such library; there the object loads
// nothing and reports no failure.
#pragma once

#include <memory>
#include <string>

namespace platform {

class IcmpLibrary {
public:
    // Loads the library, looks up IcmpCreateFile, IcmpCloseHandle and
    // IcmpSendEcho, and starts the socket library asking for version 1.1.
    // On a failure the object stays unusable and Failure() tells why.
    IcmpLibrary();
    // Stops the socket library and frees the ICMP library (what was started).
    ~IcmpLibrary();
    IcmpLibrary(const IcmpLibrary&) = delete;
    IcmpLibrary& operator=(const IcmpLibrary&) = delete;

    // Whether the platform has the library at all (Windows only).
    static bool Needed();
    bool Usable() const;
    // Empty when loaded (or not needed); otherwise "Could not load ICMP.DLL"
    // (missing library), "Error loading ICMP.DLL" (missing function),
    // "WSAStartup() error: <error text>" or "No WinSock version 1.1 support
    // found".
    const std::string& Failure() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
