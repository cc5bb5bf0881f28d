/*
 * Names the cell types and decides whether a value fits one. The integer types share one test of
 * wholeness and range, while the real types have rules of their own.
 */
#include "Raster.h"

#include <cmath>

namespace orvanta::maps {

std::string_view CellTypeName(ECellType type) {
    switch (type) {
        case ECellType::Byte: return "Byte";
        case ECellType::Int8: return "Int8";
        case ECellType::UInt16: return "UInt16";
        case ECellType::Int16: return "Int16";
        case ECellType::UInt32: return "UInt32";
        case ECellType::Int32: return "Int32";
        case ECellType::UInt64: return "UInt64";
        case ECellType::Int64: return "Int64";
        case ECellType::Float32: return "Float32";
        case ECellType::Float64: return "Float64";
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new type is left out above.
    return "?";
}

bool TypeHolds(ECellType type, double value) {
    // The upper bound is exclusive because 2^64 − 1 and 2^63 − 1 have no double, while the powers
    // of two just past them do. Byte thus takes 255 and refuses 256, 1.5 and NaN.
    const auto whole = [value](double lowest, double beyondHighest) {
        return std::isfinite(value) && value == std::trunc(value) && value >= lowest && value < beyondHighest;
    };
    switch (type) {
        case ECellType::Byte: return whole(0.0, 256.0);
        case ECellType::Int8: return whole(-128.0, 128.0);
        case ECellType::UInt16: return whole(0.0, 65536.0);
        case ECellType::Int16: return whole(-32768.0, 32768.0);
        case ECellType::UInt32: return whole(0.0, 4294967296.0);
        case ECellType::Int32: return whole(-2147483648.0, 2147483648.0);
        case ECellType::UInt64: return whole(0.0, 18446744073709551616.0);
        case ECellType::Int64: return whole(-9223372036854775808.0, 9223372036854775808.0);
        // A double rounds to a finite float below the midpoint between the
        // largest float and 2^128; from there on it becomes infinite.
        case ECellType::Float32: return !std::isfinite(value) || std::fabs(value) < 0x1.ffffffp+127;
        case ECellType::Float64: return true;
    }
    return false;
}

}  // namespace orvanta::maps
