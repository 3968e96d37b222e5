// Drives the setup dialogs under wine as a user would: finds windows and
// controls, types into fields, clicks buttons and reads texts back. One
// action per run; the test script calls it step by step.
//
//   setup_driver find WINDOW [TIMEOUT_MS]        a visible window appears
//   setup_driver gone WINDOW [TIMEOUT_MS]        no such window is left
//   setup_driver get WINDOW ID                   prints the control's text
//   setup_driver set WINDOW ID TEXT              types TEXT into the control
//   setup_driver click WINDOW ID                 clicks the control
//   setup_driver state WINDOW ID                 prints "enabled visible checked" as 0/1
//   setup_driver wait WINDOW ID TEXT [TIMEOUT_MS] until the control's text holds TEXT
//   setup_driver msgbox TITLE BUTTON [TIMEOUT_MS] prints a message box's text, clicks BUTTON (IDOK=1...)
//   setup_driver close WINDOW                    asks the window to close (WM_CLOSE)
//   setup_driver paint WINDOW                    has the window and its controls painted now
//   setup_driver manifest FILE                   prints the program's embedded manifest
//   setup_driver service NAME                    prints RUNNING, STOPPED, ... or NONE
//   setup_driver binary NAME                     prints the service's binary path
//   setup_driver account NAME                    prints the account the service runs as
//   setup_driver runas NAME ACCOUNT              has the service run as ACCOUNT (no password)
//   setup_driver hold FILE                       (serving) keeps FILE open, deletion not shared
//   setup_driver release                         (serving) closes the files held
//   setup_driver serve                           reads actions from standard input, one a
//                                                line with tab-separated arguments, and
//                                                ends each answer with "@@done RC"
//
// WINDOW is a window title, or TITLE#ID for the window of that title that
// holds a control with number ID. Exit code 0 on success, 1 otherwise.
// "serve" keeps one process for a whole walk: starting a program under wine
// costs seconds, and a process that stays also keeps the prefix's service
// manager alive between steps.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const char* text) {
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    out.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
    return out;
}

void PrintUtf8(const std::wstring& text) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    std::fwrite(out.c_str(), 1, out.size() > 0 ? out.size() - 1 : 0, stdout);
    std::fputc('\n', stdout);
}

struct Search {
    std::wstring title;
    int id = 0;  // a control the window must hold; 0: any
    HWND found = nullptr;
};

struct ChildSearch {
    int id;
    HWND found = nullptr;
};

BOOL CALLBACK ChildProc(HWND child, LPARAM lparam) {
    auto* search = reinterpret_cast<ChildSearch*>(lparam);
    if (::GetDlgCtrlID(child) == search->id && ::IsWindowVisible(::GetParent(child))) {
        search->found = child;
        return FALSE;
    }
    return TRUE;
}

