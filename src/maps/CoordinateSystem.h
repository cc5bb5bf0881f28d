// A coordinate system as a user names it, in the words outputs carry.
#pragma once

#include <string>
#include <string_view>

namespace orvanta::maps {

// Any text GDAL's OGR takes for a coordinate system (WKT of any version,
// "EPSG:5070", a PROJ string, ...) as WKT2 (2019), the form ReadRaster gives
// a raster's. Throws EBadMapInput naming the text, with OGR's reason, for
// one it cannot read.
std::string CoordinateSystemWkt(std::string_view text);

}  // namespace orvanta::maps
