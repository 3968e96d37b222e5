// What the installer, the uninstaller and the Control Panel applet share: the
// removal entry, the folders of the system, the service "Tovak", the error
// texts of their logs and the files they remove. Windows only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace setup {

constexpr const wchar_t* kServiceName = L"Tovak";
constexpr const wchar_t* kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tovak";
constexpr const wchar_t* kUninstallerName = L"TovakUnInstall.exe";

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

// The system message of `code` without its line end and " (0x%x)"; empty
// when it would not fit in 1024 bytes with 14 to spare.
std::wstring ErrorDetails(DWORD code);

// ---- the dialogs of the three programs ----
// Registers the standard common-control classes and `extra_classes`.
void InitDialogControls(DWORD extra_classes = 0);
// The dialog's big and small icon, from the icon resource `icon_id`.
void SetDialogIcon(HWND dialog, HINSTANCE instance, int icon_id);
// The text of control `id` of `dialog`; empty when there is no such control.
std::wstring ControlText(HWND dialog, int id);
// `text` with each lone line feed made CR LF: edit and static controls
// break lines only there.
std::wstring WithCrLf(const std::wstring& text);

// A path without the double quotes that surround it (or any part of it).
std::wstring Unquoted(const std::wstring& text);
// `path` in double quotes when it holds a blank.
std::wstring QuotedWhenBlank(const std::wstring& path);

// The folder of the previous installation from the removal entry: the
// UninstallString without quotes, up to its last backslash (without it).
// Empty when there is no entry or no UninstallString.
std::wstring InstalledFolder();
// Writes DisplayName, UninstallString (quoted) and InstallLocation. Returns
// 0 or the system error code.
DWORD WriteRemovalEntry(const std::wstring& folder);
// 0, or the error; a missing entry counts as deleted.
DWORD DeleteRemovalEntry();

// The program group "Tovak" in the common Programs folder (all users), so
// that every administrator finds and removes the same group.
std::wstring ProgramGroupFolder();
std::wstring SystemFolder();
std::wstring TempFolder();
bool FolderExists(const std::wstring& path);
bool FileExists(const std::wstring& path);
// Creates the folder with all its missing parents; true when it exists after.
bool CreateFolderTree(const std::wstring& path, DWORD* error);
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

// The service "Tovak" through the service control manager.
struct ServiceInfo {
    bool exists = false;
    DWORD state = 0;       // SERVICE_RUNNING, SERVICE_STOPPED...
    DWORD process_id = 0;  // of a running service
    DWORD exit_code = 0;   // Win32 exit code of a stopped service
};
// False (and *error) when the manager cannot be asked.
bool QueryTovakService(ServiceInfo* info, DWORD* error);
// Sends the stop control and waits until the service stopped and its
// process ended, at most `timeout_ms`. True when it no longer runs.
bool StopTovakService(DWORD timeout_ms, DWORD* error);
// Deletes the service; true also when it does not exist or is marked for
// deletion already.
bool DeleteTovakService(DWORD* error);
// Creates the service (own process, automatic start, local system, depends
// on RPCSS) with the quoted binary path, only when it does not exist: an
// existing service keeps its account and is pointed at `binary` again.
bool CreateTovakService(const std::wstring& binary, DWORD* error);
// Starts the service and waits until it runs or stops, at most
// `timeout_ms`. A service that stopped (a port in use...) is a failure;
// *error is then its exit code, or ERROR_SERVICE_NOT_ACTIVE.
bool StartTovakService(DWORD timeout_ms, DWORD* error);

// The files of the database folder that Tovak writes: the two record files,
// the seven index files, their temporary forms and the commit marker.
std::vector<std::wstring> DatabaseFileNames();
// Deletes the known database files of `folder` and then the folder when it
// is empty. Returns "path: reason" for each file that could not be deleted
// (a folder that still holds other files is not a failure: it stays).
std::vector<std::wstring> RemoveDatabaseFiles(const std::wstring& folder);

}  // namespace setup
