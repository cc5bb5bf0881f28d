// The number rules of the model: 32-bit integers that wrap, and reals rounded to
// integers in the floating-point unit's current rounding direction.
#pragma once

#include <cfenv>
#include <cmath>
#include <cstdint>

namespace orvanta {

// The model's integers are 32-bit two's complement and wrap silently. Doing the
// arithmetic on unsigned values keeps the wrap well defined in C++.
constexpr std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t WrapSub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t WrapMul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
constexpr std::int32_t WrapNeg(std::int32_t a) { return WrapSub(0, a); }

// Rounds a real to an integer in the current rounding direction: to nearest,
// ties to even, until the first tick; toward zero from then on.
inline std::int32_t RoundInCurrentMode(long double value) { return static_cast<std::int32_t>(std::lrintl(value)); }

// Switches the rounding direction to toward zero. The first tick does this, and
// it holds for the rest of the run (and, in the window, of the program).
inline void SwitchToTruncation() { std::fesetround(FE_TOWARDZERO); }

}  // namespace orvanta
