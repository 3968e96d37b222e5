// TovakInstal: the installation wizard. It writes the programs and texts it
// carries to disk, creates the program group and the removal entry, writes
// the first settings and creates and starts the service "Tovak"; after a
// failed installation "Remove" puts back what was there before.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/admin_password.h"
#include "base/profile.h"
#include "setup/setup_ids.h"
#include "setup/setup_util.h"

namespace setup {
namespace {

constexpr UINT kAppendLog = WM_APP + 1;  // wParam: const std::wstring*
constexpr UINT kSetStatus = WM_APP + 2;  // wParam: const std::wstring*
constexpr UINT kInstallDone = WM_APP + 3;
constexpr UINT kRemoveDone = WM_APP + 4;
constexpr size_t kLogLimit = 5119;
constexpr DWORD kServiceStopLimitMs = 60000;
constexpr DWORD kServiceStartLimitMs = 30000;
constexpr const wchar_t* kInstallTitle = L"Tovak Install";
constexpr const wchar_t* kErrorTitle = L"Tovak Install Error";
constexpr const wchar_t* kWebSiteShortcut = L"Tovak help.url";

// One file the installation wrote, and what it replaced.
struct Written {
    std::wstring path;
    std::wstring backup;  // the previous file, moved aside; empty when it was new
};

struct Installation {
    std::wstring folder;
    std::wstring port = L"2000";
    std::wstring user, password;
    std::wstring shown_db_folder;
    bool previous = false;  // a previous installation was found
    // The previous installation has an administrator's password: it is kept
    // as a hash and cannot be shown, so an empty box keeps it.
    bool password_kept = false;
    bool files_copied = false;
    bool group_created = false;
    bool errors = false;
    bool folder_created = false;   // this installation created the folder
    bool entry_existed = false;    // the removal entry was there before
    bool service_existed = false;  // the service was there before
    bool service_was_running = false;
    bool make_group = true;
    DWORD last_error = 0;
    std::wstring log;
    std::vector<Written> written;  // files and shortcuts, in the order written
};

HINSTANCE g_instance;
HWND g_frame;
HWND g_page;
int g_page_index = 0;
bool g_agreed = false;
bool g_succeeded = false;
bool g_busy = false;
Installation g_state;

// ---- texts shown by the pages ----

std::wstring Cut(const std::wstring& text, size_t limit) { return text.size() > limit ? text.substr(0, limit) : text; }

// The log keeps its last 5119 characters: what went wrong comes last.
void AppendLogNow(const std::wstring& text) {
    g_state.log += text;
    if (g_state.log.size() > kLogLimit) g_state.log.erase(0, g_state.log.size() - kLogLimit);
    if (g_page && ::GetDlgItem(g_page, IDC_LOG)) {
        ::SetDlgItemTextW(g_page, IDC_LOG, g_state.log.c_str());
        ::SendDlgItemMessageW(g_page, IDC_LOG, EM_LINESCROLL, 0, 0x7fff);
    }
}

void SetStatusNow(const std::wstring& text) {
    if (g_page) ::SetDlgItemTextW(g_page, IDC_STATUS, WithCrLf(text).c_str());
}

// From the worker: the dialog's thread does the writing.
void Log(const std::wstring& text) { ::SendMessageW(g_frame, kAppendLog, reinterpret_cast<WPARAM>(&text), 0); }
void Status(const std::wstring& text) { ::SendMessageW(g_frame, kSetStatus, reinterpret_cast<WPARAM>(&text), 0); }

// The texts' "%s" filled in order with a and b.
std::wstring Format(const wchar_t* format, const std::wstring& a, const std::wstring& b = std::wstring()) {
    std::wstring out = format;
    size_t at = 0;
    for (const std::wstring* value : {&a, &b}) {
        at = out.find(L"%s", at);
        if (at == std::wstring::npos) break;
        out.replace(at, 2, *value);
        at += value->size();
    }
    return out;
}

bool Fail(const wchar_t* format, DWORD code) {
    g_state.errors = true;
    g_state.last_error = code;
    Log(Format(format, ErrorDetails(code)));
    return false;
}

// ---- pages ----

INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
void ShowPage(int index);

void ShowButtons() {
    auto show = [](int id, bool visible) { ::ShowWindow(::GetDlgItem(g_frame, id), visible ? SW_SHOW : SW_HIDE); };
    auto enable = [](int id, bool on) { ::EnableWindow(::GetDlgItem(g_frame, id), on); };
    const bool finish = g_page_index == 3 && g_succeeded;
    const bool result = g_page_index == 3 && !g_succeeded;
    show(IDC_PREV, !finish);
    show(IDC_NEXT, g_page_index < 3);
    show(IDC_REMOVE, result);
    show(IDC_START, finish);
    show(IDCANCEL, !finish);
    enable(IDC_PREV, g_page_index > 0 && !g_busy);
    enable(IDC_NEXT, !g_busy && (g_page_index != 1 || g_agreed));
    enable(IDC_REMOVE, !g_busy);
    ::SetDlgItemTextW(g_frame, IDC_NEXT, g_page_index == 2 ? L"Install" : L"Next >");
}

void ShowPage(int index) {
    static const int kPages[] = {IDD_WELCOME, IDD_LICENSE, IDD_PREFERENCES, IDD_FINISH};
    if (g_page) {
        if (g_page_index == 2) {  // keep what was typed on the preferences page
            g_state.folder = ControlText(g_page, IDC_FOLDER);
            g_state.port = ControlText(g_page, IDC_PORT);
            g_state.user = ControlText(g_page, IDC_USER);
            g_state.password = ControlText(g_page, IDC_PASSWORD);
            g_state.make_group = ::IsDlgButtonChecked(g_page, IDC_GROUP) == BST_CHECKED;
        }
        ::DestroyWindow(g_page);
        g_page = nullptr;
    }
    g_page_index = index;
    int resource = index == 3 && !g_succeeded ? IDD_RESULT : kPages[index];
    g_page = ::CreateDialogParamW(g_instance, MAKEINTRESOURCEW(resource), g_frame, PageProc, 0);
    RECT area;
    ::GetWindowRect(::GetDlgItem(g_frame, IDC_PAGE_AREA), &area);
    ::MapWindowPoints(nullptr, g_frame, reinterpret_cast<POINT*>(&area), 2);
    ::SetWindowPos(g_page, HWND_TOP, area.left, area.top, 0, 0, SWP_NOSIZE);
    ::ShowWindow(g_page, SW_SHOW);
    ShowButtons();
}

std::wstring ResourceText(int id) {
    HRSRC found = ::FindResourceW(g_instance, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    HGLOBAL loaded = found ? ::LoadResource(g_instance, found) : nullptr;
    const char* bytes = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
    if (!bytes) return {};
    std::string text(bytes, ::SizeofResource(g_instance, found));
    std::wstring wide;
    for (char c : text) {  // the edit control breaks lines at CR LF
        if (c == '\n' && (wide.empty() || wide.back() != L'\r')) wide += L'\r';
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return wide;
}

bool BrowseFolder(HWND owner, std::wstring* chosen) {
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.lpszTitle = L"Choose a folder";
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE list = ::SHBrowseForFolderW(&info);
    if (!list) return false;
    wchar_t path[MAX_PATH] = {};
    bool ok = ::SHGetPathFromIDListW(list, path) != FALSE;
    ::CoTaskMemFree(list);
    if (ok) *chosen = path;
    return ok;
}

void FillPreferences(HWND page) {
    static bool read = false;
    if (!read) {
        read = true;
        wchar_t program_files[MAX_PATH] = {};
        DWORD size = sizeof program_files - sizeof(wchar_t);
        HKEY key;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &key) ==
            ERROR_SUCCESS) {
            ::RegQueryValueExW(key, L"ProgramFilesDir", nullptr, nullptr, reinterpret_cast<BYTE*>(program_files),
                               &size);
            ::RegCloseKey(key);
        }
        g_state.folder = JoinPath(program_files, L"Tovak");
        g_state.shown_db_folder = JoinPath(g_state.folder, L"DB Files");
        const std::wstring previous = InstalledFolder();
        if (!previous.empty()) {
            g_state.previous = true;
            g_state.folder = previous;
            tovak::Profile profile;
            profile.OpenIn(Utf8(previous));
            auto read = [&](const tovak::settings::Key& key) { return Wide(profile.Read(key)); };
            if (auto v = read(tovak::settings::kServerPort); !v.empty()) g_state.port = v;
            if (auto v = read(tovak::settings::kAdminUser); !v.empty()) g_state.user = v;
            g_state.password_kept = tovak::AdminPasswordSet(profile);
            if (auto v = read(tovak::settings::kDatabasePath); !v.empty()) g_state.shown_db_folder = v;
            else g_state.shown_db_folder = JoinPath(previous, L"DB Files");
        }
    }
    ::SendDlgItemMessageW(page, IDC_FOLDER, EM_SETLIMITTEXT, 259, 0);
    ::SendDlgItemMessageW(page, IDC_PORT, EM_SETLIMITTEXT, 9, 0);
    ::SendDlgItemMessageW(page, IDC_USER, EM_SETLIMITTEXT, 19, 0);
    ::SendDlgItemMessageW(page, IDC_PASSWORD, EM_SETLIMITTEXT, 19, 0);
    ::SetDlgItemTextW(page, IDC_FOLDER, g_state.folder.c_str());
    ::SetDlgItemTextW(page, IDC_DB_FOLDER, g_state.shown_db_folder.c_str());
    ::SetDlgItemTextW(page, IDC_PORT, g_state.port.c_str());
    ::SetDlgItemTextW(page, IDC_USER, g_state.user.c_str());
    ::SetDlgItemTextW(page, IDC_PASSWORD, g_state.password.c_str());
    ::CheckDlgButton(page, IDC_GROUP, g_state.make_group ? BST_CHECKED : BST_UNCHECKED);
    SetStatusNow(L"Status: ready to install ...");
}

void StartInstallation();
void StartRemoval();
void OpenTarget(const std::wstring& path);

INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            g_page = page;
            if (::GetDlgItem(page, IDC_LICENSE_TEXT)) {
                ::SetDlgItemTextW(page, IDC_LICENSE_TEXT, ResourceText(IDR_LICENSE).c_str());
                ::CheckDlgButton(page, IDC_AGREE, g_agreed ? BST_CHECKED : BST_UNCHECKED);
            }
            if (::GetDlgItem(page, IDC_FOLDER)) FillPreferences(page);
            if (::GetDlgItem(page, IDC_LOG)) {
                AppendLogNow(L"");
                std::wstring status = L"Staus: Ready to remove Tovak";
                if (g_state.files_copied) status += L" files";
                if (g_state.files_copied && g_state.group_created) status += L" and";
                if (g_state.group_created) status += L" program group";
                status += L"\nNo remove files yet ...";
                SetStatusNow(status);
            }
            if (::GetDlgItem(page, IDC_OPEN)) {
                ::SetDlgItemTextW(page, IDC_STATUS,
                                  (L"Now you need to configure the magic. By pressing the button below  your browser "
                                   L"will start and connect to http://localhost:" +
                                   g_state.port + L" - this is where Tovak is listening.")
                                      .c_str());
            }
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
                case IDC_AGREE:
                    g_agreed = ::IsDlgButtonChecked(page, IDC_AGREE) == BST_CHECKED;
                    ShowButtons();
                    return TRUE;
                case IDC_BROWSE: {
                    std::wstring chosen;
                    if (BrowseFolder(page, &chosen)) {
                        // Never the chosen folder itself: it may hold other files.
                        while (chosen.size() > 3 && chosen.back() == L'\\') chosen.pop_back();
                        if (chosen.size() < 6 || _wcsicmp(chosen.c_str() + chosen.size() - 6, L"\\Tovak") != 0)
                            chosen = JoinPath(chosen, L"Tovak");
                        ::SetDlgItemTextW(page, IDC_FOLDER, chosen.c_str());
                        if (!g_state.previous)
                            ::SetDlgItemTextW(page, IDC_DB_FOLDER, JoinPath(chosen, L"DB Files").c_str());
                    }
                    return TRUE;
                }
                case IDC_OPEN:
                    OpenTarget(JoinPath(g_state.folder, L"Readme.txt"));
                    return TRUE;
            }
            break;
    }
    return FALSE;
}

