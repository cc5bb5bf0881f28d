// The two tables of a sweep in its folder, written as the runs come in run
// order: runs.csv.partial and summary.csv.partial while under way, renamed to
// runs.csv and summary.csv once complete.
#pragma once

#include "Files.h"
#include "Tables.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::batch {

// The tables' names in an output folder, and the name a file has while it is
// written.
std::filesystem::path RunsFile(const std::filesystem::path& folder);
std::filesystem::path SummaryFile(const std::filesystem::path& folder);
std::filesystem::path Partial(const std::filesystem::path& file);

class TTableFiles {
public:
    // Starts both tables afresh.
    explicit TTableFiles(const std::filesystem::path& folder);
    // Goes on from an interrupted sweep: its rows file kept up to
    // `keepRowBytes` (its header and the runs written whole), with the summary
    // of those runs rebuilt.
    TTableFiles(const std::filesystem::path& folder, std::uintmax_t keepRowBytes, std::string_view summaryRows,
                TSummaryBuilder points);

    // Appends a run: its rows as runs.csv holds them, and its counts.
    void AddRun(const TRunSettings& run, std::string_view rows, const std::vector<std::int32_t>& developed);
    // Appends the last point's summary and gives both files their final names.
    void Complete();

private:
    std::filesystem::path Folder_;
    TGrowingFile Rows_, Summary_;
    TSummaryBuilder Points_;
    std::string Ready_;
};

}  // namespace orvanta::batch
