// errno values onto Windows system error codes: one table for both targets
// (POSIX calls on Linux, the C runtime on Windows).
#include <cerrno>

#include "platform/error.h"

namespace platform {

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
#ifdef EDQUOT  // not in every C runtime
        case EDQUOT: return kErrorDiskFull;
#endif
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

}  // namespace platform
