// orvanta-batch: sweeps and repetitions of Orvanta's runs, headless, in
// parallel and reproducibly; data out. See docs/guide/batch.md.
#include "Design.h"
#include "Merge.h"
#include "OrvantaVersion.h"
#include "StopSignals.h"
#include "Sweep.h"
#include "SweepMap.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace orvanta::batch;
using orvanta::TEdges;
using orvanta::TFieldMap;

// Turns the command line into a sweep or a merge, and every failure into one line on stderr and an
// exit code. Main declares the options, lets CLI11 parse them into strings, then converts those
// strings in a second pass, so a number is checked by the design's own rules and not by CLI11's.
// The map options go last, through ReadMaps, because the memory estimate made there depends on
// options converted earlier. RunSweep or MergeShards then does the work, and its return value is
// the process's exit code. This constant is the exit code for input that is refused, distinct from
// 1 for a failure while running.
constexpr int BadInput = 2;

// I/N, each number by the window's integer rule; CheckOptions checks I < N.
TShard ParseShard(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) throw EFieldError("shard", "'" + text + "' is not I/N");
    try {
        const std::string_view all(text);
        return {ParseCount(all.substr(0, slash), "shard", 0, std::numeric_limits<std::int32_t>::max()),
                ParseCount(all.substr(slash + 1), "shard", 1, std::numeric_limits<std::int32_t>::max())};
    } catch (const EFieldError& error) {
        // Rethrown so the message quotes the whole I/N as typed, followed by the reason ParseCount
        // gave for the half it refused.
        throw EFieldError("shard", "'" + text + "' is not I/N: " + error.Reason());
    }
}

#ifdef ORVANTA_BATCH_MAPS
// A raster's value: a decimal real (nan and inf too), as GDAL writes them.
double ParseRasterValue(const std::string& text, const char* field) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // must be compared too: "21x" yields 21 with `end` at the x, and is refused. A value out of
    // double's range comes back as an error and is refused as well.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw EFieldError(field, "'" + text + "' is not a number");
    return value;
}

// The command line's map options, as text until parsing is done.
struct TMapTexts {
    // CLI11 keeps references to these strings and fills them during parsing, so the object has to
    // outlive app.parse. An empty string doesn't tell whether an option was given; ReadMaps asks
    // app.count for that.
    std::string Initial, InitialBand, InitialNoData, Classes, Exclude, ExcludeBand, ExcludeNoData, Edges, MapsEvery;
};

void AddMapOptions(CLI::App& app, TMapTexts& texts) {
    // `text` is taken by reference because add_option binds to the caller's string; a copy would
    // be gone before parsing writes to it.
    const auto add = [&app](const char* name, std::string& text, const char* type, const char* help) {
        app.add_option(name, text, help)->type_name(type)->group("Maps (a real place: the runs take the initial map's grid)");
    };
    add("--initial", texts.Initial, "FILE",
        "initial map: a raster GDAL reads; its cells start developed where their value is not 0, its nodata cells "
        "lie outside the study area");
    add("--initial-band", texts.InitialBand, "N", "the band to read, from 1 (needed for a file of several)");
    add("--initial-nodata", texts.InitialNoData, "VALUE",
        "another value that marks cells outside the study area (for a file that declares none)");
    add("--developed-classes", texts.Classes, "CLASSES",
        "the initial map's classes that start developed: values and FROM:TO ranges, e.g. 21:24,30 (default: every "
        "value but 0)");
    add("--exclude", texts.Exclude, "FILE",
        "exclusion map on the initial map's grid: cells whose value is not 0 never develop (water, protected land)");
    add("--exclude-band", texts.ExcludeBand, "N", "the band to read, from 1");
    add("--exclude-nodata", texts.ExcludeNoData, "VALUE", "another value that marks its cells as holding no data");
    add("--edges", texts.Edges, "torus|bounded",
        "past the field's edges: bounded (nothing; the default with a map) or torus (the window's wrap-around; the "
        "default without)");
    add("--maps-every", texts.MapsEvery, "K", "also write each run's cells as GeoTIFF every K steps and at its last step");
}

