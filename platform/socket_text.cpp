// The portable part of the socket layer: error texts and dotted addresses.
#include <cstdio>
#include <cstring>

#include "platform/socket.h"

namespace platform {

namespace {

struct SocketErrorEntry {
    uint32_t code;
    const char* text;
};

constexpr SocketErrorEntry kSocketErrorTexts[] = {
    {10004, "Interrupted function call [WSAEINTR]"},
    {10009, "The file handle supplied is not valid [WSAEBADF]"},
    {10013, "Permission denied [WSAEACCES]"},
    {10014, "Bad address [WSAEFAULT]"},
    {10022, "Invalid argument [WSAEINVAL]"},
    {10024, "Too many open files [WSAEMFILE]"},
    {10035, "Resource temporarily unavailable [WSAEWOULDBLOCK]"},
    {10036, "Operation now in progress [WSAEINPROGRESS]"},
    {10038, "Socket operation on nonsocket [WSAENOTSOCK]"},
    {10040, "Message too long [WSAEMSGSIZE]"},
    {10041, "Protocol wrong type for socket [WSAEPROTOTYPE]"},
    {10043, "Protocol not supported [WSAEPROTONOSUPPORT]"},
    {10044, "Socket type not supported [WSAESOCKTNOSUPPORT]"},
    {10045, "Operation not supported [WSAEOPNOTSUPP]"},
    {10047, "Address family not supported by protocol family [WSAEAFNOSUPPORT]"},
    {10048, "Address already in use [WSAEADDRINUSE]"},
    {10049, "Cannot assign requested address [WSAEADDRNOTAVAIL]"},
    {10050, "Network is down [WSAENETDOWN]"},
    {10052, "Network dropped connection on reset [WSAENETRESET]"},
    {10053, "Software caused connection abort [WSAECONNABORTED]"},
    {10054, "Connection reset by peer [WSAECONNRESET]"},
    {10055, "No buffer space available [WSAENOBUFS]"},
    {10056, "Socket is already connected [WSAEISCONN]"},
    {10057, "Socket is not connected [WSAENOTCONN]"},
    {10058, "Cannot send after socket shutdown [WSAESHUTDOWN]"},
    {10060, "Connection timed out [WSAETIMEDOUT]"},
    {10067, "Too many processes [WSAEPROCLIM]"},
    {10091, "Network subsystem is unavailable [WSASYSNOTREADY]"},
    {10092, "Winsock.dll version out of range [WSAVERNOTSUPPORTED]"},
    {10093, "Successful WSAStartup not yet performed [WSANOTINITIALISED]"},
};

}  // namespace

std::string SocketErrorMessage(uint32_t code) {
    for (const SocketErrorEntry& entry : kSocketErrorTexts) {
        if (entry.code == code) return entry.text;
    }
    char text[32];
    std::snprintf(text, sizeof text, "Error code %i", static_cast<int>(code));
    return text;
}

uint32_t SocketErrorText(std::string* text, size_t size) {
    const uint32_t code = LastSocketError();
    if (text != nullptr) {
        *text = size == 0 ? std::string() : SocketErrorMessage(code);
        if (size > 0 && text->size() > size - 1) text->resize(size - 1);
    }
    return code;
}

std::string DottedAddress(uint32_t ipv4) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (ipv4 >> 24) & 0xFFu, (ipv4 >> 16) & 0xFFu,
                  (ipv4 >> 8) & 0xFFu, ipv4 & 0xFFu);
    return text;
}

bool ParseDottedAddress(const std::string& text, uint32_t* ipv4) {
    uint32_t result = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        size_t digits = 0;
        uint32_t value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        result = (result << 8) | value;
    }
    if (pos != text.size()) return false;
    if (ipv4 != nullptr) *ipv4 = result;
    return true;
}

}  // namespace platform
