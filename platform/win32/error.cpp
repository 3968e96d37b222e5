// System error codes on Windows: the real last error and FormatMessage texts.
#include "platform/error.h"

#include <windows.h>

#include <cerrno>
#include <vector>

namespace platform {

uint32_t LastError() { return ::GetLastError(); }

void SetLastError(uint32_t code) { ::SetLastError(code); }

namespace {

std::string FormatSystemMessage(uint32_t code, DWORD language) {
    std::vector<char> buffer(4096);
    DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, code, language, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), nullptr);
    return std::string(buffer.data(), length);
}

}  // namespace

std::string SystemMessage(uint32_t code) {
    if (const char* standard = StandardSystemMessage(code)) return std::string(standard) + "\r\n";
    DWORD saved = ::GetLastError();
    std::string text = FormatSystemMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (text.empty()) text = FormatSystemMessage(code, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    ::SetLastError(saved);
    return text;
}

// The same mapping as on Linux, for the errno values the C runtime sets.
uint32_t ErrorFromErrno(int err) {
    switch (err) {
        case 0: return kErrorSuccess;
        case ENOENT: return kErrorFileNotFound;
        case ENOTDIR: return kErrorPathNotFound;
        case EMFILE:
        case ENFILE: return kErrorTooManyOpenFiles;
        case EACCES:
        case EPERM: return kErrorAccessDenied;
        case EBADF: return kErrorInvalidHandle;
        case ENOMEM: return kErrorNotEnoughMemory;
        case EROFS: return kErrorWriteProtect;
        case EBUSY: return kErrorBusy;
        case EEXIST: return kErrorAlreadyExists;
        case EINVAL: return kErrorInvalidParameter;
        case EPIPE: return kErrorBrokenPipe;
        case ENOSPC: return kErrorDiskFull;
        case ENAMETOOLONG: return kErrorFilenameTooLong;
        case ENOTEMPTY: return kErrorDirNotEmpty;
        case EISDIR: return kErrorAccessDenied;
        case ETIMEDOUT: return kErrorWaitTimeout;
        case EAGAIN: return kErrorLockViolation;
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ECONNREFUSED: return kErrorBadNetPath;
        case ENOTSUP: return kErrorNotSupported;
        case ECANCELED: return kErrorCancelled;
        case EIO: return ERROR_IO_DEVICE;
        default: return ERROR_GEN_FAILURE;
    }
}

}  // namespace platform
