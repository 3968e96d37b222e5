#include "platform/icmp.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(IcmpLibrary, LoadsWhereThePlatformHasItAndIsNotNeededElsewhere) {
    IcmpLibrary icmp;
    EXPECT_EQ(icmp.Failure(), "");
    EXPECT_EQ(icmp.Usable(), IcmpLibrary::Needed());
    // A second holder in the same process loads and releases independently.
    { IcmpLibrary other; EXPECT_EQ(other.Usable(), icmp.Usable()); }
    IcmpLibrary again;
    EXPECT_EQ(again.Usable(), icmp.Usable());
}

}  // namespace
}  // namespace platform
