#include "Merge.h"

#include "Files.h"
#include "Manifest.h"
#include "ResidentMemory.h"
#include "TableFiles.h"
#include "Tables.h"

#include <fmt/format.h>

#include <fstream>
#include <memory>
#include <optional>

namespace orvanta::batch {
namespace {

// One shard's rows, read a run at a time.
class TShardReader {
public:
    explicit TShardReader(const std::filesystem::path& file) : In_(file, std::ios::binary), File_(file) {
        std::string header;
        if (!std::getline(In_, header) || header + "\n" != RunsHeader)
            throw EBadInput(file.string() + " is not a runs.csv of orvanta-batch");
        Advance();
    }
    bool Done() const { return !Pending_; }
    std::int64_t Run() const { return Row_.Run; }
    // The next run's rows as they stand, and its counts.
    void TakeRun(std::string& rows, std::vector<std::int32_t>& developed) {
        const std::int64_t run = Row_.Run;
        developed.clear();
        while (Pending_ && Row_.Run == run) {
            rows += Line_;
            rows += '\n';
            developed.push_back(Row_.Developed);
            Advance();
        }
    }

private:
    void Advance() {
        Pending_ = static_cast<bool>(std::getline(In_, Line_));
        if (Pending_ && !ReadRunRow(Line_, Row_)) throw EBadInput(File_.string() + ": a row is not whole: " + Line_);
    }

    std::ifstream In_;
    std::filesystem::path File_;
    std::string Line_;
    TRunRow Row_{};
    bool Pending_ = false;
};

}  // namespace

int MergeShards(const std::filesystem::path& out, const std::vector<std::filesystem::path>& shards,
                const std::vector<std::string>& commandLine, bool quiet) {
    if (shards.empty()) throw EBadInput("merge: name the shards' folders");
    std::vector<TManifest> manifests;
    for (const auto& shard : shards) manifests.push_back(ReadManifest(ManifestFile(shard)));
    const TManifest& first = manifests.front();
    if (first.Shard.Count < 1 || first.Shard.Count > 1'000'000)
        throw EBadInput("merge: " + shards.front().string() + " names no usable split into shards");
    std::vector<bool> seen(static_cast<std::size_t>(first.Shard.Count), false);
    TManifest merged;
    merged.Design = first.Design;
    merged.CommandLine = commandLine;
    merged.Started = UtcNow();
    for (std::size_t i = 0; i < shards.size(); ++i) {
        const TManifest& manifest = manifests[i];
        const std::string name = shards[i].string();
        if (!(manifest.Design == first.Design)) throw EBadInput("merge: " + name + " is of another design or seed");
        if (manifest.Shard.Count != first.Shard.Count)
            throw EBadInput("merge: " + name + " is of another split into shards");
        if (manifest.Status != "complete") throw EBadInput("merge: " + name + " is not complete (--resume it first)");
        if (manifest.Shard.Index < 0 || manifest.Shard.Index >= manifest.Shard.Count)
            throw EBadInput("merge: " + name + " names no shard of its split");
        const auto index = static_cast<std::size_t>(manifest.Shard.Index);
        if (seen[index]) throw EBadInput(fmt::format("merge: shard {}/{} is named twice", index, manifest.Shard.Count));
        seen[index] = true;
        merged.RunsComplete += manifest.RunsComplete;
        merged.Failed.insert(merged.Failed.end(), manifest.Failed.begin(), manifest.Failed.end());
        merged.MergedShards.push_back(manifest.Shard.Index);
    }
    for (std::size_t index = 0; index < seen.size(); ++index)
        if (!seen[index]) throw EBadInput(fmt::format("merge: shard {}/{} is missing", index, first.Shard.Count));
    EnsureWritableFolder(out);

    // The reader of each shard index.
    std::vector<std::unique_ptr<TShardReader>> readers(seen.size());
    for (std::size_t i = 0; i < shards.size(); ++i)
        readers[static_cast<std::size_t>(manifests[i].Shard.Index)] = std::make_unique<TShardReader>(RunsFile(shards[i]));
    TTableFiles tables(out);
    // Run n lies in shard n mod N: the merge takes every run from its shard,
    // in run order.
    std::string text;
    std::vector<std::int32_t> developed;
    const std::int64_t runCount = first.Design.RunCount();
    for (std::int64_t run = 0; run < runCount; ++run) {
        TShardReader& reader = *readers[static_cast<std::size_t>(run % first.Shard.Count)];
        if (reader.Done() || reader.Run() != run) continue;  // a failed run has no rows
        text.clear();
        reader.TakeRun(text, developed);
        tables.AddRun(first.Design.Run(run), text, developed);
    }
    tables.Complete();
    merged.RunsTotal = runCount;
    merged.Status = "complete";
    merged.Ended = UtcNow();
    merged.PeakResidentKiB = PeakResidentKiB();
    WriteManifest(ManifestFile(out), merged);
    if (!quiet) std::fprintf(stderr, "orvanta-batch: merged %zu shards into %s\n", shards.size(), out.c_str());
    return merged.Failed.empty() ? 0 : 1;
}

}  // namespace orvanta::batch
