// Where an earlier sweep of the same design stopped, and what of it is kept.
#pragma once

#include "Design.h"
#include "Shard.h"
#include "TableFiles.h"

#include <cstdint>
#include <filesystem>

namespace orvanta::batch {

// The shard's runs before `Done` are written whole in the rows file, which
// is good up to `KeepBytes`: a run cut off by a kill is dropped, and so is
// everything from a run that failed (it is run again).
struct TResumePoint {
    std::int64_t Done = 0;
    std::uintmax_t KeepBytes = 0;
};

// Reads the rows file of the earlier sweep; `firstFailed` is the first of the
// shard's runs (by its place in the shard) that it recorded as failed, if any.
TResumePoint FindResumePoint(const TDesign& design, const TShardRuns& runs, std::int64_t firstFailed,
                             const std::filesystem::path& rowsFile);

// Rebuilds the summary of the runs kept.
void SummarizeKeptRuns(TTableFiles& tables, const TDesign& design, const TShardRuns& runs, const TResumePoint& resume,
                       const std::filesystem::path& rowsFile);

}  // namespace orvanta::batch
