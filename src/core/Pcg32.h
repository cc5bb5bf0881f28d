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
        State_ = old * Multiplier + Increment_;
        return Output(old);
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
    // a positive range is checked once, not for every draw. Two draws are
    // taken at a time from the states of two successive steps, each advanced
    // by two steps at once, so that the two multiplications overlap instead of
    // waiting one for the other. A draw that might be rejected is taken the
    // plain way, and the pairs go on from the state after it.
    void DrawInto(std::int32_t range, std::int32_t* draws, std::size_t count) {
        if (range <= 0) {
            for (std::size_t i = 0; i < count; ++i) draws[i] = Draw(range);
            return;
        }
        const auto bound = static_cast<std::uint32_t>(range);
        const std::uint64_t twoStepsMultiplier = Multiplier * Multiplier;
        const std::uint64_t twoStepsIncrement = Multiplier * Increment_ + Increment_;
        std::size_t i = 0;
        while (i + 1 < count) {
            std::uint64_t first = State_, second = first * Multiplier + Increment_;
            for (; i + 1 < count; i += 2) {
                const std::uint64_t firstProduct = std::uint64_t{Output(first)} * bound;
                const std::uint64_t secondProduct = std::uint64_t{Output(second)} * bound;
                if (static_cast<std::uint32_t>(firstProduct) < bound || static_cast<std::uint32_t>(secondProduct) < bound)
                    [[unlikely]]
                    break;
                draws[i] = static_cast<std::int32_t>(firstProduct >> 32);
                draws[i + 1] = static_cast<std::int32_t>(secondProduct >> 32);
                first = first * twoStepsMultiplier + twoStepsIncrement;
                second = second * twoStepsMultiplier + twoStepsIncrement;
            }
            State_ = first;  // the state of draw i
            if (i + 1 < count) {
                draws[i] = static_cast<std::int32_t>(Below(bound));
                ++i;
            }
        }
        if (i < count) draws[i] = static_cast<std::int32_t>(Below(bound));
    }

private:
    static constexpr std::uint64_t Multiplier = 6364136223846793005ull;

    // The draw of a state: its bits permuted.
    static std::uint32_t Output(std::uint64_t state) {
        const auto xorShifted = static_cast<std::uint32_t>(((state >> 18u) ^ state) >> 27u);
        const auto rotation = static_cast<std::uint32_t>(state >> 59u);
        return (xorShifted >> rotation) | (xorShifted << ((0u - rotation) & 31u));
    }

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
