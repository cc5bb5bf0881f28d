// Integer and colour helpers shared by the model and its surroundings.
#pragma once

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

// An RGB colour as 0x00RRGGBB.
using TColor = std::uint32_t;

constexpr TColor RGB(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return (TColor{red} << 16) | (TColor{green} << 8) | TColor{blue};
}
constexpr TColor GrayColor(std::uint8_t level) { return RGB(level, level, level); }

constexpr TColor clBlack = RGB(0, 0, 0);
constexpr TColor clWhite = RGB(255, 255, 255);
constexpr TColor clRed = RGB(255, 0, 0);

}  // namespace orvanta
