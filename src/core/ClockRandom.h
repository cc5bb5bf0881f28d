// The program's pseudo-random generator, reseeded from the high-resolution clock.
#pragma once

#include "Pcg32.h"
#include "Ports.h"

#include <cstdint>

namespace orvanta {

class TClockRandom final : public IRandomSource {
public:
    void Randomize() override;
    std::int32_t Random(std::int32_t range) override { return Generator_.Draw(range); }
    void RandomInto(std::int32_t range, std::int32_t* draws, std::size_t count) override {
        Generator_.DrawInto(range, draws, count);
    }

private:
    TPcg32 Generator_;
};

}  // namespace orvanta
