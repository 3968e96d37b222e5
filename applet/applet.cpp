// Tovak.cpl: the Control Panel applet. After the administration login it
// changes the settings of Tovak.ini that the service reads (database folder,
// extensions, index cache, scan schedule, three log switches) and asks the
// service to re-read them through REFRESH.
#include <windows.h>
#include <commctrl.h>
#include <cpl.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <string>

#include "applet/applet_ids.h"
#include "base/admin_password.h"
#include "base/profile.h"
#include "setup/setup_util.h"

namespace applet {
namespace {

using setup::Utf8;
using setup::Wide;
using setup::ControlText;

namespace settings = tovak::settings;
constexpr int kCacheLimit = 4096;  // MB; the field takes four digits

HINSTANCE g_instance;
tovak::Profile g_profile;
std::wstring g_folder;  // the installation folder, with its backslash
std::string g_user;
bool g_password_set = false;
bool g_login_done = false, g_login_ok = false;
bool g_changed = false;
bool g_filling = false;
// The values as read when the dialog opened: only what changed is written
// back, so a value the dialog cannot show whole is never cut.
std::map<std::string, std::string> g_read;

void Error(HWND owner, const std::wstring& text, UINT icon = MB_ICONERROR) {
    ::MessageBoxW(owner, text.c_str(), L"Tovak Error", MB_OK | icon);
}

INT_PTR CALLBACK LoginProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: {
            setup::SetDialogIcon(dialog, g_instance, IDI_APPLET);
            ::SendDlgItemMessageW(dialog, IDC_LOGIN_USER, EM_SETLIMITTEXT, 19, 0);
            ::SendDlgItemMessageW(dialog, IDC_LOGIN_PASSWORD, EM_SETLIMITTEXT, 19, 0);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wparam) == IDOK) {
                // The password is checked against its hash as the log-in page
                // checks it, whatever the name.
                const bool password_ok = tovak::VerifyAdminPassword(g_profile, Utf8(ControlText(dialog, IDC_LOGIN_PASSWORD)));
                if (Utf8(ControlText(dialog, IDC_LOGIN_USER)) == g_user && password_ok) {
                    g_login_ok = true;
                    g_login_done = true;
                    ::DestroyWindow(dialog);
                } else {
                    ::MessageBoxW(dialog, L"User name or password are incorrect! ", L"Tovak Error", MB_OK | MB_ICONERROR);
                }
                return TRUE;
            }
            if (LOWORD(wparam) == IDCANCEL) {
                g_login_done = true;
                ::DestroyWindow(dialog);
                return TRUE;
            }
            break;
        case WM_CLOSE:
            g_login_done = true;
            ::DestroyWindow(dialog);
            return TRUE;
    }
    return FALSE;
}

void EnableSchedule(HWND dialog) {
    const bool daily = ::IsDlgButtonChecked(dialog, IDC_DAILY) == BST_CHECKED;
    const bool weekly = ::IsDlgButtonChecked(dialog, IDC_WEEKLY) == BST_CHECKED;
    for (int id : {IDC_DAILY_H, IDC_DAILY_H_SPIN, IDC_DAILY_M, IDC_DAILY_M_SPIN})
        ::EnableWindow(::GetDlgItem(dialog, id), daily);
    for (int id : {IDC_WEEK_DAY, IDC_WEEKLY_H, IDC_WEEKLY_H_SPIN, IDC_WEEKLY_M, IDC_WEEKLY_M_SPIN})
        ::EnableWindow(::GetDlgItem(dialog, id), weekly);
}

void Changed(HWND dialog) {
    if (g_filling) return;
    g_changed = true;
    ::EnableWindow(::GetDlgItem(dialog, IDC_APPLY), TRUE);
}

std::string Read(const settings::Key& key) {
    std::string value = g_profile.Read(key);
    g_read[key.name] = value;
    return value;
}

std::string ReadOr(const settings::Key& key, const std::string& absent) {
    std::string value = g_profile.ReadOr(key, absent);
    g_read[key.name] = value;
    return value;
}

