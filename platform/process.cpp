#include "platform/process.h"

namespace platform {

bool RunProcess(const std::string& program, const std::vector<std::string>& args,
                uint32_t timeout_ms, uint32_t* exit_code) {
    Process process;
    if (!process.Start(program, args)) return false;
    if (process.Wait(timeout_ms, exit_code)) return true;
    process.Kill();
    return false;
}

}  // namespace platform
