// orvanta-batch-maps.so: a sweep's maps read from their files with the map
// library (GDAL), with every check before any run, and the GeoTIFFs written on
// their grid. orvanta-batch loads it only when a map is asked for (see
// SweepMap.h).
#include "SweepMap.h"

#include "CellRoles.h"
#include "Errors.h"
#include "InputRecord.h"
#include "LocalInput.h"
#include "MapErrors.h"
#include "ReadRaster.h"
#include "WriteGeoTiff.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>

namespace orvanta::batch {
namespace {

using maps::EBadMapInput;
using maps::TClassList;
using maps::TInputRecord;
using maps::TRaster;

// The classes a manifest records: none for every value but 0.
std::optional<TClassList> ClassesFromJson(const nlohmann::json& classes) {
    // A value that is neither null nor text throws the JSON library's exception, and Parse throws
    // EBadMapInput for a list it refuses. ChangeSince and ReopenMaps, which pass in what a
    // manifest holds, catch both.
    if (classes.is_null()) return std::nullopt;
    return TClassList::Parse(classes.get<std::string>());
}

std::string ClassesText(const std::optional<TClassList>& classes) {
    return classes ? classes->Text() : std::string("every value but 0");
}

// The outputs of a sweep on the grid of its initial map.
class TGeoTiffFiles final : public IMapFiles {
public:
    // Copies what later calls need (grid, nodata mask, the records of the inputs) and keeps no
    // reference to the rasters, so ReadMaps and ReopenMaps can let their cell values go when they
    // return.
    TGeoTiffFiles(const TRaster& initial, const TRaster* exclusion, std::optional<TClassList> classes)
        : Grid_(initial.Grid),
          Outside_(initial.IsNoData),
          StateNoData_(maps::StateMapNoData(initial)),
          ProbabilityNoData_(maps::ProbabilityMapNoData(initial)),
          Initial_(maps::RecordInput(initial)),
          Classes_(std::move(classes)) {
        if (exclusion) Exclusion_ = maps::RecordInput(*exclusion);
    }

    // `developed` holds a byte a cell in the order of the initial map's cells, and no more cells
    // than that map, since Outside_ is read at the same index. Values inside the study area are
    // written as they come; outside it the nodata value replaces whatever the model held there.
    std::string StateMap(std::span<const std::uint8_t> developed) const override {
        std::vector<std::uint8_t> values(developed.begin(), developed.end());
        for (std::size_t cell = 0; cell < values.size(); ++cell)
            if (Outside_[cell]) values[cell] = static_cast<std::uint8_t>(StateNoData_);
        return maps::EncodeGeoTiff(Grid_, values, StateNoData_);
    }

    // `runs` is the divisor and must be at least 1. A cell developed in 3 of 4 runs gets 0.75; a
    // cell outside the study area gets the nodata value whatever its count.
    std::string ProbabilityMap(std::span<const std::uint32_t> developed, std::int64_t runs,
                               const TTags& tags) const override {
        // One correctly rounded division of two whole numbers, as the Python
        // package's probability maps take it (Field.probability_map): in
        // float32 while both are exact there, else in double then rounded to
        // float32. (The two agree for whole numbers below 2^24 too: a double
        // holds more than twice a float's digits.)
        std::vector<float> values(developed.size());
        // 2^24 is 16,777,216: a float holds every whole number up to it. A count is no larger than
        // `runs`, so below this limit neither operand is rounded before the division and the
        // quotient is rounded once.
        const bool exactInFloat = runs < (std::int64_t{1} << 24);
        for (std::size_t cell = 0; cell < values.size(); ++cell)
            values[cell] = Outside_[cell] ? static_cast<float>(ProbabilityNoData_)
                           : exactInFloat ? static_cast<float>(developed[cell]) / static_cast<float>(runs)
                                          : static_cast<float>(static_cast<double>(developed[cell]) / static_cast<double>(runs));
        return maps::EncodeGeoTiff(Grid_, values, ProbabilityNoData_, tags);
    }