// ---- the installation (worker thread from step 4) ----

bool WriteBytes(const std::wstring& path, const void* data, DWORD size) {
    // What was there is moved aside first, so that "Remove" can put it back.
    Written record{path, {}};
    if (FileExists(path)) {
        record.backup = path + L".tovak-previous";
        if (!::MoveFileExW(path.c_str(), record.backup.c_str(), MOVEFILE_REPLACE_EXISTING) &&
            !::CopyFileW(path.c_str(), record.backup.c_str(), FALSE))
            return Fail(L"ERROR: could not create file\r\n details: %s;\r\n", ::GetLastError());
    }
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = ::GetLastError();
        if (!record.backup.empty()) ::MoveFileExW(record.backup.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
        return Fail(L"ERROR: could not create file\r\n details: %s;\r\n", code);
    }
    g_state.written.push_back(record);
    g_state.files_copied = true;
    bool ok = true;
    DWORD code = 0;
    if (::SetFilePointer(file, 0, nullptr, FILE_CURRENT) != 0) {
        ok = false;
        code = ::GetLastError();
        Fail(L"ERROR: could not move a file pointer to the beginning\r\n details: %s;\r\n", code);
    } else if (size == 0) {
        ok = Fail(L"ERROR: buffer is zero sized\r\n details: %s;\r\n", ERROR_INVALID_DATA);
    } else {
        DWORD done = 0;
        if (!::WriteFile(file, data, size, &done, nullptr) || done != size) {
            code = ::GetLastError();
            ok = Fail(L"ERROR: incorrect write data to a file\r\n details: %s;\r\n", code ? code : ERROR_WRITE_FAULT);
        }
    }
    if (!::CloseHandle(file) && ok) ok = Fail(L"ERROR: incorrect write data to a file\r\n details: %s;\r\n", ::GetLastError());
    return ok;
}

