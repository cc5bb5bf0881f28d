#include "ClockRandom.h"

#include <chrono>

namespace orvanta {
namespace {

// Spreads the clock's bits over the whole word (SplitMix64's finaliser).
std::uint64_t Mixed(std::uint64_t value) {
    value += 0x9e3779b97f4a7c15ull;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
    return value ^ (value >> 31);
}

}  // namespace

void TClockRandom::Randomize() {
    const auto ticks = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    Stream_ = Mixed(ticks) | 1u;  // the increment must be odd
    State_ = 0;
    Next();
    State_ += Mixed(ticks ^ 0x5851f42d4c957f2dull);
    Next();
}

std::uint32_t TClockRandom::Below(std::uint32_t bound) {
    std::uint64_t product = std::uint64_t{Next()} * bound;
    auto low = static_cast<std::uint32_t>(product);
    if (low < bound) {
        const std::uint32_t threshold = (0u - bound) % bound;
        while (low < threshold) {
            product = std::uint64_t{Next()} * bound;
            low = static_cast<std::uint32_t>(product);
        }
    }
    return static_cast<std::uint32_t>(product >> 32);
}

inline std::int32_t TClockRandom::Draw(std::int32_t range) {
    if (range == 0) return 0;
    // A negative range draws from (range, 0]: the same spread, mirrored.
    const std::uint32_t magnitude = range > 0 ? static_cast<std::uint32_t>(range) : 0u - static_cast<std::uint32_t>(range);
    const std::uint32_t draw = Below(magnitude);
    return range > 0 ? static_cast<std::int32_t>(draw) : -static_cast<std::int32_t>(draw);
}

std::int32_t TClockRandom::Random(std::int32_t range) { return Draw(range); }

void TClockRandom::RandomInto(std::int32_t range, std::int32_t* draws, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) draws[i] = Draw(range);
}

}  // namespace orvanta
