// Reading one band of any raster GDAL reads (GeoTIFF, ASCII grid, ...) into a
// TRaster, refusing, with one line naming the file, anything that cannot be a
// map.
#pragma once

#include "Raster.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvanta::maps {

struct TReadOptions {
    // The band to read, from 1. 0: the file's only band; a file with more is
    // refused with a message that says how many and how to choose.
    int Band = 0;
    // Another value that marks cells holding no data, for a file that
    // declares none (many land-cover files mark "outside" with 0). A file
    // that declares its own keeps it: cells equal to either are nodata.
    std::optional<double> NoData;
    // The most cells a field may have (0: no limit of its own). Beside it,
    // the raster must fit in the memory this process may use, with
    // `BytesPerCell` more for each cell: what the caller will build from it.
    std::uint64_t MaxCells = 0;
    std::uint64_t BytesPerCell = 0;
    // How the caller's users name the two options, for messages
    // ("--band", "band=").
    std::string BandOptionName = "the band option";
    std::string NoDataOptionName = "the nodata option";
};

// Throws EBadMapInput with one line that names the file: missing, unreadable,
// not a raster, truncated or damaged, empty, too large for memory (before
// anything is allocated for it), georeferenced by control points alone, a
// band that is not there or holds complex numbers, several bands and none
// chosen, a nodata value (declared or given) its band's type cannot hold.
// `path` may be one of GDAL's virtual paths (/vsizip/..., /vsigzip/...).
TRaster ReadRaster(const std::filesystem::path& path, const TReadOptions& options = {});

}  // namespace orvanta::maps
