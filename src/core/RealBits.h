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
    if (bits.SignAndExponent & 0x8000) return false;
    if (bits.SignAndExponent != 0x3FFF) return bits.SignAndExponent > 0x3FFF;
    return bits.Significand > 0x8000000000000000ull;
}

inline bool IsFinite(const TRealBits& bits) { return (bits.SignAndExponent & 0x7FFF) != 0x7FFF; }

}  // namespace orvanta
