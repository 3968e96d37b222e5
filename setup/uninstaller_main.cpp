// TovakUnInstall: stops and deletes the service, deletes the files the
// installation and the service wrote, the applet, the program group and the
// removal entry; a script in the temporary folder removes the uninstaller
// itself and the installation folder once it has ended.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/profile.h"
#include "setup/setup_ids.h"
#include "setup/setup_util.h"

namespace setup {
namespace {

constexpr UINT kSetStatus = WM_APP + 1;  // wParam: const std::wstring*
constexpr UINT kRemoved = WM_APP + 2;
constexpr DWORD kServiceStopLimitMs = 60000;

HINSTANCE g_instance;
HWND g_dialog;
bool g_done = false;
bool g_started = false;
std::wstring g_self_folder;       // where this program runs from
std::wstring g_installed_folder;  // from the removal entry, read before it goes

void Status(const std::wstring& text) {
    ::SendMessageW(g_dialog, kSetStatus, reinterpret_cast<WPARAM>(&text), 0);
}

// The files the installer and the service write into the installation
// folder; nothing else of the folder is touched.
std::vector<std::wstring> ProgramFileNames(const std::wstring& folder) {
    std::vector<std::wstring> names = {L"Tovak.exe", L"Readme.txt", L"License.txt", L"Tovak help.url",
                                       L"Tovak.ini", L"Tovak.ini.lock", L"Tovak.ini.tmp", L"SearchRes.ini",
                                       L"SearchRes.ini.lock", L"SearchRes.ini.tmp", L"error.log", L"newerrors.log",
                                       L"scan.log", L"access.log", L"service.log", L"mails.log"};
    // The web-interface shortcut carries the port in its name.
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileW(JoinPath(folder, L"http localhost *.url").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do names.push_back(found.cFileName);
        while (::FindNextFileW(find, &found));
        ::FindClose(find);
    }
    // "*.tovak-previous": what the installer moved aside; "*.log.*": the logs
    // the service moved aside at their size limit.
    for (const wchar_t* pattern : {L"*.tovak-previous", L"*.log.*"}) {
        find = ::FindFirstFileW(JoinPath(folder, pattern).c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do names.push_back(found.cFileName);
            while (::FindNextFileW(find, &found));
            ::FindClose(find);
        }
    }
    return names;
}

// Deletes one file; a file that cannot be deleted asks Abort, Retry, Ignore.
// False when it stayed.
bool DeleteOne(const std::wstring& path, bool* abort) {
    for (;;) {
        if (::DeleteFileW(path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) return true;
        std::wstring text = L"Staus: ERROR! can not delete\n" + path + L" ...\n" + ErrorDetails(::GetLastError());
        int answer = ::MessageBoxW(g_dialog, text.c_str(), L"Tovak Install Error", MB_ABORTRETRYIGNORE | MB_ICONERROR);
        if (answer == IDRETRY) continue;
        if (answer == IDABORT) *abort = true;
        return false;
    }
}

void Remove() {
    std::vector<std::wstring> failures;
    const std::wstring folder = InstalledFolder();
    g_installed_folder = folder;
    Status(L"Status: checking previous Tovak version ...");
    ServiceInfo info;
    DWORD error = 0;
    if (!QueryTovakService(&info, &error)) {
        failures.push_back(L"the service control manager: " + ErrorDetails(error));
    } else if (info.exists) {
        if (info.state != SERVICE_STOPPED) {
            Status(L"Status: stoping Tovak service ...");
            if (!StopTovakService(kServiceStopLimitMs, &error))
                failures.push_back(L"stopping the service: " + ErrorDetails(error));
        }
        Status(L"Status: deleting Tovak service ...");
        if (!DeleteTovakService(&error)) {
            Status(L"ERROR: could not delete service\r\n details: " + ErrorDetails(error) + L";\r\n");
            failures.push_back(L"deleting the service: " + ErrorDetails(error));
        }
    }
    if (!folder.empty()) {
        Status(L"Status: Uninatall Tovak\nRemove Tovak program files...");
        // The database: only the files Tovak writes, wherever pathDB points.
        tovak::Profile profile;
        profile.OpenIn(Utf8(folder));
        std::wstring db = Wide(profile.Read(tovak::settings::kDatabasePath));
        while (db.size() > 3 && db.back() == L'\\') db.pop_back();
        const std::wstring default_db = JoinPath(folder, L"DB Files");
        for (const std::wstring& place : {db, default_db}) {
            if (place.empty()) continue;
            for (const std::wstring& failure : RemoveDatabaseFiles(place)) failures.push_back(failure);
        }
        bool abort = false;
        for (const std::wstring& name : ProgramFileNames(folder)) {
            if (abort) break;
            const std::wstring path = JoinPath(folder, name);
            if (FileExists(path) && !DeleteOne(path, &abort)) failures.push_back(path);
        }
        const std::wstring applet = JoinPath(SystemFolder(), L"Tovak.cpl");
        if (FileExists(applet) && !DeleteOne(applet, &abort)) failures.push_back(applet);
    }
    Status(L"Status: Uninatall Tovak\nRemove Tovak program group...");
    const std::wstring group = ProgramGroupFolder();
    if (!group.empty() && FolderExists(group)) {
        bool abort = false;
        for (const wchar_t* link : {L"Tovak readme.lnk", L"Tovak License.lnk", L"Tovak help.lnk", L"UnInstall.lnk",
                                    L"Tovak.lnk"}) {
            const std::wstring path = JoinPath(group, link);
            if (FileExists(path) && !DeleteOne(path, &abort)) failures.push_back(path);
        }
        if (!::RemoveDirectoryW(group.c_str())) failures.push_back(group + L": " + ErrorDetails(::GetLastError()));
    }
    if (DWORD code = DeleteRemovalEntry(); code != 0)
        failures.push_back(L"the removal entry: " + ErrorDetails(code));
    if (failures.empty()) {
        Status(L"Status: Remove Tovak service complete\nsuccessfully!");
    } else {
        std::wstring text = L"Status: Remove Tovak service complete\nnot successfully! Left in place:";
        for (const std::wstring& f : failures) text += L"\n" + f;
        Status(text);
    }
}

// The uninstaller cannot delete its own file while it runs: a script with
// a name of its own in the temporary folder waits for its end (a second
// between tries, at most a minute), deletes it and the folder when empty,
// then itself.
void StartSelfRemoval() {
    // Only an uninstaller that runs from the installation folder removes
    // itself (and that folder); a copy elsewhere is left alone.
    const std::wstring folder = g_self_folder;
    if (folder.empty() || _wcsicmp(folder.c_str(), g_installed_folder.c_str()) != 0) return;
    wchar_t name[64];
    std::swprintf(name, 64, L"TovakUnInstall-%lu-%llu.cmd", ::GetCurrentProcessId(),
                  static_cast<unsigned long long>(::GetTickCount64()));
    const std::wstring script_path = JoinPath(TempFolder(), name);
    const std::string exe = Utf8(JoinPath(folder, kUninstallerName));
    const std::string dir = Utf8(folder);
    std::string script = "@echo off\r\nset tries=0\r\n:again\r\n"
                         "ping -n 2 127.0.0.1 >nul\r\n"
                         "del \"" + exe + "\" >nul 2>&1\r\n"
                         "if not exist \"" + exe + "\" goto removed\r\n"
                         "set /a tries=tries+1\r\n"
                         "if %tries% lss 60 goto again\r\n"
                         ":removed\r\n"
                         "rmdir \"" + dir + "\" >nul 2>&1\r\n"
                         "del \"%~f0\"\r\n";
    HANDLE file = ::CreateFileW(script_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD done = 0;
    BOOL written = ::WriteFile(file, script.data(), static_cast<DWORD>(script.size()), &done, nullptr);
    ::CloseHandle(file);
    if (!written) return;
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    std::wstring command = L"\"" + JoinPath(system, L"cmd.exe") + L"\" /c \"\"" + script_path + L"\"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Started from the temporary folder so that it holds no handle on the
    // folder it removes.
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                         TempFolder().c_str(), &startup, &process)) {
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    } else {
        ::MessageBoxW(nullptr, L"Cannot create process Tovak.bat!", L"Tovak UnInstall error", MB_OK | MB_ICONERROR);
    }
}

void SetStatusNow(const std::wstring& text) {
    ::SetDlgItemTextW(g_dialog, IDC_UNINSTALL_STATUS, WithCrLf(text).c_str());
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: {
            g_dialog = dialog;
            SetDialogIcon(dialog, g_instance, IDI_UNINSTALL);
            SetStatusNow(L"Status: Redy to UnInstall\nNo remove Tovak yet ...");
            return TRUE;
        }
        case kSetStatus: SetStatusNow(*reinterpret_cast<const std::wstring*>(wparam)); return TRUE;
        case kRemoved:
            g_done = true;
            ::SetDlgItemTextW(dialog, IDC_UNINSTALL, L"OK");
            ::EnableWindow(::GetDlgItem(dialog, IDC_UNINSTALL), TRUE);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
                case IDC_UNINSTALL:
                    if (g_done) {
                        ::EndDialog(dialog, 0);
                    } else if (!g_started) {
                        g_started = true;
                        ::EnableWindow(::GetDlgItem(dialog, IDC_UNINSTALL), FALSE);
                        ::EnableWindow(::GetDlgItem(dialog, IDCANCEL), FALSE);
                        std::thread([] {
                            Remove();
                            ::PostMessageW(g_dialog, kRemoved, 0, 0);
                        }).detach();
                    }
                    return TRUE;
                case IDCANCEL:
                    if (!g_started || g_done) ::EndDialog(dialog, 0);
                    return TRUE;
            }
            break;
        case WM_CLOSE:
            if (!g_started || g_done) ::EndDialog(dialog, 0);
            return TRUE;
    }
    return FALSE;
}

}  // namespace
}  // namespace setup

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    setup::g_instance = instance;
    setup::InitDialogControls();
    wchar_t self[MAX_PATH] = {};
    DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n < MAX_PATH ? n : 0);
    setup::g_self_folder = path.substr(0, path.find_last_of(L'\\') == std::wstring::npos ? 0 : path.find_last_of(L'\\'));
    ::DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_UNINSTALL), nullptr, setup::DialogProc, 0);
    if (setup::g_done) setup::StartSelfRemoval();
    return 0;
}