bool WriteOne(const std::wstring& folder, const std::wstring& name, int resource, const std::string& generated) {
    Status(L"Status: Copying Tovak files\n... " + folder + L"\\" + name);
    Log(L"      copying " + name + L" ...\r\n");
    const std::wstring path = JoinPath(folder, name);
    bool ok;
    if (resource) {
        HRSRC found = ::FindResourceW(g_instance, MAKEINTRESOURCEW(resource), MAKEINTRESOURCEW(10));
        if (!found) return Fail(L"ERROR: could not determines the location of a resource\r\n details: %s;\r\n", ::GetLastError());
        HGLOBAL loaded = ::LoadResource(g_instance, found);
        if (!loaded) return Fail(L"ERROR: could not load resource into global memory\r\n details: %s;\r\n", ::GetLastError());
        const void* bytes = ::LockResource(loaded);
        if (!bytes) return Fail(L"ERROR: could not lock the resource in memory\r\n details: %s;\r\n", ::GetLastError());
        DWORD size = ::SizeofResource(g_instance, found);
        if (size == 0) return Fail(L"ERROR: resource with zero size\r\n details: %s;\r\n", ::GetLastError());
        ok = WriteBytes(path, bytes, size);
    } else {
        ok = WriteBytes(path, generated.data(), static_cast<DWORD>(generated.size()));
    }
    if (ok) Log(L"      file \"" + path + L"\" has been created successfully;\r\n");
    return ok;
}

