#include "setup/setup_util.h"

#include <commctrl.h>
#include <shlobj.h>

#include <cstdio>

#include "database/btree_index.h"
#include "database/file_database.h"
#include "platform/service_host.h"

namespace setup {

namespace {

// Owner of a registry key.
struct RegKey {
    // Filled through its address by the registry open or create call, then closed on whichever
    // return the caller takes.
    HKEY key = nullptr;
    ~RegKey() {
        if (key) ::RegCloseKey(key);
    }
};

constexpr const char* kServiceNameUtf8 = "Tovak";

// The manager and the service; *error set when either cannot be opened.
bool OpenTovak(platform::ServiceHandle* manager, platform::ServiceHandle* service, DWORD* error) {
    if (!platform::OpenServiceManager(manager) || !platform::OpenNamedService(*manager, kServiceNameUtf8, service)) {
        *error = ::GetLastError();
        return false;
    }
    return true;
}

}  // namespace

std::wstring Wide(const std::string& utf8) {
    // The conversion call treats a length of 0 as an error, so empty text is answered here.
    if (utf8.empty()) return {};
    // The first call measures, the second converts. With an explicit length no terminator is
    // counted, so n is exactly the length of the result: the two UTF-8 bytes of "é" give n = 1.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// Mirror of Wide, with the same measure-then-convert steps; here n counts bytes, so one "é" gives
// n = 2.
std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring ErrorDetails(DWORD code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, which
    // is why the address of the pointer is passed and LocalFree follows. IGNORE_INSERTS leaves
    // placeholders such as %1 as they are, since no arguments are supplied.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n ? std::wstring(text, n) : std::wstring();
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) message.pop_back();
    // 14 is the longest suffix: " (0x" is 4 characters, then up to 8 hex digits, ")" and the
    // terminator. A message of 1010 characters still passes, one of 1011 gives empty text.
    if (message.size() + 14 > 1024) return {};
    wchar_t suffix[32];
    std::swprintf(suffix, 32, L" (0x%x)", static_cast<unsigned>(code));
    // A code without a system message yields just the suffix; code 5 gives its message followed by
    // " (0x5)".
    return message + suffix;
}

// Must run before a dialog that uses one of the extra classes is created, or that creation fails.
void InitDialogControls(DWORD extra_classes) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | extra_classes};
    ::InitCommonControlsEx(&controls);
}

void SetDialogIcon(HWND dialog, HINSTANCE instance, int icon_id) {
    // LoadIconW returns a shared icon, so nobody has to destroy it, and one handle can serve both
    // sizes.
    HICON icon = ::LoadIconW(instance, MAKEINTRESOURCEW(icon_id));
    ::SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    ::SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

std::wstring ControlText(HWND dialog, int id) {
    HWND control = ::GetDlgItem(dialog, id);
    if (!control) return {};
    int n = ::GetWindowTextLengthW(control);
    // One extra character for the terminator that GetWindowTextW writes; the resize below cuts it
    // off and keeps just what was really copied.
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    n = ::GetWindowTextW(control, text.data(), n + 1);
    text.resize(static_cast<size_t>(n > 0 ? n : 0));
    return text;
}

std::wstring WithCrLf(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        // Looks at the last character written, so an existing pair stays as it is: "a\nb" becomes
        // "a\r\nb", while "a\r\nb" is unchanged.
        if (c == L'\n' && (out.empty() || out.back() != L'\r')) out += L'\r';
        out += c;
    }
    return out;
}

// Blanks at the end go too, but arguments after the path stay: "C:\A B\x.exe" /s in its quotes
// becomes C:\A B\x.exe /s.
std::wstring Unquoted(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text)
        if (c != L'"') out += c;
    while (!out.empty() && out.back() == L' ') out.pop_back();
    return out;
}

// Expects a path without quotes; one that is already quoted and holds a blank would get a second
// pair.
std::wstring QuotedWhenBlank(const std::wstring& path) {
    if (path.find(L' ') == std::wstring::npos) return path;
    return L"\"" + path + L"\"";
}

