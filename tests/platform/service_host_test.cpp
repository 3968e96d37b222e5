#include "platform/service_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"

namespace {

TEST(ServiceHostTest, ServiceDispatcherRefusesAProcessNotStartedAsAService) {
    bool ran = false;
    EXPECT_FALSE(platform::RunServiceDispatcher("TovakTests", [&](const std::vector<std::string>&) { ran = true; }));
    EXPECT_EQ(platform::LastError(), platform::kErrorFailedServiceControllerConnect);
    EXPECT_FALSE(ran);
}

}  // namespace
