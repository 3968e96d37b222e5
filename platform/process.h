// Child processes: start a program with arguments, wait for its end with a
// deadline, read its exit code. Used by tools and tests that need a second
// process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Process {
public:
    Process();
    // Ends a child that is still running and waits for it.
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts `program` (a full path, UTF-8) with `args` as its arguments after
    // the program name. False (and LastError) when it cannot be started or
    // this object still has a running child.
    bool Start(const std::string& program, const std::vector<std::string>& args);
    // Waits up to `timeout_ms` (0xFFFFFFFF: no limit) for the child to end.
    // True when it ended; then *exit_code (optional) holds its exit code, or
    // 128 plus the signal number for a child ended by a signal (Linux).
    bool Wait(uint32_t timeout_ms, uint32_t* exit_code = nullptr);
    // Whether a started child has not ended yet.
    bool Running();
    // Ends the child at once and waits for it.
    void Kill();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Starts `program`, waits up to `timeout_ms` for its end and gives its exit
// code. False when it cannot be started or did not end in time (it is then
// ended).
bool RunProcess(const std::string& program, const std::vector<std::string>& args,
                uint32_t timeout_ms, uint32_t* exit_code);

// The command line of this process as UTF-8 arguments, the program first. On
// Windows it is read in UTF-16 from the system (the narrow argv of main holds
// the ANSI code page and loses letters outside it); elsewhere argv as given.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace platform