void Fill(HWND dialog) {
    g_filling = true;
    g_read.clear();
    const std::string default_db = Utf8(g_folder) + "DB Files\\";
    ::SendDlgItemMessageW(dialog, IDC_DB_PATH, EM_SETLIMITTEXT, 259, 0);
    ::SendDlgItemMessageW(dialog, IDC_CACHE, EM_SETLIMITTEXT, 4, 0);
    ::SetDlgItemTextW(dialog, IDC_DB_PATH, Wide(ReadOr(settings::kDatabasePath, default_db)).c_str());
    ::SetDlgItemTextW(dialog, IDC_SERVER_PORT, Wide(Read(settings::kServerPort)).c_str());
    // The HTTPS port (GENERAL sslport), shown as the port pages are read on.
    const int ssl_port = tovak::ParseProfileInt(Read(settings::kSslPort));
    ::SetDlgItemTextW(dialog, IDC_SSL_PORT, ssl_port > 0 ? std::to_wstring(ssl_port).c_str() : L"off");
    ::SetDlgItemTextW(dialog, IDC_EXTS, Wide(Read(settings::kExtensions)).c_str());
    ::SetDlgItemTextW(dialog, IDC_CACHE, Wide(Read(settings::kIndexFilesCache)).c_str());
    const int type = tovak::ParseProfileInt(Read(settings::kScheduleType));
    const int day = tovak::ParseProfileInt(Read(settings::kScheduleDay));
    const int hour = tovak::ParseProfileInt(Read(settings::kScheduleHour));
    const int minute = tovak::ParseProfileInt(Read(settings::kScheduleMinute));
    ::CheckRadioButton(dialog, IDC_MANUAL, IDC_WEEKLY, type == 1 ? IDC_DAILY : type == 2 ? IDC_WEEKLY : IDC_MANUAL);
    wchar_t text[16];
    std::swprintf(text, 16, L"%02i", hour);
    ::SetDlgItemTextW(dialog, IDC_DAILY_H, text);
    ::SetDlgItemTextW(dialog, IDC_WEEKLY_H, text);
    std::swprintf(text, 16, L"%02i", minute);
    ::SetDlgItemTextW(dialog, IDC_DAILY_M, text);
    ::SetDlgItemTextW(dialog, IDC_WEEKLY_M, text);
    for (int id : {IDC_DAILY_H_SPIN, IDC_WEEKLY_H_SPIN}) ::SendDlgItemMessageW(dialog, id, UDM_SETRANGE32, 0, 23);
    for (int id : {IDC_DAILY_M_SPIN, IDC_WEEKLY_M_SPIN}) ::SendDlgItemMessageW(dialog, id, UDM_SETRANGE32, 0, 59);
    for (const wchar_t* name : {L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat", L"Sun"})
        ::SendDlgItemMessageW(dialog, IDC_WEEK_DAY, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    ::SendDlgItemMessageW(dialog, IDC_WEEK_DAY, CB_SETCURSEL, day >= 0 && day < 7 ? day : 0, 0);
    ::CheckDlgButton(dialog, IDC_LOG_ACCESS, Read(settings::kLogAccess) == "1" ? BST_CHECKED : BST_UNCHECKED);
    ::CheckDlgButton(dialog, IDC_LOG_SCAN, Read(settings::kLogScan) == "1" ? BST_CHECKED : BST_UNCHECKED);
    ::CheckDlgButton(dialog, IDC_LOG_ERROR, Read(settings::kLogError) == "1" ? BST_CHECKED : BST_UNCHECKED);
    EnableSchedule(dialog);
    ::EnableWindow(::GetDlgItem(dialog, IDC_APPLY), FALSE);
    g_changed = false;
    g_filling = false;
}

bool Number(HWND dialog, int id, int low, int high, int* value) {
    const std::wstring text = ControlText(dialog, id);
    wchar_t* end = nullptr;
    long n = std::wcstol(text.c_str(), &end, 10);
    if (text.empty() || *end != L'\0' || n < low || n > high) {
        wchar_t message[160];
        std::swprintf(message, 160, L"\"%ls\" is not a number from %d to %d.", text.c_str(), low, high);
        Error(dialog, message);
        ::SetFocus(::GetDlgItem(dialog, id));
        return false;
    }
    *value = static_cast<int>(n);
    return true;
}

// Saves the dialog. False when a value is out of range (nothing written) or
// a write failed (shown).
bool Save(HWND dialog) {
    // Validated first: nothing is written while a field is wrong.
    int cache = 0, hour = 0, minute = 0;
    const int type = ::IsDlgButtonChecked(dialog, IDC_DAILY) == BST_CHECKED    ? 1
                     : ::IsDlgButtonChecked(dialog, IDC_WEEKLY) == BST_CHECKED ? 2
                                                                               : 0;
    if (!Number(dialog, IDC_CACHE, 0, kCacheLimit, &cache)) return false;
    if (type == 1 && (!Number(dialog, IDC_DAILY_H, 0, 23, &hour) || !Number(dialog, IDC_DAILY_M, 0, 59, &minute)))
        return false;
    if (type == 2 && (!Number(dialog, IDC_WEEKLY_H, 0, 23, &hour) || !Number(dialog, IDC_WEEKLY_M, 0, 59, &minute)))
        return false;
    LRESULT day = ::SendDlgItemMessageW(dialog, IDC_WEEK_DAY, CB_GETCURSEL, 0, 0);
    if (day == CB_ERR) day = 0;

    bool ok = g_profile.Write(settings::kRefresh, "1");
    auto write = [&](const settings::Key& key, const std::string& value) {
        auto it = g_read.find(key.name);
        if (it != g_read.end() && it->second == value) return;
        if (g_profile.Write(key, value)) {
            g_read[key.name] = value;
        } else {
            ok = false;
        }
    };
    std::wstring path = ControlText(dialog, IDC_DB_PATH);
    if (path.size() > 259) path.resize(259);
    if (path.empty()) {
        Error(dialog, L"\"Path to DB files\" is empty!\nCan not save \"Path to DB files\"!");
    } else {
        if (!setup::FolderExists(path)) {
            wchar_t question[400];
            std::swprintf(question, 400, L"Directory \"%ls\" not exist!\nCreate this directory?", path.c_str());
            if (::MessageBoxW(dialog, question, L"Tovak Error", MB_YESNO | MB_ICONWARNING) == IDYES) {
                DWORD error = 0;
                if (!setup::CreateFolderTree(path, &error)) Error(dialog, L"Can not create this directory!");
            }
        }
        if (setup::FolderExists(path)) {
            wchar_t full[MAX_PATH] = {};
            DWORD n = ::GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
            write(settings::kDatabasePath, Utf8(n && n < MAX_PATH ? std::wstring(full, n) : path));
        }
    }
    write(settings::kExtensions, Utf8(ControlText(dialog, IDC_EXTS)));
    write(settings::kIndexFilesCache, std::to_string(cache));
    write(settings::kScheduleType, std::to_string(type));
    write(settings::kScheduleDay, std::to_string(day));
    write(settings::kScheduleHour, std::to_string(hour));
    write(settings::kScheduleMinute, std::to_string(minute));
    write(settings::kLogAccess, ::IsDlgButtonChecked(dialog, IDC_LOG_ACCESS) == BST_CHECKED ? "1" : "0");
    write(settings::kLogScan, ::IsDlgButtonChecked(dialog, IDC_LOG_SCAN) == BST_CHECKED ? "1" : "0");
    write(settings::kLogError, ::IsDlgButtonChecked(dialog, IDC_LOG_ERROR) == BST_CHECKED ? "1" : "0");
    if (!ok) {
        Error(dialog, L"Can not save the settings to " + Wide(g_profile.Path()) + L"!\n" +
                          setup::ErrorDetails(::GetLastError()));
        return false;
    }
    g_changed = false;
    ::EnableWindow(::GetDlgItem(dialog, IDC_APPLY), FALSE);
    return true;
}

INT_PTR CALLBACK SettingsProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: {
            setup::SetDialogIcon(dialog, g_instance, IDI_APPLET);
            Fill(dialog);
            return TRUE;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wparam);
            const int code = HIWORD(wparam);
            switch (id) {
                case IDC_MANUAL:
                case IDC_DAILY:
                case IDC_WEEKLY:
                    EnableSchedule(dialog);
                    Changed(dialog);
                    return TRUE;
                case IDC_LOG_ACCESS:
                case IDC_LOG_SCAN:
                case IDC_LOG_ERROR: Changed(dialog); return TRUE;
                case IDC_WEEK_DAY:
                    if (code == CBN_SELCHANGE) Changed(dialog);
                    return TRUE;
                case IDC_DB_PATH_BROWSE: {
                    BROWSEINFOW info{};
                    info.hwndOwner = dialog;
                    info.lpszTitle = L"Choose a folder";
                    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
                    PIDLIST_ABSOLUTE list = ::SHBrowseForFolderW(&info);
                    if (list) {
                        wchar_t path[MAX_PATH] = {};
                        if (::SHGetPathFromIDListW(list, path)) {
                            std::wstring chosen = path;
                            if (chosen.empty() || chosen.back() != L'\\') chosen += L'\\';
                            ::SetDlgItemTextW(dialog, IDC_DB_PATH, chosen.c_str());
                            Changed(dialog);
                        }
                        ::CoTaskMemFree(list);
                    }
                    return TRUE;
                }
                case IDC_APPLY: Save(dialog); return TRUE;
                case IDOK:
                    if (!g_changed || Save(dialog)) ::EndDialog(dialog, IDOK);
                    return TRUE;
                case IDCANCEL: ::EndDialog(dialog, IDCANCEL); return TRUE;
                default:
                    if (code == EN_CHANGE) Changed(dialog);
                    return TRUE;
            }
        }
    }
    return FALSE;
}

