// Output maps as GeoTIFF, lying cell for cell over their input: the input's
// size, geotransform (rotated ones too) and coordinate system, and a nodata
// value of their own type.
#pragma once

#include "Raster.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orvanta::maps {

// `values` row by row from the top row, grid.Cells() of them, the cells that
// hold no data set to `noData`, which the band of the output's type must hold
// (std::invalid_argument otherwise: a fault of the caller). A grid without
// georeference gives a file without one. The file is DEFLATE-compressed and
// written whole or not at all (WriteFileDurably); before it is written, it is
// read back to check that it carries the grid's geotransform bit for bit and
// the same coordinate system. Throws EMapOutputError.
void WriteGeoTiff(const std::filesystem::path& path, const TGeoGrid& grid, std::span<const float> values,
                  std::optional<double> noData);  // Float32: probability maps
void WriteGeoTiff(const std::filesystem::path& path, const TGeoGrid& grid, std::span<const std::uint8_t> values,
                  std::optional<double> noData);  // Byte: states
// The other types a map of a user's own may hold (the Python package's
// Map.write): each band the type of its values.
void WriteGeoTiff(const std::filesystem::path& path, const TGeoGrid& grid, std::span<const std::uint16_t> values,
                  std::optional<double> noData);
void WriteGeoTiff(const std::filesystem::path& path, const TGeoGrid& grid, std::span<const std::int16_t> values,
                  std::optional<double> noData);
void WriteGeoTiff(const std::filesystem::path& path, const TGeoGrid& grid, std::span<const std::uint32_t> values,
                  std::optional<double> noData);
void WriteGeoTiff(const std::filesystem::path& path, const TGeoGrid& grid, std::span<const std::int32_t> values,
                  std::optional<double> noData);
void WriteGeoTiff(const std::filesystem::path& path, const TGeoGrid& grid, std::span<const double> values,
                  std::optional<double> noData);
// A 64-bit band, its nodata a whole number of its own type exactly (UInt64's
// usual 2^64 - 1, which no double holds).
void WriteGeoTiff(const std::filesystem::path& path, const TGeoGrid& grid, std::span<const std::uint64_t> values,
                  std::optional<std::uint64_t> noData);
void WriteGeoTiff(const std::filesystem::path& path, const TGeoGrid& grid, std::span<const std::int64_t> values,
                  std::optional<std::int64_t> noData);

// Name and value pairs a GeoTIFF carries as its metadata (gdalinfo lists
// them): what a map shows, for people who open it later.
using TMapTags = std::vector<std::pair<std::string, std::string>>;

// The same file's bytes, made in memory and checked as WriteGeoTiff checks
// them, for a caller that writes them itself (and takes their digest): the
// same grid, values and tags give the same bytes. Throws EMapOutputError.
std::string EncodeGeoTiff(const TGeoGrid& grid, std::span<const float> values, std::optional<double> noData,
                          const TMapTags& tags = {});
std::string EncodeGeoTiff(const TGeoGrid& grid, std::span<const std::uint8_t> values, std::optional<double> noData,
                          const TMapTags& tags = {});

// The nodata value for an output of `type` whose own values lie in [lowest,
// highest]: the input's (TRaster::NoData) where that type holds it exactly
// and no value of the output can equal it (elevation's -32768 in a
// probability map), else `fallback` (a land cover's 0 would mark every cell
// that never developed as nodata).
double OutputNoData(const TRaster& input, ECellType type, double lowest, double highest, double fallback);

// The two outputs' own choices: a probability map (Float32, 0 to 1, else -1)
// and a map of states (Byte, 0 and 1, else 255).
double ProbabilityMapNoData(const TRaster& input);
double StateMapNoData(const TRaster& input);

}  // namespace orvanta::maps
