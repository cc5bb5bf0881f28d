// The 80 significant bits of an x87 extended real, read as integers.
#pragma once

#include <cstdint>
#include <cstring>

namespace orvanta {

// Comparing these needs no floating-point instruction, which the tick's hot
// loops avoid; equal bits mean the very same real.
struct TRealBits {
    std::uint64_t Significand = 0;
    std::uint16_t SignAndExponent = 0;
    bool operator==(const TRealBits&) const = default;
};

inline TRealBits BitsOf(const long double& value) {
    TRealBits bits;
    std::memcpy(&bits.Significand, &value, sizeof bits.Significand);
    std::memcpy(&bits.SignAndExponent, reinterpret_cast<const unsigned char*>(&value) + 8, sizeof bits.SignAndExponent);
    return bits;
}

constexpr TRealBits PlusZeroBits{0, 0};

// value == 0.0 (either zero), from the bits.
inline bool IsZero(const TRealBits& bits) { return bits.Significand == 0 && (bits.SignAndExponent & 0x7FFF) == 0; }

// value > 1.0, from the bits of a finite value: positive, and its exponent and
// significand above those of 1.0 (0x3FFF and the explicit integer bit alone).
inline bool IsAboveOne(const TRealBits& bits) {
    const std::uint16_t exponent = bits.SignAndExponent;  // the sign bit set makes it no match below
    return (exponent > 0x3FFF && exponent < 0x8000) |
           ((exponent == 0x3FFF) & (bits.Significand > 0x8000000000000000ull));
}

inline bool IsFinite(const TRealBits& bits) { return (bits.SignAndExponent & 0x7FFF) != 0x7FFF; }

// A key that orders extended reals as the FPU does, as two unsigned words
// compared high word first: positive values get their sign bit set, negative
// ones all their bits flipped. Only +0 and -0 get different keys (-0 below +0)
// though they are equal: compare with a key of a value that is not -0.
struct TOrderKey {
    std::uint64_t High, Low;
};

inline TOrderKey OrderKeyOf(const TRealBits& bits) {
    const std::uint64_t negative = 0 - static_cast<std::uint64_t>(bits.SignAndExponent >> 15);
    return {bits.SignAndExponent ^ (0x8000u | (negative & 0x7FFFu)), bits.Significand ^ negative};
}

inline bool IsGreater(const TOrderKey& a, const TOrderKey& b) {
    return (a.High > b.High) | ((a.High == b.High) & (a.Low > b.Low));
}

}  // namespace orvanta