void Run(HWND owner) {
    g_folder = setup::InstalledFolder();
    if (g_folder.empty()) {
        ::MessageBoxW(owner, L"Can not find Tovak install folder!", L"Tovak Install Error", MB_OK | MB_ICONERROR);
        return;
    }
    g_folder += L'\\';
    g_profile = tovak::Profile();
    g_profile.OpenIn(Utf8(g_folder));
    g_user = g_profile.Read(settings::kAdminUser);
    g_password_set = tovak::AdminPasswordSet(g_profile);
    // scanprocess=1 only counts while the service runs: a service that
    // crashed during a scan leaves it behind.
    if (g_profile.Read(settings::kScanRunning) == "1") {
        setup::ServiceInfo info;
        DWORD error = 0;
        if (setup::QueryTovakService(&info, &error) && info.exists && info.state != SERVICE_STOPPED) {
            ::MessageBoxW(owner, L"Sorry, Tovak is scanning now.\nPlease try again later.", L"Tovak",
                          MB_OK | MB_ICONINFORMATION);
            return;
        }
    }
    if (!g_user.empty() || g_password_set) {
        g_login_done = g_login_ok = false;
        HWND login = ::CreateDialogParamW(g_instance, MAKEINTRESOURCEW(IDD_LOGIN), owner, LoginProc, 0);
        if (!login) {
            wchar_t text[128];
            std::swprintf(text, 128, L"Cannot create Tovak password dialog!\n\tError: %i.", static_cast<int>(::GetLastError()));
            ::MessageBoxW(owner, text, L"Tovak Error", MB_OK | MB_ICONERROR);
            return;
        }
        MSG message;
        while (!g_login_done && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (!::IsDialogMessageW(login, &message)) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
        }
        if (!g_login_ok) return;
    }
    ::DialogBoxParamW(g_instance, MAKEINTRESOURCEW(IDD_SETTINGS), owner, SettingsProc, 0);
}

}  // namespace
}  // namespace applet

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) applet::g_instance = instance;
    return TRUE;
}

extern "C" __declspec(dllexport) LONG APIENTRY CPlApplet(HWND owner, UINT message, LPARAM lparam1, LPARAM lparam2) {
    switch (message) {
        case CPL_INIT: {
            setup::InitDialogControls(ICC_UPDOWN_CLASS);
            return TRUE;
        }
        case CPL_GETCOUNT: return 1;
        case CPL_INQUIRE: {
            auto* info = reinterpret_cast<CPLINFO*>(lparam2);
            info->idIcon = IDI_APPLET;
            info->idName = IDS_APPLET_NAME;
            info->idInfo = IDS_APPLET_INFO;
            info->lData = 0;
            return 0;
        }
        case CPL_DBLCLK: applet::Run(owner); return 0;
        case CPL_STOP:
        case CPL_EXIT: return 0;
    }
    (void)lparam1;
    return 0;
}
