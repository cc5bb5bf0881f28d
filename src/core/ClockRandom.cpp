#include "ClockRandom.h"

#include <chrono>

namespace orvanta {

void TClockRandom::Randomize() {
    const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    Engine_.seed(static_cast<std::mt19937::result_type>(ticks ^ (ticks >> 32)));
}

std::int32_t TClockRandom::Random(std::int32_t range) {
    if (range == 0) return 0;
    // A negative range draws from (range, 0]: the same spread, mirrored.
    const std::uint32_t magnitude = range > 0 ? static_cast<std::uint32_t>(range) : 0u - static_cast<std::uint32_t>(range);
    std::uniform_int_distribution<std::uint32_t> spread(0, magnitude - 1);
    const std::uint32_t draw = spread(Engine_);
    return range > 0 ? static_cast<std::int32_t>(draw) : -static_cast<std::int32_t>(draw);
}

}  // namespace orvanta
