// Whether maps lie on one grid: the same size, geotransform and coordinate
// system, so that a cell of one lies over the same cell of the other.
#pragma once

#include "Raster.h"

#include <string>

namespace orvanta::maps {

// How far two geotransforms may place any point of the grid apart, in cells:
// a millionth of a cell. Exact equality would refuse grids that two programs
// wrote from the same numbers with a different last bit (a cell size stored
// as a float and back: 28.499999999274539 for 28.5 moves the far corner of a
// 10000-cell grid by 3·10^-7 cells); a millionth of a cell is far below any
// meaning on the ground, and far above the rounding of doubles.
inline constexpr double GridTolerance = 1e-6;

// "" when the two lie on one grid. Otherwise one line naming both files and
// every way they differ: their size; each term of their geotransforms that
// places the grid differently (beyond GridTolerance); their coordinate
// systems (compared by OGR, not by their text). A raster without
// georeference agrees with any raster of its size.
std::string GridDifference(const TRaster& first, const TRaster& second);

// Throws EBadMapInput with GridDifference's line when there is one.
void RequireSameGrid(const TRaster& first, const TRaster& second);

}  // namespace orvanta::maps
