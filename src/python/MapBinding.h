// Maps for Python, through the map library (src/maps, on GDAL): reading a
// raster, writing a GeoTIFF, whether two grids agree, a coordinate system's
// WKT, and the field of a run from an initial and an exclusion map (the
// cells' roles as orvanta-batch takes them). Errors: _orvanta.MapError (a
// ValueError) with the library's one line for a map that cannot be used,
// OSError for an output that cannot be written.
#pragma once

#include <pybind11/pybind11.h>

namespace orvanta::python {

void BindMaps(pybind11::module_& module);

}  // namespace orvanta::python
