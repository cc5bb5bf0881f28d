// A sweep's maps read from their files (GDAL, through the map library), with
// every check before any run: the initial map (which cells start developed,
// and where the study area ends), an optional exclusion map on its grid, and
// what lies past the field's edges.
#pragma once

#include "SweepMap.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvanta::batch {

struct TMapOptions {
    std::filesystem::path Initial;
    int InitialBand = 0;  // 0: the file's only band
    std::optional<double> InitialNoData;
    std::optional<std::string> DevelopedClasses;  // none: every value but 0
    std::filesystem::path Exclude;                // empty: none
    int ExcludeBand = 0;
    std::optional<double> ExcludeNoData;
    TEdges Edges = TEdges::Bounded;
};

// Reads the maps by their absolute paths (recorded so in the manifest, for
// --resume and merge from any folder). `bytesPerCell`: what the sweep will
// take for each cell of the field beside the rasters themselves, for the
// memory check before anything is allocated for them. Throws EBadInput with
// one line naming the file or files and what is wrong: a file the map
// library refuses, maps not on one grid, a class list that makes no sense, a
// field no model can run, no cell in the study area, or none that may
// develop.
TSweepMap ReadSweepMap(const TMapOptions& options, std::uint64_t bytesPerCell);

}  // namespace orvanta::batch
