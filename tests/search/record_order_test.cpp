/*
 * Holds RecordOrder against plain vectors: the assigned numbers must come back in the same order
 * forward and reversed backward, whether or not they are kept as stretches of consecutive numbers.
 * Helpers build the inputs from ranges and drain a walk into a vector, so each case is compared as
 * a whole.
 */
#include "search/record_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace tovak {
namespace {

// Calls Next until it returns false, so an empty order gives an empty vector.
std::vector<uint32_t> Walked(RecordOrder::Walk walk) {
    std::vector<uint32_t> out;
    for (uint32_t record = 0; walk.Next(&record);) out.push_back(record);
    return out;
}

std::vector<uint32_t> Range(uint32_t first, uint32_t count) {
    std::vector<uint32_t> out(count);
    std::iota(out.begin(), out.end(), first);
    return out;
}

std::vector<uint32_t> Joined(std::vector<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(RecordOrder, GivesTheNumbersInBothDirectionsInEitherForm) {
    struct Case {
        const char* what;
        std::vector<uint32_t> records;
        bool stretched;
    };
    // Stretches need long enough runs: "runs" has 73 numbers in 6 runs and is stretched, "half
    // stretches" has 8 numbers in 4 runs of two and is not.
    const Case cases[] = {
        {"none", {}, false},
        {"one", {5}, false},
        {"one stretch", Range(0, 10), true},
        // Runs of a station or folder order: out of file order between
        // runs, single records among them, a run next to the one before.
        {"runs", Joined({Range(40, 30), Range(0, 12), {90}, Range(12, 20), Range(91, 9), {7000}}), true},
        {"the end of the numbers", {UINT32_MAX - 2, UINT32_MAX - 1, UINT32_MAX, 0, 1, 2, 3, 4}, true},
        {"half stretches", {0, 1, 5, 6, 9, 10, 20, 21}, false},
        {"no stretch", {9, 3, 7, 1, 8, 2}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordOrder order;
        order.Assign(c.records);
        EXPECT_EQ(order.Stretched(), c.stretched);
        EXPECT_EQ(order.Size(), static_cast<int64_t>(c.records.size()));
        EXPECT_EQ(Walked(order.Forward()), c.records);
        std::vector<uint32_t> backward(c.records.rbegin(), c.records.rend());
        EXPECT_EQ(Walked(order.Backward()), backward);
        // A walk that ended stays ended.
        RecordOrder::Walk walk = order.Forward();
        for (uint32_t record = 0; walk.Next(&record);) {
        }
        uint32_t record = 0;
        EXPECT_FALSE(walk.Next(&record));
    }
}

TEST(RecordOrder, TakesLessMemoryForStretchesThanOneNumberEach) {
    RecordOrder stretched, plain;
    // Two runs cover 10000 numbers here. The reversed order has no number followed by its
    // successor, so it needs one each: 10000 * 4 = 40000 bytes.
    stretched.Assign(Joined({Range(5000, 5000), Range(0, 5000)}));
    std::vector<uint32_t> shuffled = Range(0, 10000);
    std::reverse(shuffled.begin(), shuffled.end());
    plain.Assign(shuffled);
    EXPECT_LE(stretched.MemoryBytes(), 64);
    EXPECT_GE(plain.MemoryBytes(), 40000);
}

}  // namespace
}  // namespace tovak