std::string InternetShortcut(const std::wstring& address) {
    const std::string a = Utf8(address);
    return "[DEFAULT]\r\nBASEURL=" + a + "\r\n[InternetShortcut]\r\nURL=" + a + "\r\nModified=B04580F915BDC00101\r\n";
}

bool CreateLink(const std::wstring& group, const std::wstring& link, const std::wstring& target,
                const std::wstring& description) {
    Status(L"Status: Create a Tovak programm group\n...create \"" + link + L"\"");
    Log(L"      creating link \"" + link + L"\" ...\r\n");
    // A shortcut of the previous installation is moved aside like its files,
    // so that "Remove" puts the program group back as it was.
    Written record{JoinPath(group, link), {}};
    if (FileExists(record.path)) {
        record.backup = record.path + L".tovak-previous";
        if (!::MoveFileExW(record.path.c_str(), record.backup.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            g_state.errors = true;
            Log(L"ERROR: could not creat link \"" + link + L"\"\r\n details: " + ErrorDetails(::GetLastError()) +
                L";\r\n");
            return false;
        }
    }
    IShellLinkW* shell_link = nullptr;
    HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&shell_link));
    if (SUCCEEDED(hr)) {
        shell_link->SetPath(target.c_str());
        shell_link->SetDescription(description.c_str());
        IPersistFile* file = nullptr;
        hr = shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
        if (SUCCEEDED(hr)) {
            hr = file->Save(record.path.c_str(), TRUE);
            file->Release();
        }
        shell_link->Release();
    }
    if (FAILED(hr)) {
        if (!record.backup.empty()) ::MoveFileExW(record.backup.c_str(), record.path.c_str(), MOVEFILE_REPLACE_EXISTING);
        g_state.errors = true;
        Log(L"ERROR: could not creat link \"" + link + L"\"\r\n details: " + ErrorDetails(static_cast<DWORD>(hr)) + L";\r\n");
        return false;
    }
    g_state.written.push_back(record);
    Log(L"      link \"" + link + L"\" created successfully;\r\n");
    return true;
}

