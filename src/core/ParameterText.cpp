#include "ParameterText.h"

#include "Errors.h"
#include "Numbers.h"

#include <optional>
#include <string>

namespace orvanta {
namespace {

constexpr bool IsDecimalDigit(char ch) { return ch >= '0' && ch <= '9'; }

constexpr int HexDigitValue(char ch) {
    if (IsDecimalDigit(ch)) return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Length of the hexadecimal prefix at the start of digits, 0 if there is none.
std::size_t HexPrefixLength(std::string_view digits) {
    if (digits.starts_with("0x") || digits.starts_with("0X")) return 2;
    if (digits.starts_with('$') || digits.starts_with('x') || digits.starts_with('X')) return 1;
    return 0;
}

// Magnitude of a decimal digit run, up to 2^31 (the size of the most negative value).
std::optional<std::uint32_t> DecimalMagnitude(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char ch : digits) {
        if (!IsDecimalDigit(ch)) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(ch - '0');
        if (value > 0x80000000u) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The 32-bit pattern of a hexadecimal digit run of at most eight significant digits.
std::optional<std::uint32_t> HexBits(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char ch : digits) {
        const int digit = HexDigitValue(ch);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::int32_t> TryParameterToInt(std::string_view text) {
    std::string_view rest = text;
    while (rest.starts_with(' ')) rest.remove_prefix(1);

    bool negative = false;
    if (rest.starts_with('+') || rest.starts_with('-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }

    if (const std::size_t prefix = HexPrefixLength(rest); prefix > 0) {
        const auto bits = HexBits(rest.substr(prefix));
        if (!bits) return std::nullopt;
        const auto value = static_cast<std::int32_t>(*bits);
        return negative ? WrapNeg(value) : value;
    }

    const auto magnitude = DecimalMagnitude(rest);
    if (!magnitude) return std::nullopt;
    if (!negative && *magnitude > 0x7FFFFFFFu) return std::nullopt;
    // 2^31 negated is the most negative value; the wrap gives exactly that.
    const auto value = static_cast<std::int32_t>(*magnitude);
    return negative ? WrapNeg(value) : value;
}

}  // namespace

std::int32_t ParameterToInt(std::string_view text) {
    if (const auto value = TryParameterToInt(text)) return *value;
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace orvanta
