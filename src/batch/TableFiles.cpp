/*
 * Splits each run two ways: its rows go through a buffer to one growing file, its counts to a
 * summary builder that feeds the other a point at a time. On resuming, kept runs go first through
 * SummarizeKept(), in run order, then new ones through AddRun(). Complete() comes last.
 */
#include "TableFiles.h"

namespace orvanta::batch {

std::filesystem::path RunsFile(const std::filesystem::path& folder) { return folder / "runs.csv"; }
std::filesystem::path SummaryFile(const std::filesystem::path& folder) { return folder / "summary.csv"; }
std::filesystem::path Partial(const std::filesystem::path& file) {
    std::filesystem::path partial = file;
    partial += ".partial";
    return partial;
}

TTableFiles::TTableFiles(const std::filesystem::path& folder) : TTableFiles(folder, 0, {}) {}

TTableFiles::TTableFiles(const std::filesystem::path& folder, std::uintmax_t keepRowBytes, const TDigest& kept)
    : Folder_(folder),
      Rows_(Partial(RunsFile(folder)), keepRowBytes, kept),
      Summary_(Partial(SummaryFile(folder))),
      RowsOut_([this](std::string_view text) { Rows_.Append(text); }),
      Points_([this](std::string_view text) { Summary_.Append(text); }) {
    // Kept bytes already begin with the header; the summary is rebuilt from nothing, so it needs
    // its own each time.
    if (keepRowBytes == 0) Rows_.Append(RunsHeader);
    Summary_.Append(SummaryHeader);
}

bool TTableFiles::AddRun(const TRunSettings& run, std::istream& rows) {
    Points_.BeginRun(run);
    const bool whole = ReadRunRows(rows, run, [this](std::string_view line, std::int32_t developed) {
        RowsOut_.Text().append(line).push_back('\n');
        RowsOut_.Added();
        Points_.Add(developed);
    });
    // Leaves none of this run's rows in the buffer, so RowsDigest() covers them on return.
    RowsOut_.Flush();
    return whole;
}

bool TTableFiles::SummarizeKept(const TRunSettings& run, std::istream& rows) {
    Points_.BeginRun(run);
    return ReadRunRows(rows, run, [this](std::string_view, std::int32_t developed) { Points_.Add(developed); });
}

void TTableFiles::Complete() {
    // Finish() still appends to the summary, so it must run before the files close.
    Points_.Finish();
    Rows_.Close();
    Summary_.Close();
    std::filesystem::rename(Partial(RunsFile(Folder_)), RunsFile(Folder_));
    std::filesystem::rename(Partial(SummaryFile(Folder_)), SummaryFile(Folder_));
}

}  // namespace orvanta::batch
