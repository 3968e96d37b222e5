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
    DWORD saved = ::GetLastError();
    std::string text = FormatSystemMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (text.empty()) text = FormatSystemMessage(code, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    ::SetLastError(saved);
    return text;
}

uint32_t ErrorFromErrno(int err) {
    switch (err) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EROFS: return ERROR_WRITE_PROTECT;
        case ENOSYS: return ERROR_NOT_SUPPORTED;
        case EEXIST: return ERROR_FILE_EXISTS;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EPIPE: return ERROR_BROKEN_PIPE;
        case ENOSPC: return ERROR_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EBUSY: return ERROR_BUSY;
        case EAGAIN: return ERROR_NO_SYSTEM_RESOURCES;
        case ECANCELED: return ERROR_CANCELLED;
        default: return ERROR_GEN_FAILURE;
    }
}

}  // namespace platform
