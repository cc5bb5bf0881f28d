// A shard: the part of a sweep one job of a cluster's job array runs.
#pragma once

#include <cstdint>

namespace orvanta::batch {

// Run I of every N: job arrays on a cluster scheduler give each job its I.
struct TShard {
    std::int64_t Index = 0, Count = 1;
    bool operator==(const TShard&) const = default;
};

// The runs of one shard of a sweep of `runCount` runs: the k-th is number
// Index + k Count.
struct TShardRuns {
    TShard Shard;
    std::int64_t Total = 0;

    TShardRuns(const TShard& shard, std::int64_t runCount)
        : Shard(shard), Total(shard.Index < runCount ? (runCount - shard.Index - 1) / shard.Count + 1 : 0) {}
    std::int64_t Number(std::int64_t k) const { return Shard.Index + k * Shard.Count; }
    // Which of the shard's runs the run is (for a run of the shard).
    std::int64_t IndexOf(std::int64_t run) const { return (run - Shard.Index) / Shard.Count; }
};

}  // namespace orvanta::batch
