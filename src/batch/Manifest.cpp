/*
 * Turns a manifest into JSON text and back, and writes it so that a reader finds a whole one.
 * ToJson and ReadManifest mirror each other, so a key changed in one has to change in the other,
 * though some, such as the expected sizes and the peak memory, are written and not read back.
 * TManifestFile serves a process under way: Reserve comes first, ReserveMore follows as failed
 * runs lengthen the text, Write stores the states in between, and WriteLast uses the room that was
 * held.
 */
#include "Manifest.h"

#include "Files.h"
#include "OrvantaVersion.h"
#include "OwnFiles.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <ctime>
#include <fstream>

namespace orvanta::batch {

using nlohmann::json;

namespace {

// An argument as JSON, losslessly: a string when it is UTF-8 (JSON holds
// nothing else), otherwise its bytes in hexadecimal, {"bytes_hex": "ff41"}
// (a folder's name may be any bytes but '/' and NUL).
json ArgumentToJson(const std::string& argument) {
    // A json value takes any bytes without complaint; it is dump that checks for UTF-8 and throws,
    // so it is called for that alone and its text dropped.
    try {
        (void)json(argument).dump();
        return argument;
    } catch (const json::type_error&) {
        std::string hex;
        // As unsigned char, 0xff prints as "ff"; a signed char would print as a negative number.
        // Two digits for each byte let ArgumentFromJson cut the text into pairs.
        for (const unsigned char byte : argument) hex += fmt::format("{:02x}", byte);
        return {{"bytes_hex", hex}};
    }
}

std::string ArgumentFromJson(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    const std::string hex = value.at("bytes_hex").get<std::string>();
    std::string bytes;
    // "ff41" gives back the bytes 0xFF and 'A'. A pair that does not start as a number makes
    // std::stoi throw std::invalid_argument, which ReadManifest reports as EBadInput.
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    return bytes;
}

json DigestToJson(const TDigest& digest) {
    // The CRC is padded to eight digits, 0x1a2b as "00001a2b", because DigestFromJson refuses any
    // other length.
    return {{"bytes", digest.Bytes}, {"crc32", fmt::format("{:08x}", digest.Crc)}};
}

TDigest DigestFromJson(const json& value) {
    const std::string crc = value.at("crc32").get<std::string>();
    TDigest digest;
    digest.Bytes = value.at("bytes").get<std::uint64_t>();
    // from_chars stops without an error at the first character that is no digit: "12g45678" would
    // pass as 0x12. Hence the test that it reached the end, besides the one for length.
    const auto [end, error] = std::from_chars(crc.data(), crc.data() + crc.size(), digest.Crc, 16);
    if (crc.size() != 8 || error != std::errc() || end != crc.data() + crc.size())
        throw std::invalid_argument("crc32 '" + crc + "' is not eight hexadecimal digits");
    return digest;
}

// What a final manifest adds to one under way: its end, its error (a message
// naming a file, whose path may be long) and its files' digests.
constexpr std::size_t LastWordBytes = 12 << 10;

}  // namespace

// The JSON library finds this function and from_json by argument-dependent lookup, so both must
// stay in TDesign's namespace for ToJson and ReadManifest to use a design like any other value.
void to_json(json& value, const TDesign& design) {
    value = {{"threshold", design.threshold}, {"noise", design.noise},
             {"die_with_age", design.die_with_age}, {"aging", design.aging},
             {"random_cells", design.random_cells}, {"repetitions", design.repetitions},
             {"size", design.size}, {"steps", design.steps},
             {"seed", design.seed}};
    // Without a map the key is left out rather than null; from_json takes its absence for a design
    // without one.
    if (const std::optional<TMapField>& map = design.map)
        value["map"] = {{"columns", map->columns}, {"rows", map->rows}, {"study_area", map->study_area},
                        {"edges", map->edges == TEdges::Torus ? "torus" : "bounded"}};
}

void from_json(const json& value, TDesign& design) {
    value.at("threshold").get_to(design.threshold);
    value.at("noise").get_to(design.noise);
    value.at("die_with_age").get_to(design.die_with_age);
    value.at("aging").get_to(design.aging);
    value.at("random_cells").get_to(design.random_cells);
    value.at("repetitions").get_to(design.repetitions);
    value.at("size").get_to(design.size);
    value.at("steps").get_to(design.steps);
    value.at("seed").get_to(design.seed);
    // The design passed in may already hold a map, which must not outlive a value that has none.
    design.map.reset();
    if (value.contains("map")) {
        const json& map = value.at("map");
        const std::string edges = map.at("edges").get<std::string>();
        // Tested here because the choice below takes whatever is not "torus" for bounded.
        if (edges != "torus" && edges != "bounded") throw std::invalid_argument("edges '" + edges + "' are not torus or bounded");
        design.map = TMapField{map.at("columns").get<std::int32_t>(), map.at("rows").get<std::int32_t>(),
                               map.at("study_area").get<std::int64_t>(),
                               edges == "torus" ? TEdges::Torus : TEdges::Bounded};
    }
}

// Command-line arguments lose nothing to this replacement: ArgumentToJson has already put those
// that are not UTF-8 in hexadecimal.
std::string ManifestText(const TManifest& manifest) {
    // A message may quote a name that is not UTF-8: such bytes read as U+FFFD.
    return ToJson(manifest).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::filesystem::path ManifestFile(const std::filesystem::path& folder) { return folder / "manifest.json"; }

json ToJson(const TManifest& manifest) {
    // Started as an array, so that a sweep without failed runs writes [] and not null.
    json failed = json::array();
    for (const TFailedRun& run : manifest.Failed) failed.push_back({{"run", run.Run}, {"message", run.Message}});
    json commandLine = json::array();
    for (const std::string& argument : manifest.CommandLine) commandLine.push_back(ArgumentToJson(argument));
    // A braced list of pairs that each begin with a string becomes a JSON object. An empty Ended
    // or Error and a negative PeakResidentKiB mean not known or none, and are written as null.
    json value = {{"program", "orvanta-batch"},
                  {"version", orvanta::Version},
                  {"command_line", commandLine},
                  {"design", manifest.Design},
                  {"run_order", RunOrder},
                  {"seed_rule", SeedRule},
                  {"shard", {{"index", manifest.Shard.Index}, {"count", manifest.Shard.Count}}},
                  {"frames", {{"every", manifest.FramesEvery}, {"scale", manifest.FrameScale}}},
                  {"started", manifest.Started},
                  {"ended", manifest.Ended.empty() ? json(nullptr) : json(manifest.Ended)},
                  {"status", manifest.Status},
                  {"error", manifest.Error.empty() ? json(nullptr) : json(manifest.Error)},
                  {"runs", {{"total", manifest.RunsTotal}, {"complete", manifest.RunsComplete}, {"failed", failed}}},
                  {"peak_resident_kib", manifest.PeakResidentKiB < 0 ? json(nullptr) : json(manifest.PeakResidentKiB)}};
    if (manifest.Design.map) {
        value["maps"] = {{"every", manifest.MapsEvery}};
        // A map design whose Inputs are not set is written with null here, and ReadManifest
        // refuses such a manifest.
        value["inputs"] = manifest.Inputs ? *manifest.Inputs : json(nullptr);
    }
    if (manifest.Expected) {
        const TExpectedOutput& expected = *manifest.Expected;
        // Adds a half and cuts off the fraction, so 1234.6 becomes 1235 and 1234.4 becomes 1234.
        // This rounds correctly only for estimates that are not negative.
        const auto whole = [](double value) { return static_cast<std::uint64_t>(value + 0.5); };
        // ReadManifest leaves Expected empty, so a manifest read and written again has no such
        // entry unless the caller sets it anew.
        value["expected"] = {{"runs", expected.Runs},
                             {"rows", whole(expected.Rows)},
                             {"runs_csv_bytes_at_most", whole(expected.RunsBytes)},
                             {"summary_csv_bytes_at_most", whole(expected.SummaryBytes)},
                             {"frames", whole(expected.Frames)},
                             {"frames_bytes_at_most", whole(expected.FramesBytes)}};
        if (manifest.Design.map) {
            json& more = value["expected"];
            more["final_states_bytes_at_most"] = whole(expected.StatesBytes);
            more["maps"] = whole(expected.Maps);
            more["maps_bytes_at_most"] = whole(expected.MapsBytes);
            more["probability_maps"] = whole(expected.ProbabilityMaps);
            more["probability_maps_bytes_at_most"] = whole(expected.ProbabilityBytes);
        }
    }
    if (!manifest.MergedShards.empty()) value["merged_shards"] = manifest.MergedShards;
    if (manifest.Files) {
        const TWrittenFiles& files = *manifest.Files;
        value["files"] = {{"runs.csv", DigestToJson(files.Runs)}, {"summary.csv", DigestToJson(files.Summary)}};
        // FramesEvery decides whether the entry is written; the reader goes by whether the key is
        // there.
        if (manifest.FramesEvery > 0) {
            value["files"]["frames"] = DigestToJson(files.Frames);
            value["files"]["frames"]["count"] = files.FrameCount;
        }
        // These entries are written for a map design even when a count is 0, because ReadManifest
        // demands all three of such a design.
        if (manifest.Design.map) {
            value["files"]["final-states.bin"] = DigestToJson(files.FinalStates);
            value["files"]["maps"] = DigestToJson(files.Maps);
            value["files"]["maps"]["count"] = files.MapCount;
            value["files"]["probability"] = DigestToJson(files.Probability);
            value["files"]["probability"]["count"] = files.ProbabilityCount;
        }
    }
    return value;
}

TManifest ReadManifest(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) throw EBadInput("cannot read " + file.string());
    try {
        const json value = json::parse(in);
        TManifest manifest;
        // The design is read first: whether it has a map decides below which other keys are
        // required.
        manifest.Design = value.at("design").get<TDesign>();
        manifest.Shard = {value.at("shard").at("index").get<std::int64_t>(),
                          value.at("shard").at("count").get<std::int64_t>()};
        for (const json& argument : value.at("command_line")) manifest.CommandLine.push_back(ArgumentFromJson(argument));
        manifest.Started = value.at("started").get<std::string>();
        if (!value.at("ended").is_null()) manifest.Ended = value.at("ended").get<std::string>();
        manifest.Status = value.at("status").get<std::string>();
        // Keys tested with contains may be missing, and the fields then keep their defaults, here
        // no frames and scale 1. A key fetched with at and not tested before is required: at
        // throws when it is missing.
        if (value.contains("frames")) {
            manifest.FramesEvery = value.at("frames").at("every").get<std::int64_t>();
            manifest.FrameScale = value.at("frames").at("scale").get<int>();
        }
        if (value.contains("maps")) manifest.MapsEvery = value.at("maps").at("every").get<std::int64_t>();
        if (value.contains("inputs") && !value.at("inputs").is_null()) manifest.Inputs = value.at("inputs");
        // ReopenMaps rebuilds the outputs' grid from these records, so a map design is of no use
        // without them.
        if (manifest.Design.map && !manifest.Inputs) throw EBadInput(file.string() + " is a sweep on a map without its inputs");
        if (value.contains("error") && !value.at("error").is_null()) manifest.Error = value.at("error").get<std::string>();
        manifest.RunsTotal = value.at("runs").at("total").get<std::int64_t>();
        manifest.RunsComplete = value.at("runs").at("complete").get<std::int64_t>();
        for (const json& run : value.at("runs").at("failed"))
            manifest.Failed.push_back({run.at("run").get<std::int64_t>(), run.at("message").get<std::string>()});
        if (value.contains("merged_shards")) manifest.MergedShards = value.at("merged_shards").get<std::vector<std::int64_t>>();
        if (value.contains("files")) {
            const json& files = value.at("files");
            // Files is set before its digests are read; if one of them is bad, the exception
            // discards the whole manifest, so no half-filled one is returned.
            TWrittenFiles& written = manifest.Files.emplace();
            written.Runs = DigestFromJson(files.at("runs.csv"));
            written.Summary = DigestFromJson(files.at("summary.csv"));
            if (files.contains("frames")) {
                written.Frames = DigestFromJson(files.at("frames"));
                written.FrameCount = files.at("frames").at("count").get<std::int64_t>();
            }
            if (manifest.Design.map) {
                written.FinalStates = DigestFromJson(files.at("final-states.bin"));
                written.Maps = DigestFromJson(files.at("maps"));
                written.MapCount = files.at("maps").at("count").get<std::int64_t>();
                written.Probability = DigestFromJson(files.at("probability"));
                written.ProbabilityCount = files.at("probability").at("count").get<std::int64_t>();
            }
        }
        return manifest;
    } catch (const json::exception& error) {
        // The JSON library's exceptions derive straight from std::exception, so the handler below
        // would not take them. This one covers broken JSON, a missing key and a value of the wrong
        // type.
        throw EBadInput(file.string() + " is not a manifest of orvanta-batch: " + error.what());
    } catch (const std::logic_error& error) {  // bytes_hex that is not hexadecimal
        // A bad crc32 and unknown edges arrive here too, as std::invalid_argument.
        throw EBadInput(file.string() + " is not a manifest of orvanta-batch: " + error.what());
    }
}

void WriteManifest(const std::filesystem::path& file, const TManifest& manifest) {
    WriteFileAtomically(file, ManifestText(manifest));
}

// Only the two names are set here; no room is held on the disk before Reserve.
TManifestFile::TManifestFile(const std::filesystem::path& folder)
    : File_(ManifestFile(folder)), Spare_(SpareFile(folder)) {}

void TManifestFile::Reserve(const TManifest& manifest) {
    // Holds the text's size alone. Hold adds LastWordBytes each time, so ReserveMore can add to
    // this without counting them twice.
    Reserved_ = ManifestText(manifest).size();
    Hold();
}

void TManifestFile::ReserveMore(std::size_t bytes) {
    Reserved_ += bytes;
    Hold();
}

// Rounds up to a multiple of 4096: 5000 bytes reserved and 12288 for the last words make 17288, so
// 20480 are held. 300 bytes more would still ask for 20480.
void TManifestFile::Hold() { Spare_.Hold((Reserved_ + LastWordBytes + 4095) / 4096 * 4096); }

// Goes through a file of its own and leaves the room untouched, so it may be called as often as
// the state changes.
void TManifestFile::Write(const TManifest& manifest) { WriteManifest(File_, manifest); }

// The room is renamed into the manifest and so used up. A text that outgrew it is written as Write
// would do it.
void TManifestFile::WriteLast(const TManifest& manifest) { Spare_.WriteInto(File_, ManifestText(manifest)); }

std::string UtcNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    // The text takes twenty characters and a NUL for a year of four digits. The Z is true because
    // gmtime_r gives UTC; it also fills our own struct, where gmtime would share one between
    // threads.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace orvanta::batch