    // Reads the file back and compares everything StateMap fixes: the size, the cell type, a
    // single band, the nodata value, the georeference and the very set of cells outside. One
    // nodata cell more or less is enough for a false.
    bool IsStateMap(const std::filesystem::path& file) const override {
        TRaster map;
        // A file the map library refuses is an answer here, not an error: it is no state map. Only
        // EBadMapInput is caught; other exceptions go on to the caller.
        try {
            map = maps::ReadRaster(file);
        } catch (const EBadMapInput&) {
            return false;
        }
        // The transforms are compared only when the grid is georeferenced; the test before it has
        // already made sure that both are or neither is.
        if (map.Grid.Columns != Grid_.Columns || map.Grid.Rows != Grid_.Rows || map.Type != maps::ECellType::Byte ||
            map.BandCount != 1 || map.DeclaredNoData != StateNoData_ || map.Grid.Georeferenced != Grid_.Georeferenced ||
            (Grid_.Georeferenced && map.Grid.Transform != Grid_.Transform) || map.IsNoData != Outside_)
            return false;
        // Cells outside hold nodata, which need be neither 0 nor 1, so they are passed over; the
        // masks were found equal above.
        for (std::size_t cell = 0; cell < map.Values.size(); ++cell)
            if (!Outside_[cell] && map.Values[cell] != 0.0 && map.Values[cell] != 1.0) return false;
        return true;
    }

    // Measured, not calculated: one map of random cells is encoded at the first call and its
    // length kept. Should the encoding throw, call_once does not count it as done and the next
    // call tries again.
    double StateMapBytes() const override {
        std::call_once(StateMeasured_, [this] {
            std::vector<std::uint8_t> cells(Outside_.size());
            // Seeded with the number of cells, so a field of one size gets the same pattern, and
            // the same estimate, in each process.
            std::mt19937_64 random(Outside_.size());
            // One 64-bit draw serves 64 cells, its lowest bit first. With 100 cells there are two
            // draws, and std::min ends the second after 36 bits.
            for (std::size_t cell = 0; cell < cells.size(); cell += 64)
                for (std::uint64_t bits = random(), at = cell; at < std::min(cell + 64, cells.size()); ++at, bits >>= 1)
                    cells[at] = static_cast<std::uint8_t>(bits & 1);
            StateMapBytes_ = static_cast<double>(StateMap(cells).size());
        });
        return StateMapBytes_;
    }

    double ProbabilityMapBytes(std::int64_t runs) const override {
        // Held through the encoding as well as the lookup, so two threads that ask for the same
        // number of runs do not both encode a map. ProbabilityMap does not take this mutex, so
        // calling it below cannot deadlock.
        const std::lock_guard lock(ProbabilityMeasured_);
        if (const auto found = ProbabilityMapBytes_.find(runs); found != ProbabilityMapBytes_.end()) return found->second;
        std::vector<std::uint32_t> counts(Outside_.size());
        std::mt19937_64 random(Outside_.size());
        // Counts are drawn from 0 to `runs`, both included. The clamp keeps the upper bound within
        // 1 and the largest 32-bit value, so the cast loses nothing; the division below likewise
        // gets at least 1, so an estimate for 0 runs does not divide by zero.
        std::uniform_int_distribution<std::uint32_t> count(0, static_cast<std::uint32_t>(std::clamp<std::int64_t>(runs, 1, UINT32_MAX)));
        for (std::uint32_t& cell : counts) cell = count(random);
        return ProbabilityMapBytes_[runs] = static_cast<double>(ProbabilityMap(counts, std::max<std::int64_t>(runs, 1), {}).size());
    }

