// Memory for the large blocks of a large field on the processor's large pages.
// A field of a million cells spans some 12,000 small pages of cells alone; the
// sweep, which streams through them every tick, would miss the processor's
// cache of page translations on nearly every page. Small blocks take the usual
// allocation.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace orvanta {

constexpr std::size_t LargePage = std::size_t{2} << 20;
// Above this a block is rounded up to whole large pages (at most half as
// much again as it asked for).
constexpr std::size_t LargeBlockAbove = 2 * LargePage;

template <class T>
class TLargePageAllocator {
public:
    using value_type = T;

    TLargePageAllocator() = default;
    template <class U>
    TLargePageAllocator(const TLargePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        // No block, rounded up, is larger than the largest distance between
        // two addresses.
        constexpr auto largest = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) - LargePage;
        if (count > largest / sizeof(T))
            throw std::bad_array_new_length();
        if (!IsLarge(count)) return std::allocator<T>().allocate(count);
        const std::size_t bytes = count * sizeof(T);
        const std::size_t rounded = (bytes + LargePage - 1) / LargePage * LargePage;
        void* const block = std::aligned_alloc(LargePage, rounded);
        if (!block) throw std::bad_alloc();
#if defined(__linux__)
        // Only a request: where the system has no large page to give, small
        // ones serve as before.
        ::madvise(block, rounded, MADV_HUGEPAGE);
#endif
        return static_cast<T*>(block);
    }

    void deallocate(T* values, std::size_t count) noexcept {
        if (IsLarge(count))
            std::free(values);
        else
            std::allocator<T>().deallocate(values, count);
    }

    friend bool operator==(const TLargePageAllocator&, const TLargePageAllocator&) { return true; }

private:
    static bool IsLarge(std::size_t count) { return count * sizeof(T) > LargeBlockAbove; }
};

template <class T>
using TLargeVector = std::vector<T, TLargePageAllocator<T>>;

}  // namespace orvanta
