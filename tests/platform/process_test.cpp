#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"
#include "tests/support/ini_writer.h"

namespace platform {
namespace {

TEST(ProcessTest, RunProcessGivesTheChildsExitCode) {
    const std::string program = tovak::testing::IniWriterProgram();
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
