// Every section and key of Tovak.ini and SearchRes.ini: its name as stored,
// its type, the value of an absent key and, for whole numbers, the range a
// form or dialog accepts. Programs name keys only through these constants
// (Profile::Read, ReadInt, Write, WriteInt, Assign take them); the typed
// writers of a subsystem's settings live with the subsystem (for instance
// the station policy in scanning/station_settings.h).
//
// To add a key: one constant below (in the group of its section) and one
// entry in AllKeys() (settings_schema.cpp); then read and write it through
// the constant. tests/base/settings_schema_test.cpp scans the source tree
// and fails when a key is spelled out as text, or written by a program and
// read by none. docs/settings.md lists the keys with their readers and
// writers.
#pragma once

#include <span>

namespace tovak::settings {

enum class Type { kInteger, kText };

// Who reads a key that a program of this tree writes.
enum class Reach {
    kPrograms,    // a unit that acts on it (service, scan, mail...), not only an editor (page, applet, installer)
    kEditors,     // only editors: a page's own display state, the applet's refusal while a scan runs
    kComposed,    // the search pages' count memo, under a name built from kTotalsKeyPrefix
    kOutside,     // nothing here: administrators and their scripts
};

struct Key {
    // The section that holds the key; nullptr: each station's section, named
    // at the call.
    const char* section;
    const char* name;
    Type type;
    // The value of an absent key, as stored text ("" for none).
    const char* fallback;
    // Whole numbers: the values a form or dialog accepts.
    int min = 0;
    int max = 0;
    Reach reach = Reach::kPrograms;
};

// Sections.
inline constexpr const char* kGeneralSection = "GENERAL";           // Tovak.ini: the whole service
inline constexpr const char* kStatisticsGeneralSection = "#~GENERAL~#";  // SearchRes.ini: reserved first section
// SearchRes.ini: the result counts of a search over all stations (a station's
// counts are in the section named after the station).
inline constexpr const char* kAllStationsCountSection = "GENERAL";

// Tovak.ini, "GENERAL": the server and the administration login.
inline constexpr Key kServerPort{kGeneralSection, "serverport", Type::kInteger, "2000", 1, 65535};
inline constexpr Key kAdminUser{kGeneralSection, "user", Type::kText, ""};
inline constexpr Key kAdminPassword{kGeneralSection, "password", Type::kText, ""};
// Host names the pages answer to beyond the computer's own names and
// addresses and "localhost", separated by ";" (docs/security.md).
inline constexpr Key kAllowedHosts{kGeneralSection, "allowedhosts", Type::kText, ""};
// HTTPS: the second port (0: off), the PEM certificate and key files (empty:
// a self-signed pair made at first start in the program folder), and whether
// the administration log-in over HTTP moves to HTTPS (1, the default once
// HTTPS is on).
inline constexpr Key kSslPort{kGeneralSection, "sslport", Type::kInteger, "0", 0, 65535};
inline constexpr Key kSslCertificate{kGeneralSection, "sslcert", Type::kText, ""};
inline constexpr Key kSslKey{kGeneralSection, "sslkey", Type::kText, ""};
inline constexpr Key kSslRedirect{kGeneralSection, "sslredirect", Type::kInteger, "1", 0, 1};
// Signing in to search with a network account (docs/private-shares.md):
// seconds after which a signed-in account is checked again against the
// private shares' servers (outside the range: the nearest bound).
inline constexpr Key kSignInRecheck{kGeneralSection, "signinrecheck", Type::kInteger, "600", 30, 86400,
                                    Reach::kOutside};
// Whether the sign-in form is offered over plain HTTP too (1: a test LAN
// without HTTPS; the password then crosses the LAN in the clear).
inline constexpr Key kSignInOverHttp{kGeneralSection, "signinoverhttp", Type::kInteger, "0", 0, 1, Reach::kOutside};
// The network the scan reads (docs/folder-network.md); "" is the LAN.
inline constexpr Key kNetwork{kGeneralSection, "network", Type::kText, ""};
inline constexpr Key kDatabasePath{kGeneralSection, "pathDB", Type::kText, ""};
inline constexpr Key kRefresh{kGeneralSection, "REFRESH", Type::kInteger, "0"};
// The memory the in-memory search index may take, in MiB; 0: a quarter of
// the machine's physical memory, at least 256 MiB (search/search_accelerator.h).
// A database whose index would take more is searched by walking its files.
inline constexpr Key kSearchIndexMemory{kGeneralSection, "searchindexmemory", Type::kInteger, "0", 0, 1048576,
                                        Reach::kOutside};

// Log switches: on exactly when 1.
inline constexpr Key kLogAccess{kGeneralSection, "logaccess", Type::kInteger, "1", 0, 1};
inline constexpr Key kLogError{kGeneralSection, "logerror", Type::kInteger, "1", 0, 1};
inline constexpr Key kLogScan{kGeneralSection, "logscan", Type::kInteger, "1", 0, 1};
inline constexpr Key kLogService{kGeneralSection, "logservice", Type::kInteger, "1", 0, 1};
inline constexpr Key kLogMails{kGeneralSection, "logmails", Type::kInteger, "1", 0, 1};
// The size limit of each log file in MiB (0: none) and how many moved-aside
// files of each are kept (base/logs.h). Set in Tovak.ini by the
// administrator.
inline constexpr Key kLogSizeLimit{kGeneralSection, "log_size_limit", Type::kInteger, "10", 0, 4096};
inline constexpr Key kLogRotatedFiles{kGeneralSection, "log_rotated_files", Type::kInteger, "3", 1, 99};

// The scan schedule: kind 0 manual, 1 daily, 2 weekly; day 0 is Monday.
inline constexpr Key kScheduleType{kGeneralSection, "ScheduleType", Type::kInteger, "0", 0, 2};
inline constexpr Key kScheduleDay{kGeneralSection, "ScheduleDay", Type::kInteger, "0", 0, 6};
inline constexpr Key kScheduleHour{kGeneralSection, "ScheduleH", Type::kInteger, "0", 0, 23};
inline constexpr Key kScheduleMinute{kGeneralSection, "ScheduleM", Type::kInteger, "0", 0, 59};

// The errors notification: its schedule (kind 0 at once, 1 daily, 2 weekly),
// its switches ("on" or "") and recipients ("%0D%0A" between addresses).
inline constexpr Key kErrorsScheduleType{kGeneralSection, "nofications_err_scheduletype", Type::kInteger, "0", 0, 2};
inline constexpr Key kErrorsScheduleDay{kGeneralSection, "nofications_err_ScheduleDay", Type::kInteger, "0", 0, 6};
inline constexpr Key kErrorsScheduleHour{kGeneralSection, "nofications_err_ScheduleH", Type::kInteger, "0", 0, 23};
inline constexpr Key kErrorsScheduleMinute{kGeneralSection, "nofications_err_ScheduleM", Type::kInteger, "0", 0, 59};
inline constexpr Key kErrorsAfterScan{kGeneralSection, "nofications_err_shdl_scan", Type::kText, ""};
inline constexpr Key kErrorsEnable{kGeneralSection, "nofications_err_enable", Type::kText, ""};
inline constexpr Key kErrorsNotEmpty{kGeneralSection, "nofications_err_emtlg", Type::kText, "on"};
inline constexpr Key kErrorsRecipients{kGeneralSection, "nofications_err_recipients", Type::kText, ""};
// The offset in newerrors.log up to which errors have been mailed.
inline constexpr Key kErrorsOffset{kGeneralSection, "nofications_err_offset", Type::kText, "0"};
inline constexpr Key kScanMailEnable{kGeneralSection, "nofications_scan_enable", Type::kText, ""};
inline constexpr Key kScanMailRecipients{kGeneralSection, "nofications_scan_recipients", Type::kText, ""};

// The mail server. An absent port is shown empty and used as 25.
inline constexpr Key kMailAddress{kGeneralSection, "mail_address", Type::kText, ""};
inline constexpr Key kMailPrefix{kGeneralSection, "mail_prefix", Type::kText, "tovak notification"};
inline constexpr Key kMailHost{kGeneralSection, "mail_hostname", Type::kText, ""};
inline constexpr Key kMailPort{kGeneralSection, "mail_port", Type::kText, "", 1, 65535};
inline constexpr const char* kMailPortUsed = "25";
inline constexpr Key kMailUser{kGeneralSection, "mail_username", Type::kText, ""};
inline constexpr Key kMailPassword{kGeneralSection, "mail_password", Type::kText, ""};
// TLS with the mail server: the port that speaks TLS from the start (0:
// none; any other port gets STARTTLS when the server offers it), a PEM file
// of certificates to trust instead of the system's store, and whether the
// account may go over a connection without TLS. Set in Tovak.ini by the
// administrator.
inline constexpr Key kMailTlsPort{kGeneralSection, "mail_tls_port", Type::kInteger, "465", 0, 65535};
inline constexpr Key kMailTrustedCertificate{kGeneralSection, "mail_trusted_certificate", Type::kText, ""};
inline constexpr Key kMailAuthWithoutTls{kGeneralSection, "mail_auth_without_tls", Type::kInteger, "0", 0, 1};

// The cluster (docs/cluster.md): the front's HTTP address ("" is off), the
// cluster of the engine's remote_servers, this site's name ("" is the
// computer name) and the engine account.
inline constexpr Key kClusterUrl{kGeneralSection, "cluster_url", Type::kText, ""};
inline constexpr Key kClusterName{kGeneralSection, "cluster_name", Type::kText, ""};
inline constexpr Key kClusterSite{kGeneralSection, "cluster_site", Type::kText, ""};
inline constexpr Key kClusterUser{kGeneralSection, "cluster_user", Type::kText, ""};
inline constexpr Key kClusterPassword{kGeneralSection, "cluster_password", Type::kText, ""};

// The visibility of a share without the administrator's choice, on every
// station whose own "share_visibility" is empty: "account" (private when the
// scan could read it only with the station's account), "private" or "public"
// (search/hidden_shares.h).
inline constexpr Key kShareVisibility{kGeneralSection, "share_visibility", Type::kText, "account"};

// The scan.
inline constexpr Key kExtensions{kGeneralSection, "exts", Type::kText, ".*"};
// Megabytes of node cache of each index file. An absent key reads 0 on the
// settings page and in the applet; the scan reads kIndexCacheUnset, uses 0
// and writes 0 back.
inline constexpr Key kIndexFilesCache{kGeneralSection, "index files cache (Mb, recommend 0, 1 or 2)",
                                      Type::kInteger, "0", 0, 1024};
inline constexpr int kIndexCacheUnset = -1;
inline constexpr Key kTimeout{kGeneralSection, "timeout", Type::kText, "12h", 0, 0, Reach::kOutside};
inline constexpr Key kEnumerateAtStart{kGeneralSection, "ReEnumerateNetworkWithServiceStart", Type::kInteger, "1", 0, 1};
inline constexpr Key kEnumerateWithScan{kGeneralSection, "ReEnumerateNetworkWithScanning", Type::kInteger, "1", 0, 1};
inline constexpr Key kAutoAddStations{kGeneralSection, "AutoAddNewStation", Type::kInteger, "1", 0, 1};
// Stations walked side by side (1: one after another, the designed order),
// and folder listings one share walk keeps in flight (docs/scanning.md).
inline constexpr Key kScanWorkers{kGeneralSection, "ScanWorkers", Type::kInteger, "16", 1, 64};
inline constexpr Key kScanListingsPerStation{kGeneralSection, "ScanListingsPerStation", Type::kInteger, "8", 1, 16};
// The policy and mask a newly added station gets (scanning/station_settings.h).
inline constexpr Key kNewStationPolicy{kGeneralSection, "scanpolicy", Type::kText, "none"};
inline constexpr Key kNewStationMask{kGeneralSection, "bymask", Type::kText, ""};
inline constexpr Key kStationsViewMode{kGeneralSection, "all_station_view_mode", Type::kInteger, "0", 0, 1,
                                       Reach::kEditors};
// 1 while a scan runs, 0 after it.
inline constexpr Key kScanRunning{kGeneralSection, "scanprocess", Type::kInteger, "0", 0, 1, Reach::kEditors};
// What the last scan recorded, over all stations.
inline constexpr Key kTotalItems{kGeneralSection, "totalnumberofscaneditems", Type::kText, "0"};
inline constexpr Key kTotalFiles{kGeneralSection, "totalnumberofscanedfiles", Type::kText, "0"};
inline constexpr Key kTotalFolders{kGeneralSection, "totalnumberofscanedfolders", Type::kText, "0"};

// Tovak.ini, each station's section.
// The station's name as first written (lower case); kept for outside readers.
inline constexpr Key kStationName{nullptr, "name", Type::kText, "", 0, 0, Reach::kOutside};
// "none", "all", "bymask" or the share list (scanning/station_settings.h).
inline constexpr Key kStationDirs{nullptr, "dirs", Type::kText, "none"};
inline constexpr Key kStationUser{nullptr, "user", Type::kText, ""};
inline constexpr Key kStationPassword{nullptr, "password", Type::kText, ""};
// "" takes the mask of "GENERAL".
inline constexpr Key kStationMask{nullptr, "bymask", Type::kText, ""};
inline constexpr Key kStationScanData{nullptr, "scan_data", Type::kText, ""};
// The visibility of the station's shares (search/hidden_shares.h): the
// administrator's choices, shares separated by "," in "private_shares" (their
// items are found only by those allowed to see them) and "public_shares";
// the station's default for shares without a choice ("" takes GENERAL's);
// and the shares its last scan could read only with the station's account.
inline constexpr Key kStationPrivateShares{nullptr, "private_shares", Type::kText, ""};
inline constexpr Key kStationPublicShares{nullptr, "public_shares", Type::kText, ""};
inline constexpr Key kStationShareVisibility{nullptr, "share_visibility", Type::kText, ""};
inline constexpr Key kStationAccountShares{nullptr, "account_shares", Type::kText, ""};
inline constexpr Key kStationAddedAt{nullptr, "station_added_at", Type::kText, ""};
// What the last scan recorded on the station.
inline constexpr Key kStationItems{nullptr, "totalnumberofscaneditems", Type::kText, "0", 0, 0, Reach::kComposed};
inline constexpr Key kStationFiles{nullptr, "totalnumberofscanedfiles", Type::kText, "0", 0, 0, Reach::kComposed};
inline constexpr Key kStationFolders{nullptr, "totalnumberofscanedfolders", Type::kText, "0", 0, 0, Reach::kComposed};

// SearchRes.ini. Beside "#~GENERAL~#", a section per station (or
// kAllStationsCountSection) holds a cached result count under the mask as
// key, and "<key>statistic" counts its lookups; "statistic" counts every
// lookup of the section.
inline constexpr Key kStatistic{kStatisticsGeneralSection, "statistic", Type::kInteger, "0", 0, 0, Reach::kOutside};
inline constexpr const char* kStatisticSuffix = "statistic";
// The start of the scan totals' keys (kTotalItems, ...): the search pages
// find the count of a whole station under them.
inline constexpr const char* kTotalsKeyPrefix = "totalnumberofscaned";
// The statistics that survive the dropping of the cached result counts after
// a scan.
inline constexpr const char* kKeptStatistics[] = {
    "statistic",
    "totalnumberofscaneditemsstatistic",
    "totalnumberofscanedfilesstatistic",
    "totalnumberofscanedfilesfoldersstatistic",
    "totalnumberofscanedfoldersstatistic",
};

// Every key above, for the schema's own test and the docs.
std::span<const Key* const> AllKeys();

}  // namespace tovak::settings