bool Install() {
    Installation& s = g_state;
    // 4. The previous version: its service is stopped (files are replaced
    // only after its process ended); it is not deleted.
    Status(L"Status: checking previous Tovak version ...");
    Log(L"\r\n   checking previous version ...\r\n");
    // Known before anything is written: "Remove" deletes the removal entry
    // only when this installation added it, whatever step failed.
    s.entry_existed = !InstalledFolder().empty();
    ServiceInfo info;
    DWORD error = 0;
    if (!QueryTovakService(&info, &error)) return Fail(L"ERROR: could not query service\r\n details: %s;\r\n", error);
    s.service_existed = info.exists;
    if (info.exists && info.state != SERVICE_STOPPED) {
        s.service_was_running = true;
        Status(L"Status: stoping Tovak service ...");
        Log(L"   service is installed and running\r\n");
        Log(L"   stoping service ...\r\n");
        if (!StopTovakService(kServiceStopLimitMs, &error))
            return Fail(L"ERROR: could not stop service\r\n details: %s;\r\n", error);
        Log(L"   service has been stoped successfully;\r\n");
    } else {
        Log(info.exists ? L"   service is installed but not runned\r\n" : L"   service does not exist\r\n");
    }
    // 6. Files.
    Log(L"\r\n   start to copy files ...\r\n");
    const std::wstring url_name = L"http localhost " + s.port + L".url";
    if (!WriteOne(SystemFolder(), L"Tovak.cpl", IDR_APPLET, {}) || !WriteOne(s.folder, L"Readme.txt", IDR_README, {}) ||
        !WriteOne(s.folder, L"License.txt", IDR_LICENSE, {}) ||
        !WriteOne(s.folder, kUninstallerName, IDR_UNINSTALL_EXE, {}) ||
        !WriteOne(s.folder, kWebSiteShortcut, 0, InternetShortcut(L"http://localhost:" + s.port + L"/f_help.html")) ||
        !WriteOne(s.folder, url_name, 0, InternetShortcut(L"http://localhost:" + s.port)))
        return false;
    ::Sleep(500);
    if (!WriteOne(s.folder, L"Tovak.exe", IDR_TOVAK_EXE, {})) return false;
    // 7. Program group (its failures do not end the installation).
    if (s.make_group) {
        Log(L"\r\n   start to create program group ...\r\n");
        Status(L"Status: Create a Tovak programm group\n...creating a directory Tovak");
        Log(L"      creating a programm group folder ...\r\n");
        const std::wstring group = ProgramGroupFolder();
        DWORD code = ERROR_PATH_NOT_FOUND;
        if (!group.empty() && CreateFolderTree(group, &code)) {
            s.group_created = true;
            Log(L"      programm group folder created successfully;\r\n");
            CreateLink(group, L"Tovak readme.lnk", JoinPath(s.folder, L"Readme.txt"), L"Tovak readme") &&
                CreateLink(group, L"Tovak License.lnk", JoinPath(s.folder, L"License.txt"), L"Tovak License") &&
                CreateLink(group, L"Tovak help.lnk", JoinPath(s.folder, kWebSiteShortcut), L"Tovak help") &&
                CreateLink(group, L"UnInstall.lnk", JoinPath(s.folder, kUninstallerName), L"UnInstall") &&
                CreateLink(group, L"Tovak.lnk", JoinPath(s.folder, url_name), L"Tovak");
        } else {
            Fail(L"ERROR: could not creat a programm group folder\r\n details: %s;\r\n", code);
        }
    }
    // 8. Removal entry.
    Status(L"Status: Add Tovak to \"Add/Remove programs\"\nplease wait a second ...");
    Log(L"\r\n   add Tovak to \"Add/Remove programs\" ...\r\n");
    if (DWORD code = WriteRemovalEntry(s.folder); code != 0)
        return Fail(L"ERROR: could not add Tovak to \"Add/Remove programs\"\r\n details: %s;\r\n", code);
    Log(L"   Tovak has been added to \"Add/Remove programs\"  successfully;\r\n");
    // 9. Settings: only the three keys; station sections and every other key stay.
    Status(L"Status: initialize profile settings ...");
    Log(L"\r\n   initialize profile settings ...\r\n");
    {
        const std::wstring ini = JoinPath(s.folder, L"Tovak.ini");
        Written record{ini, {}};
        if (FileExists(ini)) {
            record.backup = ini + L".tovak-previous";
            if (!::CopyFileW(ini.c_str(), record.backup.c_str(), FALSE))
                return Fail(L"ERROR: could not initialize profile settings\r\n details: %s;\r\n", ::GetLastError());
        }
        s.written.push_back(record);
        tovak::Profile profile;
        profile.OpenIn(Utf8(s.folder));
        if (!profile.Write(tovak::settings::kAdminUser, Utf8(s.user).c_str()) ||
            !(s.password.empty() && s.password_kept
                  ? tovak::UpgradeAdminPassword(profile)
                  : profile.Write(tovak::settings::kAdminPassword, Utf8(s.password).c_str())) ||
            !profile.Write(tovak::settings::kServerPort, Utf8(s.port).c_str()) ||
            profile.Read(tovak::settings::kServerPort) != Utf8(s.port))
            return Fail(L"ERROR: could not initialize profile settings\r\n details: %s;\r\n",
                        ::GetLastError() ? ::GetLastError() : ERROR_WRITE_FAULT);
        Log(L"   setting has been created and initialized successfully;\r\n");
    }
    // 10. Service.
    Log(L"\r\n   installing service ...\r\n");
    Status(L"Status: Installing Tovak as service\nthis may take several seconds, please wait ...");
    Status(L"Status: creating Tovak service ...");
    Log(L"   creating service ...\r\n");
    if (!CreateTovakService(JoinPath(s.folder, L"Tovak.exe"), &error))
        return Fail(L"ERROR: could not create service\r\n details: %s;\r\n", error);
    Status(L"Status: starting Tovak service ...");
    Log(L"   starting service ...\r\n");
    if (!StartTovakService(kServiceStartLimitMs, &error))
        return Fail(L"ERROR: could not start service\r\n details: %s;\r\n", error);
    Log(L"   service has been started successfully;\r\n");
    return true;
}

