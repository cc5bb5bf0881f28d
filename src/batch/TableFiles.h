// The two tables of a sweep in its folder, written as the runs come in run
// order: runs.csv.partial and summary.csv.partial while under way, renamed to
// runs.csv and summary.csv once complete.
#pragma once

#include "Files.h"
#include "Tables.h"

#include <cstdint>
#include <filesystem>
#include <istream>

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
    // `keepRowBytes` (its header and the runs written whole), whose digest is
    // `kept`; the summary of those runs is rebuilt by SummarizeKept().
    TTableFiles(const std::filesystem::path& folder, std::uintmax_t keepRowBytes, const TDigest& kept);

    // Appends a run read from `rows` (its rows as runs.csv holds them) to
    // both tables. False when they are not the run's whole rows; the run is
    // then partly written, and the tables are not to be completed.
    [[nodiscard]] bool AddRun(const TRunSettings& run, std::istream& rows);
    // Adds a run kept in the rows file to the summary alone.
    [[nodiscard]] bool SummarizeKept(const TRunSettings& run, std::istream& rows);
    // Appends the last point's summary and gives both files their final names.
    void Complete();
    // What the two files hold.
    const TDigest& RowsDigest() const { return Rows_.Digest(); }
    const TDigest& SummaryDigest() const { return Summary_.Digest(); }

private:
    std::filesystem::path Folder_;
    TGrowingFile Rows_, Summary_;
    TTextBuffer RowsOut_;
    TSummaryBuilder Points_;
};

}  // namespace orvanta::batch
