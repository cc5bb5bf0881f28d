// The program's pseudo-random generator, reseeded from the high-resolution clock.
#pragma once

#include "Ports.h"

#include <random>

namespace orvanta {

class TClockRandom final : public IRandomSource {
public:
    void Randomize() override;
    std::int32_t Random(std::int32_t range) override;

private:
    std::mt19937 Engine_;
};

}  // namespace orvanta