void FinishInstallation() {
    g_busy = false;
    if (g_state.errors) {
        SetStatusNow(L"Status: installation complete with errors");
        AppendLogNow(L"\r\nInstallation complete with errors.");
    } else {
        SetStatusNow(L"Status: installation has been successfully completed");
        AppendLogNow(L"\r\nInstallation has been successfully completed.");
        // The files that the installation replaced are no longer needed.
        for (const Written& w : g_state.written)
            if (!w.backup.empty()) ::DeleteFileW(w.backup.c_str());
        g_succeeded = true;
    }
    ShowPage(3);
}

void StartInstallation() {
    Installation& s = g_state;
    AppendLogNow(L"Installation is started ...\r\n");
    // 1. Administrators only.
    BOOL member = TRUE;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                   &administrators)) {
        if (!::CheckTokenMembership(nullptr, administrators, &member)) member = TRUE;
        ::FreeSid(administrators);
    }
    if (!member) {
        ::MessageBoxW(g_frame,
                      L"      Your have no administrator permissions to install Tovak.\r\n   Please contact with your "
                      L"system administrator.",
                      kInstallTitle, MB_OK | MB_ICONERROR);
        return;
    }
    // 2. The fields.
    s.folder = Cut(ControlText(g_page, IDC_FOLDER), 259);
    while (s.folder.size() > 3 && s.folder.back() == L'\\') s.folder.pop_back();
    s.port = Cut(ControlText(g_page, IDC_PORT), 9);
    s.user = Cut(ControlText(g_page, IDC_USER), 19);
    s.password = Cut(ControlText(g_page, IDC_PASSWORD), 19);
    s.make_group = ::IsDlgButtonChecked(g_page, IDC_GROUP) == BST_CHECKED;
    // The port must be one the service can listen on.
    wchar_t* end = nullptr;
    long port = std::wcstol(s.port.c_str(), &end, 10);
    if (s.port.empty() || *end != L'\0' || port < 1 || port > 65535) {
        ::MessageBoxW(g_frame, (L"The port \"" + s.port + L"\" is not a number from 1 to 65535.").c_str(),
                      kErrorTitle, MB_OK | MB_ICONERROR);
        SetStatusNow(L"Status: ready to install ...");
        return;
    }
    s.port = std::to_wstring(port);
    // 3. The folder.
    if (s.folder.empty() || !FolderExists(s.folder)) {
        std::wstring question = Format(L"Installation folder \"%s\" does not exist.\r\nDo you want to create this folder?", s.folder);
        if (::MessageBoxW(g_frame, question.c_str(), kErrorTitle, MB_YESNO | MB_ICONWARNING) != IDYES) {
            SetStatusNow(L"Status: ready to install ...");
            return;
        }
        AppendLogNow(L"\r\n   creating installation folder ...\r\n");
        DWORD error = 0;
        if (s.folder.empty() || !CreateFolderTree(s.folder, &error)) {
            s.errors = true;
            s.last_error = error ? error : ERROR_PATH_NOT_FOUND;
            AppendLogNow(Format(L"ERROR: could not create installation folder \"%s\"\r\n details: %s\r\n", s.folder,
                                ErrorDetails(s.last_error)));
            FinishInstallation();
            return;
        }
        s.folder_created = true;
        AppendLogNow(Format(L"   installation folder \"%s\" has been created successfully;\r\n", s.folder));
    }
    g_busy = true;
    ShowButtons();
    std::thread([] {
        // The shell links are COM objects: this thread joins an apartment.
        HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        Install();
        if (SUCCEEDED(com)) ::CoUninitialize();
        ::PostMessageW(g_frame, kInstallDone, 0, 0);
    }).detach();
}

