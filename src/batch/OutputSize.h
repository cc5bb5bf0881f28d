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
    double Bytes() const { return RunsBytes + SummaryBytes + FramesBytes; }
    // For the terminal: "20 runs, 1000 rows; runs.csv up to 31 kB, ..."
    std::string Describe() const;
};

// The output of a shard's runs; frames every `framesEvery` steps (0: none).
// Every file and folder takes whole blocks of `block` bytes on the disk.
// From the shard's `first` run on (by its place in the shard): the runs,
// their rows and frames still to write, and the whole summary.
TExpectedOutput ExpectOutput(const TDesign& design, const TShardRuns& runs, std::int64_t framesEvery, int frameScale,
                             double block = 1, std::int64_t first = 0);

// The disk that holds a folder (or would hold it, for one not made yet): the
// bytes an unprivileged user may still write there (negative when unknown),
// and its block.
struct TDiskSpace {
    double Free = -1;
    double Block = 1;
};
TDiskSpace DiskSpace(const std::filesystem::path& folder);

}  // namespace orvanta::batch
