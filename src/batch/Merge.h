// Joining the outputs of a sweep's shards into the output of the whole sweep.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvanta::batch {

// Reads the shards' runs.csv (each in run order) and writes, in `out`, the
// three files a sweep without shards would have written: runs.csv byte for
// byte, summary.csv the same, manifest.json with the shards named. Every shard
// must be complete, of the same design and seed, every shard of the split
// present once, and its runs.csv what its manifest records. Throws EBadInput,
// before any file changes, when they are not, or when `out` is one of the
// shards, lies inside one or holds one (by any path), is in use, holds a
// sweep already (unless `overwrite`), or holds tables no manifest of
// orvanta-batch records.
// Returns the exit code: 1 when a shard had failed runs or the merge could
// not be written (its manifest says failed), 130 when a signal stopped it.
int MergeShards(const std::filesystem::path& out, const std::vector<std::filesystem::path>& shards,
                const std::vector<std::string>& commandLine, bool quiet, bool overwrite = false);

}  // namespace orvanta::batch
