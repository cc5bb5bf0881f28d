// The program's pseudo-random generator, reseeded from the high-resolution clock.
#pragma once

#include "Ports.h"

#include <cstdint>

namespace orvanta {

// A permuted congruential generator (PCG32): small, fast and uniform enough for
// noise; bounded draws use Lemire's multiply-and-reject, so every value of a
// range is equally likely.
class TClockRandom final : public IRandomSource {
public:
    void Randomize() override;
    std::int32_t Random(std::int32_t range) override;

private:
    std::uint32_t Next();
    std::uint32_t Below(std::uint32_t bound);

    std::uint64_t State_ = 0x853c49e6748fea9bull;
    std::uint64_t Stream_ = 0xda3e39cb94b95bdbull;
};

}  // namespace orvanta
