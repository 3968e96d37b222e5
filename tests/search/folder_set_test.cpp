/*
 * Checks that distinct texts are numbered from 0 in the order of appending, and that a repeat gets
 * its old number.
 */
#include <gtest/gtest.h>

#include "search/folder_set.h"

namespace tovak {
namespace {

TEST(FolderSetTest, FindsEachTextOnce) {
    FolderSet set;
    EXPECT_EQ(set.Find("S\\a"), -1);
    EXPECT_EQ(set.Append("S\\a", 7), 0);
    EXPECT_EQ(set.Append("S\\b"), 1);
    EXPECT_EQ(set.Append("S\\a"), 0);  // already there
    EXPECT_EQ(set.Size(), 2u);
    EXPECT_EQ(set.Find("S\\A"), -1);  // with case
    EXPECT_EQ(set.Find("S\\b"), 1);
    // The repeated append passed no value, and the 7 stays.
    EXPECT_EQ(set.ValueAt(0), 7);
    set.Clear();
    EXPECT_EQ(set.Find("S\\a"), -1);
}

}  // namespace
}  // namespace tovak