    // Gives the first difference found, in the order initial map, classes, exclusion map, and ""
    // when there is none. A record that cannot be read comes back as a text too, so a caller has
    // one result to test.
    std::string ChangeSince(const nlohmann::json& recorded) const override {
        try {
            if (std::string change = maps::InputChange(maps::InputRecordFromJson(recorded.at("initial")), Initial_);
                !change.empty())
                return change;
            // The same classes written another way are the same cells' roles.
            const std::optional<TClassList> wereClasses = ClassesFromJson(recorded.at("developed_classes"));
            // The first test also guards the second: once both sides have a list or neither has,
            // *Classes_ is there whenever wereClasses is. A sweep without a list differs from one
            // with a list even if both would mark the same cells.
            if (wereClasses.has_value() != Classes_.has_value() ||
                (wereClasses && !wereClasses->SameClassesAs(*Classes_)))
                return fmt::format("the developed classes were {}, now {}", ClassesText(wereClasses),
                                   ClassesText(Classes_));
            const nlohmann::json& exclusion = recorded.at("exclude");
            // True when just one side has an exclusion map. A recorded null with a map now gives
            // true != false, a difference; null and none now gives true != true, which is none.
            if (exclusion.is_null() != !Exclusion_)
                return Exclusion_ ? "it had no exclusion map, now " + Exclusion_->Path
                                  : "its exclusion map was " + exclusion.at("path").get<std::string>() + ", now none";
            if (Exclusion_) return maps::InputChange(maps::InputRecordFromJson(exclusion), *Exclusion_);
            return "";
        } catch (const nlohmann::json::exception& error) {
            return std::string("its record of the maps cannot be read: ") + error.what();
        } catch (const EBadMapInput& error) {
            return error.what();
        }
    }