HWND Child(HWND window, int id) {
    ChildSearch search{id};
    ::EnumChildWindows(window, ChildProc, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring WindowText(HWND window) {
    wchar_t buffer[8192] = {};
    ::SendMessageTimeoutW(window, WM_GETTEXT, 8192, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 5000, nullptr);
    return buffer;
}

BOOL CALLBACK TopProc(HWND window, LPARAM lparam) {
    auto* search = reinterpret_cast<Search*>(lparam);
    if (!::IsWindowVisible(window)) return TRUE;
    if (WindowText(window) != search->title) return TRUE;
    if (search->id != 0 && !Child(window, search->id)) return TRUE;
    search->found = window;
    return FALSE;
}

HWND FindTop(const std::wstring& spec) {
    Search search;
    size_t hash = spec.rfind(L'#');
    if (hash != std::wstring::npos) {
        search.title = spec.substr(0, hash);
        search.id = std::wcstol(spec.c_str() + hash + 1, nullptr, 10);
    } else {
        search.title = spec;
    }
    ::EnumWindows(TopProc, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitTop(const std::wstring& spec, DWORD timeout_ms) {
    const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
    for (;;) {
        if (HWND w = FindTop(spec)) return w;
        if (::GetTickCount64() >= deadline) return nullptr;
        ::Sleep(100);
    }
}

HWND Control(const char* window_spec, const char* id_text) {
    HWND window = WaitTop(Wide(window_spec), 10000);
    if (!window) {
        std::fprintf(stderr, "no window %s\n", window_spec);
        return nullptr;
    }
    HWND control = Child(window, std::atoi(id_text));
    if (!control) std::fprintf(stderr, "no control %s in %s\n", id_text, window_spec);
    return control;
}

DWORD Timeout(int argc, char** argv, int index, DWORD fallback) {
    return argc > index ? static_cast<DWORD>(std::strtoul(argv[index], nullptr, 10)) : fallback;
}

const char* StateName(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED: return "STOPPED";
        case SERVICE_START_PENDING: return "START_PENDING";
        case SERVICE_STOP_PENDING: return "STOP_PENDING";
        case SERVICE_RUNNING: return "RUNNING";
        case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
        case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
        case SERVICE_PAUSED: return "PAUSED";
    }
    return "UNKNOWN";
}

// Files held open by "hold" until "release": another program's delete of
// them fails as it does on Windows while a program has a file open.
std::vector<HANDLE>& Held() {
    static std::vector<HANDLE> held;
    return held;
}

int Act(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "release") {
        for (HANDLE file : Held()) ::CloseHandle(file);
        Held().clear();
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: setup_driver ACTION ARGS...\n");
        return 1;
    }
    const std::string action = argv[1];
    if (action == "find") return WaitTop(Wide(argv[2]), Timeout(argc, argv, 3, 10000)) ? 0 : 1;
    if (action == "gone") {
        const ULONGLONG deadline = ::GetTickCount64() + Timeout(argc, argv, 3, 10000);
        while (FindTop(Wide(argv[2]))) {
            if (::GetTickCount64() >= deadline) return 1;
            ::Sleep(100);
        }
        return 0;
    }
    if (action == "paint") {
        HWND window = WaitTop(Wide(argv[2]), 10000);
        if (!window) return 1;
        // Painted before this returns, so that a screenshot shows every control.
        ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        DWORD_PTR ignored = 0;
        return ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored) ? 0 : 1;
    }
    if (action == "close") {
        HWND window = WaitTop(Wide(argv[2]), 10000);
        if (!window) return 1;
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (action == "manifest") {
        HMODULE module = ::LoadLibraryExW(Wide(argv[2]).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        HRSRC found = module ? ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
        HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
        const char* bytes = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
        if (bytes) std::fwrite(bytes, 1, ::SizeofResource(module, found), stdout);
        // Released at once: a mapped program file can be neither replaced
        // nor deleted, and the serving driver lives through the whole walk.
        if (module) ::FreeLibrary(module);
        return bytes ? 0 : 1;
    }
    if (action == "service") {
        SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (!manager) return 1;
        SC_HANDLE service = ::OpenServiceW(manager, Wide(argv[2]).c_str(), SERVICE_QUERY_STATUS);
        SERVICE_STATUS status{};
        const bool queried = service && ::QueryServiceStatus(service, &status);
        const DWORD error = ::GetLastError();
        if (service) ::CloseServiceHandle(service);
        ::CloseServiceHandle(manager);
        if (queried) std::printf("%s\n", StateName(status.dwCurrentState));
        else if (!service && error == ERROR_SERVICE_DOES_NOT_EXIST) std::printf("NONE\n");
        else return 1;
        return 0;
    }
    if (action == "hold") {
        HANDLE file = ::CreateFileW(Wide(argv[2]).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 1;
        Held().push_back(file);
        return 0;
    }
    if (action == "runas" && argc >= 4) {
        SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (!manager) return 1;
        SC_HANDLE service = ::OpenServiceW(manager, Wide(argv[2]).c_str(), SERVICE_CHANGE_CONFIG);
        const std::wstring account = Wide(argv[3]);
        const bool changed = service && ::ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                                               SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                                               account.c_str(), L"", nullptr);
        if (service) ::CloseServiceHandle(service);
        ::CloseServiceHandle(manager);
        return changed ? 0 : 1;
    }
    if (action == "binary" || action == "account") {
        SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (!manager) return 1;
        SC_HANDLE service = ::OpenServiceW(manager, Wide(argv[2]).c_str(), SERVICE_QUERY_CONFIG);
        std::vector<BYTE> buffer(8192);
        DWORD needed = 0;
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        const bool queried =
            service && ::QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed);
        if (service) ::CloseServiceHandle(service);
        ::CloseServiceHandle(manager);
        const wchar_t* value = !queried                ? nullptr
                               : action == "binary" ? config->lpBinaryPathName
                                                    : config->lpServiceStartName;
        if (!value) return 1;
        PrintUtf8(value);
        return 0;
    }
    if (action == "msgbox" && argc >= 4) {
        HWND box = WaitTop(Wide(argv[2]) + L"#65535", Timeout(argc, argv, 4, 10000));
        if (!box) {
            std::fprintf(stderr, "no message box %s\n", argv[2]);
            return 1;
        }
        PrintUtf8(WindowText(Child(box, 65535)));
        HWND button = ::GetDlgItem(box, std::atoi(argv[3]));
        if (!button) return 1;
        ::PostMessageW(button, BM_CLICK, 0, 0);
        return 0;
    }
    if (argc < 4) return 1;
    HWND control = Control(argv[2], argv[3]);
    if (!control) return 1;
    if (action == "get") {
        PrintUtf8(WindowText(control));
        return 0;
    }
    if (action == "set" && argc >= 5) {
        std::wstring text = Wide(argv[4]);
        ::SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 5000,
                              nullptr);
        return WindowText(control) == text ? 0 : 1;
    }
    if (action == "click") {
        if (!::IsWindowEnabled(control)) {
            std::fprintf(stderr, "control %s is disabled\n", argv[3]);
            return 1;
        }
        ::PostMessageW(control, BM_CLICK, 0, 0);
        return 0;
    }
    if (action == "state") {
        LRESULT checked = 0;
        ::SendMessageTimeoutW(control, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, reinterpret_cast<PDWORD_PTR>(&checked));
        std::printf("%d %d %d\n", ::IsWindowEnabled(control) ? 1 : 0, ::IsWindowVisible(control) ? 1 : 0,
                    checked == BST_CHECKED ? 1 : 0);
        return 0;
    }
    if (action == "wait" && argc >= 5) {
        const std::wstring want = Wide(argv[4]);
        const ULONGLONG deadline = ::GetTickCount64() + Timeout(argc, argv, 5, 60000);
        for (;;) {
            std::wstring text = WindowText(control);
            if (text.find(want) != std::wstring::npos) {
                PrintUtf8(text);
                return 0;
            }
            if (::GetTickCount64() >= deadline) {
                PrintUtf8(text);
                return 1;
            }
            ::Sleep(200);
        }
    }
    std::fprintf(stderr, "unknown action %s\n", action.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "serve") {
        std::string line;
        for (int c; (c = std::fgetc(stdin)) != EOF;) {
            if (c != '\n') {
                line += static_cast<char>(c);
                continue;
            }
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::vector<std::string> words = {argv[0]};
            for (size_t start = 0;;) {
                size_t tab = line.find('\t', start);
                words.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
                if (tab == std::string::npos) break;
                start = tab + 1;
            }
            std::vector<char*> pointers;
            for (std::string& word : words) pointers.push_back(word.data());
            pointers.push_back(nullptr);
            const int rc = Act(static_cast<int>(words.size()), pointers.data());
            std::fflush(stderr);
            std::printf("@@done %d\n", rc);
            std::fflush(stdout);
            line.clear();
        }
        return 0;
    }
    return Act(argc, argv);
}
