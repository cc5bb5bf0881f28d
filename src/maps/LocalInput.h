// A map is a local file: a path or format that would make GDAL use the
// network is refused before GDAL is given it, so that no connection is made.
#pragma once

#include <string>
#include <vector>

class GDALDataset;

namespace orvanta::maps {

// Throws EBadMapInput, one line naming `path`, when reading it could make a
// connection: a URL, one of GDAL's network file systems (/vsicurl/, /vsis3/,
// ..., also inside /vsizip/ and the like), a network service's description
// (a GDAL_WMS file, ...) or a connection string (WMS:, PG:, ...); for a VRT,
// when any of its sources is one (a VRT's sources are walked, VRTs within
// too, before the VRT is opened). A local file that is missing or no raster
// passes: the reader says so.
void RefuseNetworkInput(const std::string& path);

// Throws EBadMapInput, as RefuseNetworkInput does, when the opened dataset
// names its overviews' file (OVERVIEW_FILE of an .aux.xml) and reading that
// file could make a connection. Called before anything lists its files.
void RefuseNetworkOverviews(const std::string& path, GDALDataset& dataset);

// The drivers a map may be opened with (for GDALOpenEx): every raster driver
// of GDAL's but those of network services and those that name datasets
// elsewhere without being walked as a VRT is. Null-terminated.
const char* const* LocalRasterDrivers();

// The local files `path` is read from, for comparing with files a sweep
// writes: the path itself, or for a path inside an archive (/vsizip/,
// /vsigzip/, /vsitar/) the archive.
std::string LocalFileOf(const std::string& path);

// The path with that local file made absolute (for a manifest that is read
// from any folder later): "/vsizip/lc.zip/lc.tif" in /data is
// "/vsizip//data/lc.zip/lc.tif".
std::string AbsoluteInputPath(const std::string& path);

}  // namespace orvanta::maps
