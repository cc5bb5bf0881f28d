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

// The value of a digit run in `base`, if it is one and at most `limit`.
std::optional<std::uint64_t> DigitsValue(std::string_view digits, unsigned base, std::uint64_t limit) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char ch : digits) {
        const int digit = HexDigitValue(ch);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
        if (value > (limit - static_cast<std::uint64_t>(digit)) / base) return std::nullopt;
        value = value * base + static_cast<std::uint64_t>(digit);
    }
    return value;
}

// Magnitude of a decimal digit run, up to 2^31 (the size of the most negative value).
std::optional<std::uint32_t> DecimalMagnitude(std::string_view digits) {
    const auto value = DigitsValue(digits, 10, 0x80000000u);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// The 32-bit pattern of a hexadecimal digit run of at most eight significant digits.
std::optional<std::uint32_t> HexBits(std::string_view digits) {
    const auto value = DigitsValue(digits, 16, 0xFFFFFFFFu);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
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

std::uint64_t ParameterToUnsigned64(std::string_view text) {
    std::string_view rest = text;
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    if (rest.starts_with('+')) rest.remove_prefix(1);
    const std::size_t prefix = HexPrefixLength(rest);
    const auto value = DigitsValue(rest.substr(prefix), prefix > 0 ? 16 : 10, ~std::uint64_t{0});
    if (!value) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return *value;
}

}  // namespace orvanta
