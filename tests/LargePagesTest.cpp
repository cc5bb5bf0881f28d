// Large blocks come aligned to large pages, and every block goes back the way
// it came (the sanitizer build catches a block freed the wrong way).
#include "LargePages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>

namespace orvanta {
namespace {

bool OnLargePageBoundary(const void* block) { return reinterpret_cast<std::uintptr_t>(block) % LargePage == 0; }

TEST(LargePages, LargeBlocksStartOnALargePageAndHoldTheirValues) {
    for (const std::size_t count : {LargeBlockAbove / 4 + 1, std::size_t{1020100} * 4, std::size_t{3} << 20}) {
        TLargeVector<std::uint32_t> values(count);
        EXPECT_TRUE(OnLargePageBoundary(values.data())) << count;
        std::iota(values.begin(), values.end(), 0u);
        EXPECT_EQ(values.back(), count - 1);
    }
}

// Growing from a small block to a large one and shrinking back moves the values
// between the two kinds of allocation.
TEST(LargePages, AVectorGrowsAcrossTheThresholdAndBack) {
    TLargeVector<std::uint64_t> values;
    const std::size_t large = LargeBlockAbove / sizeof(std::uint64_t) * 3;
    for (std::size_t i = 0; i < large; ++i) values.push_back(i);
    EXPECT_TRUE(OnLargePageBoundary(values.data()));
    values.resize(10);
    values.shrink_to_fit();
    ASSERT_EQ(values.size(), 10u);
    EXPECT_EQ(values[9], 9u);
}

TEST(LargePages, CountsBeyondMemoryAreRefused) {
    TLargePageAllocator<std::uint64_t> allocator;
    for (const std::size_t count : {std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max() / 4,
                                    std::numeric_limits<std::size_t>::max() / 16 + 1})
        EXPECT_THROW((void)allocator.allocate(count), std::bad_array_new_length) << count;
}

}  // namespace
}  // namespace orvanta