    // The keys are those ChangeSince and ReopenMaps read with at(), which throws for a missing
    // key. An absent class list or exclusion map is therefore written as null and not left out; a
    // key renamed here must be renamed there.
    nlohmann::json Records() const {
        return {{"initial", maps::ToJson(Initial_)},
                {"developed_classes", Classes_ ? nlohmann::json(Classes_->Text()) : nlohmann::json(nullptr)},
                {"exclude", Exclusion_ ? maps::ToJson(*Exclusion_) : nlohmann::json(nullptr)}};
    }

private:
    maps::TGeoGrid Grid_;
    std::vector<std::uint8_t> Outside_;
    double StateNoData_, ProbabilityNoData_;
    TInputRecord Initial_;
    std::optional<TInputRecord> Exclusion_;
    std::optional<TClassList> Classes_;
    // Mutable because the size methods are const and fill their results in on demand: the flag
    // guards StateMapBytes_, the mutex below it ProbabilityMapBytes_, which is kept by number of
    // runs.
    mutable std::once_flag StateMeasured_;
    mutable double StateMapBytes_ = 0;
    mutable std::mutex ProbabilityMeasured_;
    mutable std::map<std::int64_t, double> ProbabilityMapBytes_;
};

// The local file a path names made absolute (inside GDAL's archive paths
// too); a URL stays as it is, for the map library to refuse.
std::filesystem::path Absolute(const std::filesystem::path& path) {
    // Asked first, since std::filesystem::absolute would take a URL for a relative path and put
    // the current folder before it.
    if (path.string().find("://") != std::string::npos) return path;
    if (path.string().rfind("/vsi", 0) == 0) return maps::AbsoluteInputPath(path.string());
    return std::filesystem::absolute(path).lexically_normal();
}

// Turns the map library's refusal into an EBadInput that begins with the option at fault. The same
// `option` makes the names handed to the reader: "--initial" gives "--initial-band" and
// "--initial-nodata".
TRaster ReadInput(const std::filesystem::path& path, int band, std::optional<double> noData, const char* option,
                  std::uint64_t bytesPerCell) {
    maps::TReadOptions read;
    read.Band = band;
    read.NoData = noData;
    read.MaxCells = static_cast<std::uint64_t>(MostFieldCells);
    read.BytesPerCell = bytesPerCell;
    read.BandOptionName = std::string(option) + "-band";
    read.NoDataOptionName = std::string(option) + "-nodata";
    try {
        return maps::ReadRaster(Absolute(path), read);
    } catch (const EBadMapInput& error) {
        throw EBadInput(std::string(option) + ": " + error.what());
    }
}

std::string Counted(std::size_t count, const char* one, const char* many) {
    return fmt::format("{} {}", count, count == 1 ? one : many);
}

// Goes from the cheapest check to the dearest: the class list is parsed before a raster is opened.
// The rasters then become roles a cell, the roles a field, and only a field that passes its checks
// gets its output files and description.
TSweepMap ReadMaps(const TMapOptions& options, std::uint64_t bytesPerCell) {
    std::optional<TClassList> classes;
    if (options.DevelopedClasses) {
        try {
            classes = TClassList::Parse(*options.DevelopedClasses);
        } catch (const EBadMapInput& error) {
            throw EBadInput(std::string("--developed-classes: ") + error.what());
        }
    }
    // The exclusion map is read while the initial one is held: ten bytes a cell more.
    const TRaster initial = ReadInput(options.Initial, options.InitialBand, options.InitialNoData, "--initial", bytesPerCell);
    std::optional<TRaster> exclusion;
    if (!options.Exclude.empty())
        exclusion = ReadInput(options.Exclude, options.ExcludeBand, options.ExcludeNoData, "--exclude", bytesPerCell + 10);
    const std::string name = initial.Path;

    maps::TCellRoles roles;
    try {
        roles = maps::CellRoles(initial, classes ? &*classes : nullptr, exclusion ? &*exclusion : nullptr);
    } catch (const EBadMapInput& error) {
        throw EBadInput(std::string("--exclude: ") + error.what());
    }
    TSweepMap map;
    try {
        map.Field = TFieldMap::FromMasks(roles.Columns, roles.Rows, options.Edges, roles.Developed, roles.Outside,
                                         roles.Excluded);
        map.Field.Validate();
    } catch (const EFieldMapError& error) {
        throw EBadInput("--initial: " + name + ": " + fmt::format("{} × {} cells", roles.Columns, roles.Rows) +
                        " is no field a model can run (" + error.what() + ")");
    }

    // `excluded` counts the cells of the study area that may not develop. Of 100 cells with 10
    // outside and 70 that may develop, the study area is 90 and 20 are excluded. The subtractions
    // are unsigned, so each count must be part of the one it is taken from.
    const std::size_t studyArea = map.Field.CellCount() - roles.OutsideCount;
    const std::size_t mayDevelop = map.Field.DevelopableCount();
    const std::size_t excluded = studyArea - mayDevelop;
    const std::size_t seeds = map.Field.PlantedSeedCount();
    // The rules of the map library, in this program's words.
    const maps::TRoleOptionNames optionNames{"--initial", "--exclude", "--random-cells on"};
    const TRaster* const excluding = exclusion ? &*exclusion : nullptr;
    // The message goes on without a prefix, unlike the ones above: optionNames has already given
    // the library the option names to use in it.
    try {
        maps::RequireCellsThatMayDevelop(roles, initial, excluding, optionNames);
    } catch (const EBadMapInput& error) {
        throw EBadInput(error.what());
    }

    const std::pair<const char*, const TRaster*> read[] = {{"--initial", &initial},
                                                          {"--exclude", exclusion ? &*exclusion : nullptr}};
    // One raster may consist of several files; each one that has a local path is listed under its
    // option. A missing exclusion map is the null pointer skipped here.
    for (const auto& [option, raster] : read)
        if (raster)
            for (const std::string& file : raster->Files)
                if (const std::string local = maps::LocalFileOf(file); !local.empty())
                    map.ReadFrom.push_back({option, raster->Path, std::filesystem::path(local)});
    // Kept under its own type as well as in map.Files, because Records is not part of IMapFiles.
    const auto files = std::make_shared<TGeoTiffFiles>(initial, exclusion ? &*exclusion : nullptr, classes);
    map.Files = files;
    map.Inputs = files->Records();
    // Added for the manifest's reader alone: ChangeSince and ReopenMaps do not look at "cells".
    map.Inputs["cells"] = {{"columns", roles.Columns}, {"rows", roles.Rows},       {"study_area", studyArea},
                           {"outside", roles.OutsideCount}, {"developed", roles.DevelopedCount},
                           {"excluded", excluded},          {"may_develop", mayDevelop}, {"seeds", seeds}};
    // Passed on with the map instead of thrown, so a map without seeds is not refused at this
    // point.
    map.NoSeeds = maps::NoSeedsRefusal(roles, initial, classes ? &*classes : nullptr, excluding, optionNames);
    // Every cell told for what it is: a map that declares no nodata puts
    // its sea or its frame in the study area, and says so here.
    const std::string outside = initial.NoData() ? fmt::format("{} outside (nodata {})", roles.OutsideCount, *initial.NoData())
                                                 : "0 outside (the map declares no nodata: --initial-nodata V marks "
                                                   "the cells of value V as outside)";
    map.Description = fmt::format(
        "{}: {} × {} cells: {}, {} in the study area, of which {} may develop and {} start developed ({}), {}; {} edges",
        name, roles.Columns, roles.Rows, outside, studyArea, mayDevelop, roles.DevelopedCount,
        classes ? "classes " + classes->Text() : std::string("every value but 0"),
        Counted(excluded, "excluded", "excluded"), options.Edges == TEdges::Torus ? "torus" : "bounded");
    return map;
}

// Reads the maps again with the path, band and nodata value the manifest recorded, builds the
// output files from them as ReadMaps does, and then compares the fresh records with the recorded
// ones, so that a file altered since is refused.
std::shared_ptr<const IMapFiles> ReopenMaps(const nlohmann::json& inputs) {
    try {
        const TInputRecord initialRecord = maps::InputRecordFromJson(inputs.at("initial"));
        // What a merge holds for each cell: a count, a probability, the outputs' bytes.
        const TRaster initial =
            ReadInput(initialRecord.Path, initialRecord.Band, initialRecord.GivenNoData, "--initial", 24);
        // The 34 bytes below are the 24 of the initial map and the ten a cell that the initial
        // raster takes while this one is read.
        std::optional<TRaster> exclusion;
        if (!inputs.at("exclude").is_null()) {
            const TInputRecord record = maps::InputRecordFromJson(inputs.at("exclude"));
            exclusion = ReadInput(record.Path, record.Band, record.GivenNoData, "--exclude", 34);
        }
        auto files = std::make_shared<TGeoTiffFiles>(initial, exclusion ? &*exclusion : nullptr,
                                                     ClassesFromJson(inputs.at("developed_classes")));
        if (std::string change = files->ChangeSince(inputs); !change.empty()) throw EBadInput(change);
        return files;
    } catch (const nlohmann::json::exception& error) {
        throw EBadInput(std::string("the manifest's record of the maps cannot be read: ") + error.what());
    } catch (const EBadMapInput& error) {
        throw EBadInput(std::string("the manifest's record of the maps cannot be read: ") + error.what());
    }
}

}  // namespace
}  // namespace orvanta::batch

// C linkage keeps the name unmangled, so the program can look it up in the loaded library, and the
// attribute keeps it exported when other symbols are hidden. The table is static, so the pointer
// stays good while the library is loaded; its entries stand in TMapLibrary's order.
extern "C" __attribute__((visibility("default"))) const orvanta::batch::TMapLibrary* OrvantaBatchMapLibrary() {
    static const orvanta::batch::TMapLibrary library{&orvanta::batch::ReadMaps, &orvanta::batch::ReopenMaps};
    return &library;
}
