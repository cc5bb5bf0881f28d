// manifest.json: what a sweep was, how it went, and how to continue it.
#pragma once

#include "Design.h"
#include "Digest.h"
#include "Files.h"
#include "OutputSize.h"
#include "Shard.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A field that may be missing (a design's steps) is null in JSON.
template <class T>
struct nlohmann::adl_serializer<std::optional<T>> {
    static void to_json(nlohmann::json& value, const std::optional<T>& optional) {
        value = optional ? nlohmann::json(*optional) : nlohmann::json(nullptr);
    }
    static void from_json(const nlohmann::json& value, std::optional<T>& optional) {
        optional = value.is_null() ? std::nullopt : std::optional<T>(value.get<T>());
    }
};

namespace orvanta::batch {

// The design as JSON: an object of its fields, named as TDesign names them;
// "map" only for a design on a map ({"columns", "rows", "study_area",
// "edges": "bounded" or "torus"}).
void to_json(nlohmann::json& value, const TDesign& design);
void from_json(const nlohmann::json& value, TDesign& design);

struct TFailedRun {
    std::int64_t Run;
    std::string Message;
};

// What a complete sweep or merge wrote, to check its files against later.
struct TWrittenFiles {
    TDigest Runs, Summary;
    std::int64_t FrameCount = 0;
    TDigest Frames;  // of every frame's bytes one after the other, in run and step order
    // On a map: final-states.bin; the state maps (in run and step order) and
    // the probability maps (in point order), each all one after the other.
    TDigest FinalStates;
    std::int64_t MapCount = 0;
    TDigest Maps;
    std::int64_t ProbabilityCount = 0;
    TDigest Probability;
    bool operator==(const TWrittenFiles&) const = default;
};

struct TManifest {
    TDesign Design;
    TShard Shard;
    std::vector<std::string> CommandLine;
    std::int64_t FramesEvery = 0;  // 0: no frames
    int FrameScale = 1;
    std::int64_t MapsEvery = 0;    // on a map: state maps every K steps and at a run's end (0: none)
    // On a map (Design.map): its inputs' records and cells (TSweepMap::Inputs).
    std::optional<nlohmann::json> Inputs;
    std::string Started, Ended;    // ISO 8601, UTC
    std::string Status;            // running, complete, incomplete (runs failed), interrupted, failed
    std::string Error;             // what stopped a failed sweep
    std::int64_t RunsTotal = 0;    // of this shard
    std::int64_t RunsComplete = 0;
    std::vector<TFailedRun> Failed;
    std::optional<TExpectedOutput> Expected;  // worked out before the runs
    long PeakResidentKiB = -1;
    std::vector<std::int64_t> MergedShards;  // for a merged output, the shards it holds
    std::optional<TWrittenFiles> Files;       // once complete
};

// Whether a sweep or merge writes a probability map for every parameter
// point: on a map, unless it is one shard of several (whose points' runs lie
// in the other shards too; merge writes them).
inline bool WritesProbabilityMaps(const TDesign& design, const TShard& shard) {
    return design.map.has_value() && shard.Count == 1;
}

// The manifest's name in an output folder.
std::filesystem::path ManifestFile(const std::filesystem::path& folder);

nlohmann::json ToJson(const TManifest& manifest);
// Throws EBadInput when the file cannot be read as a manifest.
TManifest ReadManifest(const std::filesystem::path& file);
// The text of manifest.json.
std::string ManifestText(const TManifest& manifest);
void WriteManifest(const std::filesystem::path& file, const TManifest& manifest);

// The manifest of a sweep or a merge under way, with room kept on its disk
// for the last one (see TSpareRoom): a disk that filled meanwhile cannot keep
// the manifest from saying how the process ended.
class TManifestFile {
public:
    explicit TManifestFile(const std::filesystem::path& folder);
    // Keeps room for a last manifest of one like `manifest`: for its end,
    // error and digests too. Throws EOutputError.
    void Reserve(const TManifest& manifest);
    // The manifest reserved for grew (by a failed run): `bytes` more at most.
    void ReserveMore(std::size_t bytes);
    // Throws EOutputError.
    void Write(const TManifest& manifest);
    // The last manifest, into the room kept. Throws EOutputError when even
    // that fails.
    void WriteLast(const TManifest& manifest);

private:
    void Hold();

    std::filesystem::path File_;
    TSpareRoom Spare_;
    std::uintmax_t Reserved_ = 0;
};

std::string UtcNow();

}  // namespace orvanta::batch
