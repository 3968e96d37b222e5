#include "platform/icmp.h"

#include <winsock2.h>
#include <windows.h>

#include "platform/socket.h"

namespace platform {

struct IcmpLibrary::Impl {
    HMODULE library = nullptr;
    bool sockets_started = false;
    FARPROC create_file = nullptr;
    FARPROC close_handle = nullptr;
    FARPROC send_echo = nullptr;
    std::string failure;

    void Load() {
        library = LoadLibraryW(L"ICMP.DLL");
        if (library == nullptr) {
            failure = "Could not load ICMP.DLL";
            return;
        }
        create_file = GetProcAddress(library, "IcmpCreateFile");
        close_handle = GetProcAddress(library, "IcmpCloseHandle");
        send_echo = GetProcAddress(library, "IcmpSendEcho");
        if (create_file == nullptr || close_handle == nullptr || send_echo == nullptr) {
            failure = "Error loading ICMP.DLL";
            return;
        }
        WSADATA data;
        const int started = WSAStartup(257, &data);  // version 1.1
        if (started != 0) {
            failure = "WSAStartup() error: " + SocketErrorMessage(static_cast<uint32_t>(started));
            return;
        }
        sockets_started = true;
        if (LOBYTE(data.wVersion) != 1 || HIBYTE(data.wVersion) != 1) {
            failure = "No WinSock version 1.1 support found";
        }
    }
};

IcmpLibrary::IcmpLibrary() : impl_(std::make_unique<Impl>()) { impl_->Load(); }

IcmpLibrary::~IcmpLibrary() {
    if (impl_->sockets_started) WSACleanup();
    if (impl_->library != nullptr) FreeLibrary(impl_->library);
}

bool IcmpLibrary::Needed() { return true; }
bool IcmpLibrary::Usable() const { return impl_->failure.empty(); }
const std::string& IcmpLibrary::Failure() const { return impl_->failure; }

}  // namespace platform
