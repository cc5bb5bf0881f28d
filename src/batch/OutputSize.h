// What a sweep will write, worked out before any run: how many runs and
// rows, and at most how many bytes of runs.csv, summary.csv and frames.
#pragma once

#include "Design.h"
#include "Shard.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace orvanta::batch {

// Reals: a design's rows may pass 2^63 (such a sweep is refused for space).
struct TExpectedOutput {
    std::int64_t Runs = 0;
    double Rows = 0;
    double RunsBytes = 0;     // runs.csv, at most
    double SummaryBytes = 0;  // summary.csv, at most
    double Frames = 0;
    double FramesBytes = 0;   // at most: the pictures uncompressed
    // On a map: final-states.bin, the state maps and the probability maps.
    double StatesBytes = 0;
    double Maps = 0, MapsBytes = 0;
    double ProbabilityMaps = 0, ProbabilityBytes = 0;
    double Bytes() const { return RunsBytes + SummaryBytes + FramesBytes + StatesBytes + MapsBytes + ProbabilityBytes; }
    // For the terminal: "20 runs, 1000 rows; runs.csv up to 31 kB, ..."
    std::string Describe() const;
};

// What a sweep on a map (design.map) writes beside its tables.
struct TMapOutputPlan {
    std::int64_t MapsEvery = 0;  // state maps every K steps and at each run's end (0: none)
    bool Probability = false;    // a probability map for each parameter point
    // What a state map and a probability map take (IMapFiles::StateMapBytes),
    // the latter beside its tags.
    double StateMapBytes = 0, ProbabilityMapBytes = 0;
};

// The output of a shard's runs; frames every `framesEvery` steps (0: none).
// Every file and folder takes whole blocks of `block` bytes on the disk.
// From the shard's `first` run on (by its place in the shard): the runs,
// their rows, frames, final states and state maps still to write, and the
// whole summary and every probability map.
TExpectedOutput ExpectOutput(const TDesign& design, const TShardRuns& runs, std::int64_t framesEvery, int frameScale,
                             double block = 1, std::int64_t first = 0, const TMapOutputPlan* maps = nullptr);

// The disk that holds a folder (or would hold it, for one not made yet): the
// bytes an unprivileged user may still write there (negative when unknown),
// and its block.
struct TDiskSpace {
    double Free = -1;
    double Block = 1;
};
TDiskSpace DiskSpace(const std::filesystem::path& folder);

}  // namespace orvanta::batch
