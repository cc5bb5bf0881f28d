// A sweep run to files: its runs on all cores, their rows written in run order
// as they finish, a summary per parameter point, a manifest; interruptible and
// resumable.
#pragma once

#include "Design.h"
#include "Manifest.h"
#include "Run.h"
#include "Shard.h"
#include "SweepMap.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orvanta::batch {

struct TSweepOptions {
    TDesign Design;
    std::filesystem::path Out = "orvanta-out";
    unsigned Threads = 0;  // 0: every core
    bool Quiet = false;
    std::int64_t FramesEvery = 0;  // 0: no pictures
    int FrameScale = 1;            // pixels a side for a cell: 1 or 4
    // A sweep on a real place's map (Design.map describes its field), and
    // its state maps every K steps and at each run's end (0: none).
    std::shared_ptr<const TSweepMap> Map;
    std::int64_t MapsEvery = 0;
    TShard Shard;
    bool Resume = false;     // go on with the sweep in Out
    bool Overwrite = false;  // remove the sweep in Out first
    std::vector<std::string> CommandLine;
};

// What runs one run, handing on each step's count as it comes: StreamRun (on
// a map StreamRunOnMap) unless a test gives its own.
using TRunner = std::function<void(const TRunSettings&, const TFrameSink*, const TStepSink&)>;

// The exit codes of a sweep.
constexpr int SweepComplete = 0;
constexpr int SweepHadFailedRuns = 1;
constexpr int SweepFailed = 1;  // it could not go on: see the manifest's error
constexpr int SweepInterrupted = 130;

// Runs the sweep into options.Out and returns its exit code. Throws EBadInput
// before any file changes (and before any folder is made) for a design,
// shard or folder that cannot be used: a folder in use by another process,
// one that holds a sweep already unless Resume (of the same design) or
// Overwrite, one where the sweep would write over a file that is not its own,
// or a disk without room for what it will write.
//
// In the folder, while it runs: runs.csv.partial (every finished run's rows, in
// run order, each run whole), summary.csv.partial (every finished parameter
// point), manifest.json (status "running"), .orvanta-batch.spare (room kept
// for the last manifest) and .runs-under-way (each run's rows as its steps
// come, until the run's turn to be written). At the end runs.csv and
// summary.csv take their place and the manifest says "complete", with the
// length and CRC-32 of both tables and of the frames. On a map, beside them:
// final-states.bin (.partial until complete; every run's last cells), the
// probability maps (probability/point-NNNNNN.tif, each once its point's runs
// are written; none in one shard of several) and with MapsEvery the state
// maps (maps/run-NNNNNN/step-NNNNNN.tif). Interrupted (Ctrl-C,
// SIGTERM and the like: the runs under way finish first; a second signal ends
// it at once), the files stay as they are and --resume completes them.
//
// It removes or writes over only files of its own, by their names and places
// (see OwnFiles.h): --overwrite removes those the folder's manifest records,
// --resume what a process ended while it wrote left.
int RunSweep(const TSweepOptions& options, const TRunner& runner = {});

// What a sweep of these options on a map takes in memory for each cell of
// the field: a model a thread (TCellModel::BytesPerCell) with the state map,
// frame and final state it is writing, the final states on their way to be
// written, a point's counts and its probability map as it is made. For the
// check, before a map is read, that its field fits in memory.
std::uint64_t MapSweepBytesPerCell(const TSweepOptions& options);

}  // namespace orvanta::batch
