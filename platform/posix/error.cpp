// Windows error codes on Linux: errno is mapped onto them, and each code the
// service uses has the standard English Windows message.
#include "platform/error.h"


namespace platform {
namespace {

thread_local uint32_t t_last_error = 0;

}  // namespace

uint32_t LastError() { return t_last_error; }
void SetLastError(uint32_t code) { t_last_error = code; }

std::string SystemMessage(uint32_t code) {
    const char* text = StandardSystemMessage(code);
    return text ? std::string(text) + "\r\n" : std::string();
}

}  // namespace platform
