// How the text of a parameter field becomes an integer.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvanta {

// Leading spaces, one optional sign, then decimal digits or a hexadecimal prefix
// ("$", "x", "X", "0x", "0X") with hexadecimal digits, and nothing after them.
// Decimal values must fit a signed 32-bit integer; hexadecimal ones may have up to
// eight significant digits and are read as two's complement. Throws EConvertError
// "'<text>' is not a valid integer value" for anything else.
std::int32_t ParameterToInt(std::string_view text);

// The same forms without a minus sign, read as an unsigned 64-bit number (a
// seed, say): decimal values up to 2^64 - 1, hexadecimal ones up to sixteen
// significant digits. Throws EConvertError with the same message.
std::uint64_t ParameterToUnsigned64(std::string_view text);

}  // namespace orvanta