// ---- "Remove": the failed installation is undone ----

void Remove() {
    Installation& s = g_state;
    Status(L"Status: checking previous Tovak version ...");
    ServiceInfo info;
    DWORD error = 0;
    bool removed = true;
    if (QueryTovakService(&info, &error) && info.exists && info.state != SERVICE_STOPPED) {
        Status(L"Status: stoping Tovak service ...");
        if (!StopTovakService(kServiceStopLimitMs, &error)) removed = false;
    }
    if (!s.service_existed && QueryTovakService(&info, &error) && info.exists) {
        Status(L"Status: deleting Tovak service ...");
        if (!DeleteTovakService(&error)) removed = false;
    }
    // Only what this installation wrote: replaced files are put back, new
    // ones deleted; everything else in the folder stays.
    for (auto it = s.written.rbegin(); it != s.written.rend(); ++it) {
        for (;;) {
            BOOL ok = it->backup.empty()
                          ? (::DeleteFileW(it->path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND)
                          : ::MoveFileExW(it->backup.c_str(), it->path.c_str(), MOVEFILE_REPLACE_EXISTING);
            if (ok) break;
            std::wstring text = Format(L"Staus: ERROR! can not delete\n%s ...\n%s", it->path, ErrorDetails(::GetLastError()));
            int answer = ::MessageBoxW(g_frame, text.c_str(), kErrorTitle, MB_ABORTRETRYIGNORE | MB_ICONERROR);
            if (answer == IDRETRY) continue;
            removed = false;
            break;
        }
    }
    if (s.folder_created && !::RemoveDirectoryW(s.folder.c_str())) removed = false;
    if (s.group_created) {
        Status(L"Staus: remove Tovak program group\nremove Tovak vertion 1.2 beta.lnk ...");
        // Its shortcuts were put back or deleted with the files above; the
        // folder goes only when that left it empty.
        ::RemoveDirectoryW(ProgramGroupFolder().c_str());
    }
    if (!s.entry_existed && DeleteRemovalEntry() != 0) removed = false;
    // A previous installation runs again as it was.
    if (s.service_was_running && s.service_existed) StartTovakService(kServiceStartLimitMs, &error);
    std::wstring status = L"Staus: Tovak";
    if (s.files_copied) status += L" files";
    if (s.files_copied && s.group_created) status += L" and";
    if (s.group_created) status += L" program group";
    status += removed ? L" removed\nsuccessfully!" : L" removed\nnot successfully!";
    Status(status);
}

void StartRemoval() {
    g_busy = true;
    ShowButtons();
    std::thread([] {
        Remove();
        ::PostMessageW(g_frame, kRemoveDone, 0, 0);
    }).detach();
}

void OpenTarget(const std::wstring& path) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC;
    info.hwnd = g_frame;
    info.lpVerb = L"open";
    info.lpFile = path.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info))
        ::MessageBoxW(g_frame, L"Cannot create process Tovak Readme.txt!", L"Tovak Install error", MB_OK | MB_ICONERROR);
}

