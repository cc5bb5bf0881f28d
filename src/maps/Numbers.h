// Numbers in messages and JSON, written as briefly as they read back exactly.
#pragma once

#include <charconv>
#include <cmath>
#include <string>

namespace orvanta::maps {

// 3092415, -3000, 28.499999999274539, nan, inf, -inf.
inline std::string NumberText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace orvanta::maps