// Reads the maps the options name; throws EBadInput for options that make no
// sense together, or maps that cannot be run.
void ReadMaps(const CLI::App& app, const TMapTexts& texts, TSweepOptions& options) {
    // Counted, not judged by the text: an empty --initial still asks for a map, and is refused
    // further down instead of quietly running without one.
    const bool onMap = app.count("--initial") > 0;
    for (const char* option : {"--initial-band", "--initial-nodata", "--developed-classes", "--exclude",
                               "--exclude-band", "--exclude-nodata", "--maps-every"})
        if (app.count(option) && !onMap) throw EBadInput(std::string(option) + ": needs a map (--initial FILE)");
    for (const char* option : {"--exclude-band", "--exclude-nodata"})
        if (app.count(option) && !app.count("--exclude")) throw EBadInput(std::string(option) + ": needs --exclude FILE");
    // Stays empty when --edges is not given, so the default can depend on whether there is a map.
    std::optional<TEdges> edges;
    if (app.count("--edges")) {
        if (texts.Edges != "torus" && texts.Edges != "bounded")
            throw EFieldError("edges", "'" + texts.Edges + "' is not torus or bounded");
        edges = texts.Edges == "torus" ? TEdges::Torus : TEdges::Bounded;
        if (*edges == TEdges::Bounded && !onMap)
            throw EFieldError("edges", "bounded needs a map (--initial FILE): without one the field is the window's torus");
    }
    // Without a map nothing is left to do: the checks above have refused every option that needs
    // one, and an explicit torus is what such a run has anyway.
    if (!onMap) return;
    if (app.count("--size"))
        throw EFieldError("size", "the map gives the field its size (--initial " + texts.Initial + "): leave --size out");
    TMapOptions map;
    map.Initial = texts.Initial;
    // The band is set only when given, and from 1 up, because 0 in TMapOptions means the file's
    // only band.
    if (app.count("--initial-band"))
        map.InitialBand = ParseCount(texts.InitialBand, "initial_band", 1, std::numeric_limits<std::int32_t>::max());
    if (app.count("--initial-nodata")) map.InitialNoData = ParseRasterValue(texts.InitialNoData, "initial_nodata");
    if (app.count("--developed-classes")) map.DevelopedClasses = texts.Classes;
    if (app.count("--exclude")) {
        if (texts.Exclude.empty()) throw EFieldError("exclude", "no file named");
        map.Exclude = texts.Exclude;
    }
    if (app.count("--exclude-band"))
        map.ExcludeBand = ParseCount(texts.ExcludeBand, "exclude_band", 1, std::numeric_limits<std::int32_t>::max());
    if (app.count("--exclude-nodata")) map.ExcludeNoData = ParseRasterValue(texts.ExcludeNoData, "exclude_nodata");
    map.Edges = edges.value_or(TEdges::Bounded);
    // Must be set before MapSweepBytesPerCell is called below, which counts the state maps being
    // written. The least value is 1 because 0 stands for no maps.
    if (app.count("--maps-every"))
        options.MapsEvery = ParseCount(texts.MapsEvery, "maps_every", 1, std::numeric_limits<std::int32_t>::max());
    if (texts.Initial.empty()) throw EFieldError("initial", "no file named");

    // Overrides no choice of the user's, since --size with a map was refused above; the field's
    // dimensions go into Design.map instead.
    options.Design.size = 0;
    // The estimate is made from `options` as they stand here, so threads, frames and the design's
    // fields must already be converted. ReadSweepMap needs it beforehand to refuse a field that
    // would not fit in memory.
    auto sweepMap = std::make_shared<TSweepMap>(ReadSweepMap(map, MapSweepBytesPerCell(options)));
    const TFieldMap& field = sweepMap->Field;
    // `at` throws when a key is missing, so a record without the study area's count ends the
    // program with an error instead of running with a count of zero.
    options.Design.map = TMapField{field.ColCount, field.RowCount,
                                   static_cast<std::int64_t>(sweepMap->Inputs.at("cells").at("study_area").get<std::uint64_t>()),
                                   field.Edges};
    // Moved last: `field` refers into the object sweepMap owns, and sweepMap itself is null
    // afterwards. From here on the map is shared as const.
    options.Map = std::move(sweepMap);
}
#endif