INT_PTR CALLBACK FrameProc(HWND frame, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: {
            g_frame = frame;
            SetDialogIcon(frame, g_instance, IDI_SETUP);
            ShowPage(0);
            return TRUE;
        }
        case kAppendLog: AppendLogNow(*reinterpret_cast<const std::wstring*>(wparam)); return TRUE;
        case kSetStatus: SetStatusNow(*reinterpret_cast<const std::wstring*>(wparam)); return TRUE;
        case kInstallDone: FinishInstallation(); return TRUE;
        case kRemoveDone:
            g_busy = false;
            ShowButtons();
            ::EnableWindow(::GetDlgItem(frame, IDC_REMOVE), FALSE);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
                case IDC_PREV:
                    if (g_page_index > 0 && !g_busy) ShowPage(g_page_index == 3 ? 2 : g_page_index - 1);
                    return TRUE;
                case IDC_NEXT:
                    if (g_busy) return TRUE;
                    if (g_page_index == 2) {
                        ::EnableWindow(::GetDlgItem(frame, IDC_NEXT), FALSE);
                        ::EnableWindow(::GetDlgItem(frame, IDC_PREV), FALSE);
                        StartInstallation();
                        if (!g_busy && g_page_index == 2) ShowButtons();
                    } else if (g_page_index < 2) {
                        ShowPage(g_page_index + 1);
                    }
                    return TRUE;
                case IDC_REMOVE:
                    if (!g_busy) StartRemoval();
                    return TRUE;
                case IDC_START:
                    OpenTarget(L"http://localhost:" + g_state.port);
                    ::EndDialog(frame, 0);
                    return TRUE;
                case IDCANCEL:
                    if (g_busy) return TRUE;
                    if (g_page_index == 3 ||
                        ::MessageBoxW(frame,
                                      L"      Install Tovak is not complete!\n\n   To continiue instaling click NO,\ncancel "
                                      L"the Install program click YES.",
                                      kInstallTitle, MB_YESNO | MB_ICONQUESTION) == IDYES)
                        ::EndDialog(frame, 0);
                    return TRUE;
            }
            break;
    }
    return FALSE;
}

}  // namespace
}  // namespace setup

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    setup::g_instance = instance;
    setup::InitDialogControls();
    HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ::DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_FRAME), nullptr, setup::FrameProc, 0);
    if (SUCCEEDED(com)) ::CoUninitialize();
    return setup::g_state.errors ? 1 : 0;
}
