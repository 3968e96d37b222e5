#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"

namespace platform {
namespace {

std::string WriterProgram() {
    for (const std::string& folder : {ProgramFolder(), std::string(TOVAK_BINARY_DIR)}) {
        for (const char* suffix : {"", ".exe"}) {
            const std::string path = JoinPath(folder, std::string("tovak-ini-writer") + suffix);
            if (!folder.empty() && FileExists(path)) return path;
        }
    }
    return std::string();
}

TEST(ProcessTest, RunProcessGivesTheChildsExitCode) {
    const std::string program = WriterProgram();
    ASSERT_FALSE(program.empty());
    uint32_t exit_code = 0;
    // Bad arguments: the writer ends with exit code 2 without writing.
    ASSERT_TRUE(RunProcess(program, {"only one argument"}, 60000, &exit_code));
    EXPECT_EQ(exit_code, 2u);
}

TEST(ProcessTest, StartingAMissingProgramFails) {
    Process process;
    EXPECT_FALSE(process.Start(JoinPath(ProgramFolder(), "no-such-program-here"), {}));
    EXPECT_FALSE(process.Running());
    EXPECT_FALSE(process.Wait(0));
}

}  // namespace
}  // namespace platform
