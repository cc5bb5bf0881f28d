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
    void RandomInto(std::int32_t range, std::int32_t* draws, std::size_t count) override;

private:
    std::uint32_t Next() {
        const std::uint64_t old = State_;
        State_ = old * 6364136223846793005ull + Stream_;
        const auto xorShifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
        const auto rotation = static_cast<std::uint32_t>(old >> 59u);
        return (xorShifted >> rotation) | (xorShifted << ((0u - rotation) & 31u));
    }
    std::uint32_t Below(std::uint32_t bound);
    std::int32_t Draw(std::int32_t range);

    std::uint64_t State_ = 0x853c49e6748fea9bull;
    std::uint64_t Stream_ = 0xda3e39cb94b95bdbull;
};

}  // namespace orvanta
