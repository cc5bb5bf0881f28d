// A single-band raster read into memory: its cells, where they lie on the
// earth, and which of them hold no data. Plain data, without GDAL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::maps {

// The type of a band's values in its file, named as GDAL names it.
enum class ECellType { Byte, Int8, UInt16, Int16, UInt32, Int32, UInt64, Int64, Float32, Float64 };

std::string_view CellTypeName(ECellType type);

// Whether a band of this type holds `value` exactly (NaN and the infinities
// only in the real types; a real type rounds a value within its range).
bool TypeHolds(ECellType type, double value);

// A column and row to the map's coordinates, as GDAL's geotransform: the
// top-left corner of cell (column, row) is at
//   x = T[0] + column·T[1] + row·T[2],  y = T[3] + column·T[4] + row·T[5].
// T[2] and T[4] are 0 unless the grid is rotated.
using TGeoTransform = std::array<double, 6>;

// Where a raster's cells lie: what outputs carry from their input.
struct TGeoGrid {
    std::int32_t Columns = 0;
    std::int32_t Rows = 0;
    // Without a geotransform the cells lie nowhere in particular: the
    // transform is GDAL's default (0, 1, 0, 0, 0, 1) and the coordinate
    // system is not used.
    bool Georeferenced = false;
    TGeoTransform Transform{0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    std::string CoordinateSystem;  // WKT; empty when the file names none

    std::size_t Cells() const { return static_cast<std::size_t>(Columns) * static_cast<std::size_t>(Rows); }
};

struct TRaster {
    std::string Path;
    int Band = 1;        // which band was read (1 for the first)
    int BandCount = 1;   // how many the file has
    TGeoGrid Grid;
    ECellType Type = ECellType::Byte;
    // The nodata value the file declares and the one the reader was given;
    // a cell equal to either is nodata.
    std::optional<double> DeclaredNoData;
    std::optional<double> GivenNoData;
    // An Int64 or UInt64 band's declared nodata in decimal, exactly, when no
    // double holds it (2^64 − 1): DeclaredNoData is then only the nearest
    // double, and cells were compared with this whole number. Else empty.
    std::string DeclaredNoDataExact;
    // Row by row from the top row, each from its left column: the cell in
    // column c of row r is at r·Columns + c. Every value holding data is
    // exact: a 64-bit band whose value no double holds is refused.
    std::vector<double> Values;
    // 1 where the cell holds no data: it equals a nodata value, is NaN, or
    // the file's own mask leaves it out. Its value is then meaningless.
    std::vector<std::uint8_t> IsNoData;
    // The files GDAL read it from: the raster's own first, then companions
    // such as .aux.xml or .prj, which can change what it says.
    std::vector<std::string> Files;
    // What GDAL said while reading that did not stop it.
    std::vector<std::string> Warnings;

    std::size_t Index(std::int32_t column, std::int32_t row) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(Grid.Columns) + static_cast<std::size_t>(column);
    }
    // The nodata value an output of this raster's cells would declare: the
    // file's own, else the given one.
    std::optional<double> NoData() const { return DeclaredNoData ? DeclaredNoData : GivenNoData; }
};

}  // namespace orvanta::maps
