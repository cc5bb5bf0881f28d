/*
 * Turns one clock reading into both seed arguments of the generator.
 */
#include "ClockRandom.h"

#include <chrono>

namespace orvanta {

void TClockRandom::Randomize() {
    const auto ticks = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    // The XOR makes the two MixBits inputs differ for every tick count.
    Generator_.Seed(MixBits(ticks ^ 0x5851f42d4c957f2dull), MixBits(ticks));
}

}  // namespace orvanta
