// Windows error codes on Linux: errno is mapped onto them, and each code the
// service uses has the standard English Windows message.
#include "platform/error.h"

#include <cerrno>

namespace platform {
namespace {

thread_local uint32_t t_last_error = 0;

}  // namespace

uint32_t LastError() { return t_last_error; }
void SetLastError(uint32_t code) { t_last_error = code; }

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
        case ENOSPC:
        case EDQUOT: return kErrorDiskFull;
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
        case EIO: return 1117;  // ERROR_IO_DEVICE
        default: return 31;     // ERROR_GEN_FAILURE
    }
}

std::string SystemMessage(uint32_t code) {
    const char* text = StandardSystemMessage(code);
    return text ? std::string(text) + "\r\n" : std::string();
}

}  // namespace platform
