// Colours as the picture and the chart take them.
#pragma once

#include <cstdint>

namespace orvanta {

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
