// Every test ends with no build of the in-memory index running: a build
// that a test's commit started must neither hold a read of, nor log about,
// a folder the test removed while the next test runs (the Windows suite
// runs every test in one process).
#include <gtest/gtest.h>

#include "search/search_accelerator.h"

namespace tovak {
namespace {

class EndIndexBuilds : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { StopSearchAcceleratorBuild(); }
};

// The listeners take ownership of what is appended.
const bool kRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndIndexBuilds);
    return true;
}();

}  // namespace
}  // namespace tovak
