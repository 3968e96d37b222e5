#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/error.h"

namespace platform {

bool SecureRandom(void* buffer, size_t size) {
    char* p = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t n = getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetLastError(ErrorFromErrno(errno));
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace platform