int Main(int argc, char** argv) {
    CLI::App app{"Runs sweeps and repetitions of Orvanta's cellular automaton headless, in parallel and reproducibly.",
                 "orvanta-batch"};
    app.set_version_flag("--version", std::string("orvanta-batch ") + orvanta::Version);
    TSweepOptions options;
    // Every field of the design as an option of its own, read once parsing is done.
    std::vector<std::pair<const TDesignField*, std::string>> fieldTexts;
    // add_option keeps a reference to each string in this vector. Without the reserve, a growing
    // vector would move its elements and leave the options already declared writing to freed
    // memory.
    fieldTexts.reserve(DesignFields.size());
    for (const TDesignField& field : DesignFields)
        app.add_option(OptionName(field.Name), fieldTexts.emplace_back(&field, std::string()).second, field.Help);
    // Kept as text, so that ParseCount later applies the same number rules and error wording as
    // for the design's fields.
    std::string shard, threads, framesEvery, frameScale;
    app.add_option("--threads", threads, "threads, 1 to 1024 (default, or 0: every core)");
    app.add_option("--out", options.Out, "output folder (default orvanta-out)");
    app.add_flag("--quiet", options.Quiet, "no plan, progress or closing line");
    app.add_option("--frames-every", framesEvery, "also write the cells as PNG every K steps");
    app.add_option("--frame-scale", frameScale, "pixels a side for a cell in the pictures: 1 or 4 (default 1)");
    app.add_option("--shard", shard, "I/N: only the runs whose number modulo N is I");
    // The pointer is kept so --overwrite can exclude it: giving both is a parse error, before any
    // folder is touched.
    CLI::Option* resume = app.add_flag("--resume", options.Resume, "go on with the sweep in --out: its missing and failed runs");
    app.add_flag("--overwrite", options.Overwrite, "remove the sweep in --out first")->excludes(resume);
#ifdef ORVANTA_BATCH_MAPS
    TMapTexts mapTexts;
    AddMapOptions(app, mapTexts);
#endif
    app.footer(
        "A LIST is comma-separated values and FROM:TO:STEP ranges, each number as the window's fields take it "
        "(decimal, or hexadecimal after $, x or 0x).\nRuns are numbered with threshold, noise, die-with-age, aging, "
        "random cells and repetition, the last varying fastest.\nOutput: runs.csv, summary.csv and manifest.json in "
        "--out; on a map also final-states.bin and a probability map a parameter point (probability/, GeoTIFF on "
        "the initial map's grid).\n\n  orvanta-batch merge --out DIR SHARD_DIR...   joins the outputs of a sweep's "
        "shards.");

    CLI::App* merge = app.add_subcommand("merge", "join the outputs of a sweep's shards into one");
    // Separate variables from the sweep's, since merge has its own --out, --quiet and --overwrite.
    // Its required options are demanded only when the merge subcommand is named.
    std::string mergeOut;
    std::vector<std::string> shardFolders;
    bool mergeQuiet = false, mergeOverwrite = false;
    merge->add_option("--out", mergeOut, "output folder")->required();
    merge->add_option("shards", shardFolders, "the shards' output folders")->required();
    merge->add_flag("--quiet", mergeQuiet, "no progress or closing line");
    merge->add_flag("--overwrite", mergeOverwrite, "remove the sweep in --out first");

    try {
        // CLI11 reports help and version as exceptions derived from ParseError, so their handlers
        // must come before the general one, or asking for help would exit as bad input.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        // stdout is buffered, so a failed write may show only at the flush; checking it makes help
        // sent to a full disk exit with 1 instead of 0.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    } catch (const CLI::CallForVersion& version) {
        std::puts(version.what());
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "orvanta-batch: %s\n", error.what());
        return BadInput;
    }

    const std::vector<std::string> commandLine(argv, argv + argc);
    try {
        // A merge returns here, before any of the sweep's options is converted.
        if (merge->parsed())
            return MergeShards(mergeOut, std::vector<std::filesystem::path>(shardFolders.begin(), shardFolders.end()),
                               commandLine, mergeQuiet, mergeOverwrite);
        // Only fields given on the command line are set; the others keep TDesign's defaults. They
        // are applied in the order of DesignFields, not in the order typed.
        for (const auto& [field, text] : fieldTexts)
            if (app.count(OptionName(field->Name))) field->Set(options.Design, text);
        if (app.count("--shard")) options.Shard = ParseShard(shard);
        if (app.count("--threads")) options.Threads = static_cast<unsigned>(ParseCount(threads, "threads", 0, 1024));
        if (app.count("--frames-every"))
            options.FramesEvery = ParseCount(framesEvery, "frames_every", 1, std::numeric_limits<std::int32_t>::max());
        if (app.count("--frame-scale")) options.FrameScale = ParseCount(frameScale, "frame_scale", 1, 4);
#ifdef ORVANTA_BATCH_MAPS
        // Comes after the conversions above because it sizes the sweep's memory from them.
        ReadMaps(app, mapTexts, options);
#endif
        options.CommandLine = commandLine;
        return RunSweep(options);
    } catch (const EFieldError& error) {
        // The field's name goes through OptionName, so the user sees the option to correct, not
        // the internal name with underscores.
        std::fprintf(stderr, "orvanta-batch: %s: %s\n", OptionName(error.Field()).c_str(), error.Reason().c_str());
        return BadInput;
    } catch (const EBadInput& error) {
        std::fprintf(stderr, "orvanta-batch: %s\n", error.what());
        return BadInput;
    } catch (const std::exception& error) {
        // Whatever is not refused input ends here, such as a failed allocation or a filesystem
        // error, and exits with 1 so scripts can tell it from a bad command line.
        std::fprintf(stderr, "orvanta-batch: %s\n", error.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Called before Main so that it is in force for everything the program writes, the help text
    // included.
    orvanta::batch::IgnoreWriteSignals();
    return Main(argc, argv);
}
