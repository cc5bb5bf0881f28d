#include "Manifest.h"

#include "Files.h"
#include "OrvantaVersion.h"

#include <chrono>
#include <ctime>
#include <fstream>

namespace orvanta::batch {

using nlohmann::json;

std::filesystem::path ManifestFile(const std::filesystem::path& folder) { return folder / "manifest.json"; }

json ToJson(const TManifest& manifest) {
    json failed = json::array();
    for (const TFailedRun& run : manifest.Failed) failed.push_back({{"run", run.Run}, {"message", run.Message}});
    json value = {{"program", "orvanta-batch"},
                  {"version", orvanta::Version},
                  {"command_line", manifest.CommandLine},
                  {"design", manifest.Design},
                  {"run_order", RunOrder},
                  {"seed_rule", SeedRule},
                  {"shard", {{"index", manifest.Shard.Index}, {"count", manifest.Shard.Count}}},
                  {"started", manifest.Started},
                  {"ended", manifest.Ended.empty() ? json(nullptr) : json(manifest.Ended)},
                  {"status", manifest.Status},
                  {"error", manifest.Error.empty() ? json(nullptr) : json(manifest.Error)},
                  {"runs", {{"total", manifest.RunsTotal}, {"complete", manifest.RunsComplete}, {"failed", failed}}},
                  {"peak_resident_kib", manifest.PeakResidentKiB < 0 ? json(nullptr) : json(manifest.PeakResidentKiB)}};
    if (!manifest.MergedShards.empty()) value["merged_shards"] = manifest.MergedShards;
    return value;
}

TManifest ReadManifest(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) throw EBadInput("cannot read " + file.string());
    try {
        const json value = json::parse(in);
        TManifest manifest;
        manifest.Design = value.at("design").get<TDesign>();
        manifest.Shard = {value.at("shard").at("index").get<std::int64_t>(),
                          value.at("shard").at("count").get<std::int64_t>()};
        manifest.CommandLine = value.at("command_line").get<std::vector<std::string>>();
        manifest.Started = value.at("started").get<std::string>();
        if (!value.at("ended").is_null()) manifest.Ended = value.at("ended").get<std::string>();
        manifest.Status = value.at("status").get<std::string>();
        if (value.contains("error") && !value.at("error").is_null()) manifest.Error = value.at("error").get<std::string>();
        manifest.RunsTotal = value.at("runs").at("total").get<std::int64_t>();
        manifest.RunsComplete = value.at("runs").at("complete").get<std::int64_t>();
        for (const json& run : value.at("runs").at("failed"))
            manifest.Failed.push_back({run.at("run").get<std::int64_t>(), run.at("message").get<std::string>()});
        if (value.contains("merged_shards")) manifest.MergedShards = value.at("merged_shards").get<std::vector<std::int64_t>>();
        return manifest;
    } catch (const json::exception& error) {
        throw EBadInput(file.string() + " is not a manifest of orvanta-batch: " + error.what());
    }
}

void WriteManifest(const std::filesystem::path& file, const TManifest& manifest) {
    WriteFileAtomically(file, ToJson(manifest).dump(2) + "\n");
}

std::string UtcNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace orvanta::batch
