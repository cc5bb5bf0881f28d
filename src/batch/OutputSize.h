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
TExpectedOutput ExpectOutput(const TDesign& design, const TShardRuns& runs, std::int64_t framesEvery, int frameScale);

// The bytes an unprivileged user may still write on the disk that holds the
// folder (negative when unknown).
double FreeBytes(const std::filesystem::path& folder);

}  // namespace orvanta::batch
