#include "ClockRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orvanta::testing {
namespace {

TEST(ClockRandom, DrawsStayInTheirRangeAndCoverIt) {
    TClockRandom random;
    random.Randomize();
    EXPECT_EQ(random.Random(0), 0);
    EXPECT_EQ(random.Random(1), 0);
    struct {
        std::int32_t Range;
        std::int32_t Low, High;  // inclusive
    } const cases[] = {{270, 0, 269}, {5, 0, 4}, {-5, -4, 0}, {INT32_MAX, 0, INT32_MAX - 1}, {INT32_MIN, INT32_MIN + 1, 0}};
    for (const auto& c : cases) {
        std::int32_t seenLow = INT32_MAX, seenHigh = INT32_MIN;
        for (int draw = 0; draw < 20000; ++draw) {
            const std::int32_t value = random.Random(c.Range);
            ASSERT_GE(value, c.Low) << c.Range;
            ASSERT_LE(value, c.High) << c.Range;
            seenLow = std::min(seenLow, value);
            seenHigh = std::max(seenHigh, value);
        }
        if (c.High - c.Low < 1000) {
            EXPECT_EQ(seenLow, c.Low) << c.Range;
            EXPECT_EQ(seenHigh, c.High) << c.Range;
        }
    }
}

// The tick takes its draws in bulk: they must be the very draws, in the same
// order, that one call after the other gives, rejected draws included (a
// bound just above 2^30 rejects about one draw in four).
TEST(Pcg32, DrawsInBulkAreTheDrawsOneByOne) {
    for (const std::int32_t range : {270, 1, 0x40000001, INT32_MAX, 0, -270, INT32_MIN}) {
        for (const std::size_t count : {0, 1, 2, 999, 1000}) {
            TPcg32 oneByOne, inBulk;
            oneByOne.Seed(12345, 678);
            inBulk.Seed(12345, 678);
            std::vector<std::int32_t> expected(count), drawn(count);
            for (std::int32_t& value : expected) value = oneByOne.Draw(range);
            inBulk.DrawInto(range, drawn.data(), drawn.size());
            EXPECT_EQ(drawn, expected) << range << ", " << count << " draws";
            EXPECT_EQ(inBulk.Next(), oneByOne.Next()) << range << ": the generators part after " << count << " draws";
        }
    }
}

}  // namespace
}  // namespace orvanta::testing
