// The random source of a reproducible run: seeded once from the sweep's master
// seed and the run's number, never from the clock.
#pragma once

#include "Pcg32.h"
#include "Ports.h"

#include <cstdint>

namespace orvanta::batch {

class TSeededRandom final : public IRandomSource {
public:
    TSeededRandom(std::uint64_t seed, std::int64_t run) {
        Generator_.Seed(MixBits(seed), static_cast<std::uint64_t>(run));
    }
    // The window reseeds from the clock at every setup and tick; a
    // reproducible run keeps drawing from its one sequence.
    void Randomize() override {}
    std::int32_t Random(std::int32_t range) override { return Generator_.Draw(range); }
    void RandomInto(std::int32_t range, std::int32_t* draws, std::size_t count) override {
        Generator_.DrawInto(range, draws, count);
    }

private:
    TPcg32 Generator_;
};

}  // namespace orvanta::batch
