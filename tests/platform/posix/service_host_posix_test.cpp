// The systemd side of the service control interface, on a unit folder of the
// test's own and a systemctl that only answers (Linux builds only; the
// Windows side is walked by the setup programs under wine).
#include "platform/service_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/error.h"
#include "tests/support/temp_folder.h"

namespace {

// The program a registered service runs is read back as registered and
// moved to another folder with the rest of the unit kept (the installer
// does so on an upgrade into another folder).
TEST(ServiceHostPosixTest, TheProgramOfARegisteredServiceIsReadAndMoved) {
    tovak::testing::TempFolder folder;
    const std::filesystem::path root = folder.path();
    std::filesystem::create_directories(root / "units");
    {
        std::ofstream script(root / "systemctl");
        script << "#!/bin/sh\ncase \"$1\" in show) echo inactive;; esac\nexit 0\n";
    }
    std::filesystem::permissions(root / "systemctl", std::filesystem::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (root.string() + ":" + old_path).c_str(), 1);
    setenv("TOVAK_SYSTEMD_UNIT_DIR", (root / "units").c_str(), 1);

    platform::ServiceHandle manager, service;
    ASSERT_TRUE(platform::OpenServiceManager(&manager));
    ASSERT_TRUE(platform::CreateOwnProcessService(manager, "TovakTests", "/opt/to vak/tovak", "tovak", nullptr,
                                                  &service, {"RPCSS"}));
    std::string command;
    ASSERT_TRUE(platform::ServiceCommandLine(service, &command));
    EXPECT_EQ(command, "\"/opt/to vak/tovak\"");

    ASSERT_TRUE(platform::SetServiceBinaryPath(service, "/srv/tovak/tovak"));
    ASSERT_TRUE(platform::ServiceCommandLine(service, &command));
    EXPECT_EQ(command, "\"/srv/tovak/tovak\"");
    std::ifstream unit(root / "units" / "TovakTests.service");
    std::stringstream text;
    text << unit.rdbuf();
    EXPECT_NE(text.str().find("\nUser=tovak\n"), std::string::npos);
    EXPECT_NE(text.str().find("\nType=notify\n"), std::string::npos);

    EXPECT_FALSE(platform::SetServiceBinaryPath(service, "/srv/a\"b"));
    EXPECT_EQ(platform::LastError(), platform::kErrorInvalidParameter);
    setenv("PATH", old_path.c_str(), 1);
    unsetenv("TOVAK_SYSTEMD_UNIT_DIR");
}

}  // namespace
