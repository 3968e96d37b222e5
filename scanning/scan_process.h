// The scan: rebuilds the file database from the enabled shares of the
// stations and makes it live in one step.
#pragma once

#include <string>

namespace tovak {

class ServiceState;

// Run results of ScanStations: 0 no problem, 1 the database could not be
// opened for rebuild, 2 copying the records of an unreachable station failed,
// 3 a folder ended with an error, 4 cancelled by service stop, 5 the new
// database could not be made live (the previous one stays). RunScan reports
// a fault caught inside ScanStations as 6.
enum ScanResult {
    kScanOk = 0,
    kScanOpenFailed = 1,
    kScanCopyFailed = 2,
    kScanFolderError = 3,
    kScanStopped = 4,
    kScanCommitFailed = 5,
    kScanFault = 6,
};

// One whole scan, reported in ScanState, the logs and the progress list.
void RunScan(ServiceState& context);

// The phases of a scan; `station` is the requested station or null.
int ScanStations(ServiceState& context, const std::string* station);

}  // namespace tovak
