// manifest.json: what a sweep was, how it went, and how to continue it.
#pragma once

#include "Design.h"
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

// The design as JSON: an object of its fields, named as TDesign names them.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(TDesign, threshold, noise, die_with_age, aging, random_cells, repetitions, size,
                                   steps, seed)

struct TFailedRun {
    std::int64_t Run;
    std::string Message;
};

struct TManifest {
    TDesign Design;
    TShard Shard;
    std::vector<std::string> CommandLine;
    std::string Started, Ended;    // ISO 8601, UTC
    std::string Status;            // running, complete, incomplete (runs failed), interrupted, failed
    std::string Error;             // what stopped a failed sweep
    std::int64_t RunsTotal = 0;    // of this shard
    std::int64_t RunsComplete = 0;
    std::vector<TFailedRun> Failed;
    std::optional<TExpectedOutput> Expected;  // worked out before the runs
    long PeakResidentKiB = -1;
    std::vector<std::int64_t> MergedShards;  // for a merged output, the shards it holds
};

// The manifest's name in an output folder.
std::filesystem::path ManifestFile(const std::filesystem::path& folder);

nlohmann::json ToJson(const TManifest& manifest);
// Throws EBadInput when the file cannot be read as a manifest.
TManifest ReadManifest(const std::filesystem::path& file);
void WriteManifest(const std::filesystem::path& file, const TManifest& manifest);

std::string UtcNow();

}  // namespace orvanta::batch
