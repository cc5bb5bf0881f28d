// A second reading of the parameter-text rule, written apart from the product's
// scanner (string searches and the C library's conversions instead of one pass
// digit by digit), for the fuzzers to check the product against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvanta::fuzzing {

inline std::optional<std::int32_t> OracleParameterValue(const std::string& text) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return std::nullopt;
    std::string body = text.substr(start);
    bool negative = false;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.erase(0, 1);
    }
    bool hexadecimal = false;
    for (const std::string prefix : {"0x", "0X", "$", "x", "X"}) {
        if (body.compare(0, prefix.size(), prefix) == 0) {
            hexadecimal = true;
            body.erase(0, prefix.size());
            break;
        }
    }
    if (body.empty()) return std::nullopt;
    if (body.find_first_not_of(hexadecimal ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return std::nullopt;
    const std::size_t firstSignificant = body.find_first_not_of('0');
    const std::string significant = firstSignificant == std::string::npos ? "0" : body.substr(firstSignificant);

    if (hexadecimal) {
        if (significant.size() > 8) return std::nullopt;
        auto bits = static_cast<std::uint32_t>(std::stoul(significant, nullptr, 16));
        if (negative) bits = ~bits + 1u;
        return static_cast<std::int32_t>(bits);
    }
    if (significant.size() > 10) return std::nullopt;
    long long value = std::stoll(significant);
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

inline std::string OracleConversionMessage(const std::string& text) {
    return "'" + text + "' is not a valid integer value";
}

}  // namespace orvanta::fuzzing
