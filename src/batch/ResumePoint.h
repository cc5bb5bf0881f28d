// Where an earlier, interrupted sweep of the same design stopped.
#pragma once

#include "Design.h"
#include "Shard.h"
#include "Tables.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

namespace orvanta::batch {

// The shard's runs before `Done` are finished (written whole, or failed), and
// the rows file is good up to `KeepBytes` (a run cut off by a kill is
// dropped). `SummaryRows` and `Summary` are the summary of the points
// finished and of the one under way.
struct TResumePoint {
    std::int64_t Done = 0;
    std::uintmax_t KeepBytes = 0;
    std::string SummaryRows;
    TSummaryBuilder Summary;
};

// Reads the rows file of the interrupted sweep; `failed` are the runs it
// recorded as failed.
TResumePoint FindResumePoint(const TDesign& design, const TShardRuns& runs, const std::set<std::int64_t>& failed,
                             const std::filesystem::path& rowsFile);

}  // namespace orvanta::batch
