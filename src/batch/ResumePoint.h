// Where an earlier sweep of the same design stopped, and what of it is kept.
#pragma once

#include "Design.h"
#include "Digest.h"
#include "Shard.h"
#include "SweepMap.h"
#include "TableFiles.h"

#include <cstdint>
#include <filesystem>

namespace orvanta::batch {

// The shard's runs before `Done` are written whole in the rows file, which
// is good up to `KeepBytes` (whose digest is `Kept`): a run cut off by a kill
// is dropped, and so is everything from a run that failed (it is run again).
struct TResumePoint {
    std::int64_t Done = 0;
    std::uintmax_t KeepBytes = 0;
    TDigest Kept;
};

// Reads the rows file of the earlier sweep, up to the shard's run `end` (by
// its place in the shard) at most: the first it recorded as failed, say.
TResumePoint FindResumePoint(const TDesign& design, const TShardRuns& runs, std::int64_t end,
                             const std::filesystem::path& rowsFile);

// Rebuilds the summary of the runs kept.
void SummarizeKeptRuns(TTableFiles& tables, const TDesign& design, const TShardRuns& runs, const TResumePoint& resume,
                       const std::filesystem::path& rowsFile);

// The frames of the shard's runs before `end`, read back: the first run with
// a frame missing or not a whole picture of the field, and the frames of
// those before it.
struct TKeptFrames {
    std::int64_t Whole = 0;  // runs whose frames are all there and whole
    std::int64_t Count = 0;
    TDigest Digest;          // of their bytes, in run and step order
};
TKeptFrames CheckKeptFrames(const std::filesystem::path& out, const TDesign& design, const TShardRuns& runs,
                            std::int64_t framesEvery, int frameScale, std::int64_t end);

// The same for the state maps of a sweep on a map (every `mapsEvery` steps
// and at each run's end), each read back as a whole map of the field.
TKeptFrames CheckKeptMaps(const std::filesystem::path& out, const TDesign& design, const TShardRuns& runs,
                          std::int64_t mapsEvery, const IMapFiles& files, std::int64_t end);

// Where final-states.bin of an earlier sweep on a map stops being whole,
// up to the shard's run `end` (by its place in the shard) at most: the runs
// before Done have their records there whole, in order.
TResumePoint FindStatesResumePoint(const TDesign& design, const TShardRuns& runs, std::int64_t end,
                                   const std::filesystem::path& file);

// The steps a sweep writes a run's state map at: every `every` steps and
// its last (none when `every` is 0).
std::vector<std::int64_t> MapSteps(std::int64_t steps, std::int64_t every);

}  // namespace orvanta::batch