std::wstring InstalledFolder() {
    RegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, &key.key) != ERROR_SUCCESS) return {};
    wchar_t buffer[MAX_PATH + 3] = {};
    // The last character is held back from the query and stays zero, because registry strings need
    // not be stored with a terminator. A value too long for the buffer makes the query fail, and
    // the result is empty.
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    if (::RegQueryValueExW(key.key, L"UninstallString", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    std::wstring value = Unquoted(buffer);
    // "C:\Program Files\Tovak\TovakUnInstall.exe" with its quotes removed gives C:\Program
    // Files\Tovak.
    size_t slash = value.find_last_of(L'\\');
    if (slash == std::wstring::npos) return {};
    return value.substr(0, slash);
}

// Stops at the first value that fails; the key and the values written before it remain.
DWORD WriteRemovalEntry(const std::wstring& folder) {
    RegKey key;
    LONG rc = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key.key, nullptr);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    auto set = [&](const wchar_t* name, const std::wstring& value) {
        // The size is in bytes and includes the terminator: the 19 characters of the display name
        // are stored as (19 + 1) * 2 = 40 bytes.
        return ::RegSetValueExW(key.key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    };
    if ((rc = set(L"DisplayName", L"Tovak (remove only)")) != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    // Quoted: "C:\Program Files\Tovak\..." unquoted would let C:\Program.exe run.
    if ((rc = set(L"UninstallString", L"\"" + JoinPath(folder, kUninstallerName) + L"\"")) != ERROR_SUCCESS)
        return static_cast<DWORD>(rc);
    if ((rc = set(L"InstallLocation", folder)) != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    return 0;
}

DWORD DeleteRemovalEntry() {
    LONG rc = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kUninstallKey);
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return 0;
    return static_cast<DWORD>(rc);
}

std::wstring ProgramGroupFolder() {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    return JoinPath(path, L"Tovak");
}

std::wstring SystemFolder() {
    wchar_t path[MAX_PATH] = {};
    UINT n = ::GetSystemDirectoryW(path, MAX_PATH);
    // When the buffer is too small the call returns the size it needs instead of the length
    // written, so a count of MAX_PATH or more means there is no usable text.
    return std::wstring(path, n < MAX_PATH ? n : 0);
}

std::wstring TempFolder() {
    wchar_t path[MAX_PATH + 1] = {};
    DWORD n = ::GetTempPathW(MAX_PATH + 1, path);
    std::wstring out(path, n <= MAX_PATH ? n : 0);
    while (!out.empty() && out.back() == L'\\') out.pop_back();
    return out;
}

bool FolderExists(const std::wstring& path) {
    DWORD a = ::GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled
    // out first or a missing path would pass as a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const std::wstring& path) {
    DWORD a = ::GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Works from the leaf upwards by recursion, and each level creates its own folder after its parent
// exists. A failure partway leaves the parents already made.
bool CreateFolderTree(const std::wstring& path, DWORD* error) {
    std::wstring p = path;
    while (p.size() > 3 && p.back() == L'\\') p.pop_back();
    if (p.empty()) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    if (FolderExists(p)) return true;
    size_t slash = p.find_last_of(L'\\');
    // A backslash at index 2 or lower belongs to the drive root, which cannot be created. For
    // C:\a\b the backslash is at 4, so C:\a is handled first; for C:\a it is at 2 and the
    // recursion ends.
    if (slash != std::wstring::npos && slash > 2 && !CreateFolderTree(p.substr(0, slash), error)) return false;
    if (!::CreateDirectoryW(p.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        *error = ::GetLastError();
        return false;
    }
    return true;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty() || folder.back() == L'\\') return folder + name;
    return folder + L"\\" + name;
}

bool QueryTovakService(ServiceInfo* info, DWORD* error) {
    *info = ServiceInfo{};
    platform::ServiceHandle manager, service;
    if (!OpenTovak(&manager, &service, error)) return *error == ERROR_SERVICE_DOES_NOT_EXIST;
    platform::ServiceStatus status;
    if (!platform::QueryServiceState(service, &status)) {
        *error = ::GetLastError();
        return false;
    }
    info->exists = true;
    info->state = status.current_state;
    info->process_id = status.process_id;
    info->exit_code = status.win32_exit_code;
    return true;
}

bool StopTovakService(DWORD timeout_ms, DWORD* error) {
    platform::ServiceHandle manager, service;
    if (!OpenTovak(&manager, &service, error)) return *error == ERROR_SERVICE_DOES_NOT_EXIST;
    platform::ServiceStatus before;
    if (!platform::QueryServiceState(service, &before)) {
        *error = ::GetLastError();
        return false;
    }
    if (before.current_state == SERVICE_STOPPED) return true;
    // The process, to wait for its end: files are replaced only after it.
    HANDLE process = before.process_id ? ::OpenProcess(SYNCHRONIZE, FALSE, before.process_id) : nullptr;
    platform::ServiceStatus sent;
    if (!platform::StopNamedService(service, &sent) && ::GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
        *error = ::GetLastError();
        if (process) ::CloseHandle(process);
        return false;
    }
    const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
    bool stopped = false;
    for (;;) {
        platform::ServiceStatus now;
        if (!platform::QueryServiceState(service, &now)) {
            *error = ::GetLastError();
            break;
        }
        if (now.current_state == SERVICE_STOPPED) {
            stopped = true;
            break;
        }
        if (::GetTickCount64() >= deadline) {
            *error = ERROR_SERVICE_REQUEST_TIMEOUT;
            break;
        }
        ::Sleep(250);
    }
    if (stopped && process) {
        ULONGLONG now = ::GetTickCount64();
        DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        if (::WaitForSingleObject(process, left) != WAIT_OBJECT_0) {
            *error = ERROR_SERVICE_REQUEST_TIMEOUT;
            stopped = false;
        }
    }
    if (process) ::CloseHandle(process);
    return stopped;
}

bool DeleteTovakService(DWORD* error) {
    platform::ServiceHandle manager, service;
    if (!OpenTovak(&manager, &service, error)) return *error == ERROR_SERVICE_DOES_NOT_EXIST;
    if (!platform::DeleteNamedService(service)) {
        DWORD code = ::GetLastError();
        if (code == ERROR_SERVICE_MARKED_FOR_DELETE) return true;
        *error = code;
        return false;
    }
    return true;
}

bool CreateTovakService(const std::wstring& binary, DWORD* error) {
    platform::ServiceHandle manager;
    if (!platform::OpenServiceManager(&manager)) {
        *error = ::GetLastError();
        return false;
    }
    const std::string program = Utf8(binary);
    platform::ServiceHandle existing;
    if (platform::OpenNamedService(manager, kServiceNameUtf8, &existing)) {
        // Kept as the administrator set it (account, start type); only the
        // program moves when the folder changed.
        std::string command;
        if (platform::ServiceCommandLine(existing, &command) && Wide(command) == QuotedWhenBlank(binary)) return true;
        if (!platform::SetServiceBinaryPath(existing, program)) {
            *error = ::GetLastError();
            return false;
        }
        return true;
    }
    platform::ServiceHandle created;
    if (!platform::CreateOwnProcessService(manager, kServiceNameUtf8, program, "", nullptr, &created, {"RPCSS"})) {
        DWORD code = ::GetLastError();
        if (code == ERROR_SERVICE_EXISTS) return true;
        *error = code;
        return false;
    }
    return true;
}

bool StartTovakService(DWORD timeout_ms, DWORD* error) {
    platform::ServiceHandle manager, service;
    if (!OpenTovak(&manager, &service, error)) return false;
    if (!platform::StartNamedService(service)) {
        const DWORD code = ::GetLastError();
        // A start that the manager gave up waiting for may still come up:
        // the state below decides.
        if (code != ERROR_SERVICE_ALREADY_RUNNING && code != ERROR_SERVICE_REQUEST_TIMEOUT) {
            *error = code;
            return false;
        }
    }
    const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
    for (;;) {
        platform::ServiceStatus now;
        if (!platform::QueryServiceState(service, &now)) {
            *error = ::GetLastError();
            return false;
        }
        if (now.current_state == SERVICE_RUNNING) return true;
        if (now.current_state == SERVICE_STOPPED) {
            *error = now.win32_exit_code != 0 && now.win32_exit_code != ERROR_SERVICE_SPECIFIC_ERROR
                         ? now.win32_exit_code
                         : ERROR_SERVICE_NOT_ACTIVE;
            return false;
        }
        if (::GetTickCount64() >= deadline) {
            *error = ERROR_SERVICE_REQUEST_TIMEOUT;
            return false;
        }
        ::Sleep(250);
    }
}

std::vector<std::wstring> DatabaseFileNames() {
    std::vector<std::wstring> names;
    for (const char* name : {tovak::kStationFileName, tovak::kFileFileName, tovak::kStationTempName,
                             tovak::kFileTempName, tovak::kCommitMarkerName})
        names.push_back(Wide(name));
    // Each index adds two names to the five fixed ones, so seven indexes give 5 + 7 * 2 = 19.
    // RemoveDatabaseFiles deletes nothing outside this list, so a new kind of database file must
    // be added here.
    for (int i = 0; i < tovak::kIndexCount; ++i) {
        std::wstring base = Wide(tovak::IndexFileName(static_cast<tovak::IndexKind>(i)));
        names.push_back(base + L".ind");
        names.push_back(base + L".tmp");
    }
    return names;
}

std::vector<std::wstring> RemoveDatabaseFiles(const std::wstring& folder) {
    std::vector<std::wstring> failed;
    // The empty check matters: JoinPath would otherwise give bare names, which refer to the
    // current directory.
    if (folder.empty() || !FolderExists(folder)) return failed;
    for (const std::wstring& name : DatabaseFileNames()) {
        std::wstring path = JoinPath(folder, name);
        // Missing files are skipped silently, and a file that cannot be deleted is noted without
        // stopping the rest.
        if (FileExists(path) && !::DeleteFileW(path.c_str()))
            failed.push_back(path + L": " + ErrorDetails(::GetLastError()));
    }
    // Removed only when empty: pathDB may name a folder that holds more.
    ::RemoveDirectoryW(folder.c_str());
    return failed;
}

}  // namespace setup
