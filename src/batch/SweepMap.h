// A sweep on a real place's map: the field its runs take, the records of the
// files it was read from, and the GeoTIFFs it writes on their grid. The sweep
// meets the map library (GDAL) only through IMapFiles and the two functions
// below, which load it, as orvanta-batch-maps.so, only when a map is asked
// for: GDAL and the hundred libraries it brings take a tenth of a second to
// load, which every other start of orvanta-batch would pay. Built without the
// map library, orvanta-batch runs on the torus alone.
#pragma once

#include "BadInput.h"
#include "Edges.h"
#include "FieldMap.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orvanta::batch {

// What a sweep's outputs and checks need of the map library, on the grid of
// its inputs: outputs lie cell for cell over the initial map, with its
// geotransform, coordinate system and a nodata value outside the study area.
class IMapFiles {
public:
    using TTags = std::vector<std::pair<std::string, std::string>>;
    virtual ~IMapFiles() = default;

    // A run's cells as GeoTIFF bytes: `developed` 1 or 0 a cell (row by row
    // from the top row), nodata outside the study area.
    virtual std::string StateMap(std::span<const std::uint8_t> developed) const = 0;
    // A parameter point's probability map as GeoTIFF bytes: each cell's
    // `developed` count ÷ `runs` as Float32, nodata outside; `tags` say
    // which point it is.
    virtual std::string ProbabilityMap(std::span<const std::uint32_t> developed, std::int64_t runs,
                                       const TTags& tags) const = 0;
    // Whether the file is a whole state map of the grid.
    virtual bool IsStateMap(const std::filesystem::path& file) const = 0;
    // The bytes a state map takes, and a probability map of `runs` runs
    // (without its tags): those of one of random cells, each 0 or 1 with even
    // odds (each count from 0 to `runs` alike), made once. The maps are
    // DEFLATE-compressed and no run's cells are more random than that: only a
    // map made to defeat DEFLATE would take more.
    virtual double StateMapBytes() const = 0;
    virtual double ProbabilityMapBytes(std::int64_t runs) const = 0;
    // "" when the inputs are still those `recorded` (a manifest's "inputs")
    // describes; otherwise one line saying what changed.
    virtual std::string ChangeSince(const nlohmann::json& recorded) const = 0;
};

struct TSweepMap {
    TFieldMap Field;         // roles, seeds (the initial developed cells) and edges
    nlohmann::json Inputs;   // for the manifest: the inputs' records and the cells' roles counted
    std::shared_ptr<const IMapFiles> Files;
    std::string Description;  // one line for the terminal
    // The line refusing runs without random cells, which would never
    // develop: no cell starts as a seed ("" when some do).
    std::string NoSeeds;
    // Each local file the maps were read from (a map's companions, a VRT's
    // sources, the archive a map lies in), with the option and map that read
    // it: none may be among the files the sweep removes or writes over.
    struct TReadFrom {
        std::string Option;  // "--initial"
        std::string Map;     // the map as named
        std::filesystem::path File;
    };
    std::vector<TReadFrom> ReadFrom;
};

// The maps of a sweep, as the command line names them.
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
// develop; or the map library that cannot be loaded.
TSweepMap ReadSweepMap(const TMapOptions& options, std::uint64_t bytesPerCell);

// The map files of a sweep or merge whose manifest recorded `inputs`: the
// inputs are read again from their paths, and refused (EBadInput, saying what
// changed) unless they are what was recorded.
std::shared_ptr<const IMapFiles> ReopenMapFiles(const nlohmann::json& inputs);

// What orvanta-batch-maps.so gives: the two functions above.
struct TMapLibrary {
    TSweepMap (*ReadSweepMap)(const TMapOptions& options, std::uint64_t bytesPerCell);
    std::shared_ptr<const IMapFiles> (*ReopenMapFiles)(const nlohmann::json& inputs);
};

}  // namespace orvanta::batch
