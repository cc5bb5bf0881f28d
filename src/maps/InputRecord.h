// What a manifest keeps of an input map: where it was, what it held (a digest
// of each of its files) and where it lies, to say later whether it changed.
#pragma once

#include "FileDigest.h"
#include "Raster.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace orvanta::maps {

struct TInputRecord {
    std::string Path;
    int Band = 1;
    ECellType Type = ECellType::Byte;
    TGeoGrid Grid;
    std::string CoordinateSystemName;  // for people reading the manifest ("" without one)
    std::optional<double> DeclaredNoData;
    std::optional<double> GivenNoData;
    // The raster's own file first, then its companions (.aux.xml, .prj, ...).
    std::vector<TFileDigest> Files;
};

// Digests the raster's files as they are now (read them right after the
// raster, before any run: a file changed in between goes unseen).
TInputRecord RecordInput(const TRaster& raster);

// As JSON: numbers that read back bit for bit, nodata values NaN and ±inf as
// the strings "nan", "inf", "-inf", a path that is not UTF-8 (JSON holds no
// other text) with its bytes beside it as "path_bytes_hex".
nlohmann::json ToJson(const TInputRecord& record);
// Throws EBadMapInput naming what is missing or wrong.
TInputRecord InputRecordFromJson(const nlohmann::json& json);

// "" when `now` holds what `recorded` held, wherever either lies (files are
// compared by their digests); otherwise one line naming the input (both
// paths, where they differ) and what changed: a file's contents, a file more
// or less, the band, the grid, the nodata values.
std::string InputChange(const TInputRecord& recorded, const TInputRecord& now);

}  // namespace orvanta::maps
