#include "service/service_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovak {
namespace {

struct DataFolderCase {
    const char* env;  // TOVAK_HOME, or null for none
    std::vector<std::string> args;
    std::string folder;
    std::vector<std::string> rest;
};

TEST(TakeDataFolder, HomeOptionInFrontWinsOverTheEnvironmentAndIsTakenOutOfTheArguments) {
    const DataFolderCase cases[] = {
        {nullptr, {"tovak"}, "", {"tovak"}},
        {nullptr, {"tovak", "-debug"}, "", {"tovak", "-debug"}},
        {nullptr, {"tovak", "-home", "/var/lib/tovak"}, "/var/lib/tovak", {"tovak"}},
        {nullptr, {"tovak", "/HOME", "/srv/t", "-debug"}, "/srv/t", {"tovak", "-debug"}},
        {"/from/env", {"tovak", "-debug"}, "/from/env", {"tovak", "-debug"}},
        {"/from/env", {"tovak", "-home", "/opt", "-remove"}, "/opt", {"tovak", "-remove"}},
        // "-home" without a folder is not an option of its own.
        {nullptr, {"tovak", "-home"}, "", {"tovak", "-home"}},
        // Only in front: after another option it is that option's argument.
        {nullptr, {"tovak", "-install", "-home", "x"}, "", {"tovak", "-install", "-home", "x"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        EXPECT_EQ(TakeDataFolder(&args, c.env), c.folder) << c.args.size();
        EXPECT_EQ(args, c.rest);
    }
}

}  // namespace
}  // namespace tovak
