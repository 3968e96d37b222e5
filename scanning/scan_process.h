// The scan: rebuilds the file database from the enabled shares of the
// stations and makes it live in one step.
#pragma once

#include <string>

namespace tovak {

class ServiceContext;

// Run results of ScanStations.
enum ScanResult { kScanOk = 0, kScanOpenFailed = 1, kScanCopyFailed = 2, kScanFolderError = 3, kScanStopped = 4 };

// One whole scan, reported in ScanState, the logs and the progress list.
void RunScan(ServiceContext& context);

// The phases of a scan; `station` is the requested station or null.
int ScanStations(ServiceContext& context, const std::string* station);

}  // namespace tovak
