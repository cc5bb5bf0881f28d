// PCG32, a permuted congruential generator: small, fast and uniform enough for
// the model's noise. Bounded draws use Lemire's multiply-and-reject, so every
// value of a range is equally likely.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvanta {

class TPcg32 {
public:
    // The generator of a state and a stream (any values; the stream picks one
    // of 2^63 sequences).
    void Seed(std::uint64_t initialState, std::uint64_t stream) {
        Increment_ = (stream << 1u) | 1u;  // must be odd
        State_ = 0;
        Next();
        State_ += initialState;
        Next();
    }

    std::uint32_t Next() {
        const std::uint64_t old = State_;
        State_ = old * 6364136223846793005ull + Increment_;
        const auto xorShifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
        const auto rotation = static_cast<std::uint32_t>(old >> 59u);
        return (xorShifted >> rotation) | (xorShifted << ((0u - rotation) & 31u));
    }

    // A uniform draw from [0, range); 0 for a range of 0; from (range, 0] for a
    // negative range (the same spread, mirrored).
    std::int32_t Draw(std::int32_t range) {
        if (range == 0) return 0;
        const std::uint32_t magnitude =
            range > 0 ? static_cast<std::uint32_t>(range) : 0u - static_cast<std::uint32_t>(range);
        const std::uint32_t draw = Below(magnitude);
        return range > 0 ? static_cast<std::int32_t>(draw) : -static_cast<std::int32_t>(draw);
    }

    // count draws one after the other, as that many calls of Draw give them;
    // a positive range is checked once, not for every draw.
    void DrawInto(std::int32_t range, std::int32_t* draws, std::size_t count) {
        if (range <= 0) {
            for (std::size_t i = 0; i < count; ++i) draws[i] = Draw(range);
            return;
        }
        const auto bound = static_cast<std::uint32_t>(range);
        for (std::size_t i = 0; i < count; ++i) draws[i] = static_cast<std::int32_t>(Below(bound));
    }

private:
    std::uint32_t Below(std::uint32_t bound) {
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

    std::uint64_t State_ = 0x853c49e6748fea9bull;
    std::uint64_t Increment_ = 0xda3e39cb94b95bdbull;
};

// Spreads a value's bits over the whole word (SplitMix64's finaliser).
constexpr std::uint64_t MixBits(std::uint64_t value) {
    value += 0x9e3779b97f4a7c15ull;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
    return value ^ (value >> 31);
}

}  // namespace orvanta
