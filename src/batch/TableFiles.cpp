#include "TableFiles.h"

#include <utility>

namespace orvanta::batch {

std::filesystem::path RunsFile(const std::filesystem::path& folder) { return folder / "runs.csv"; }
std::filesystem::path SummaryFile(const std::filesystem::path& folder) { return folder / "summary.csv"; }
std::filesystem::path Partial(const std::filesystem::path& file) {
    std::filesystem::path partial = file;
    partial += ".partial";
    return partial;
}

TTableFiles::TTableFiles(const std::filesystem::path& folder) : TTableFiles(folder, 0, {}, {}) {}

TTableFiles::TTableFiles(const std::filesystem::path& folder, std::uintmax_t keepRowBytes,
                         std::string_view summaryRows, TSummaryBuilder points)
    : Folder_(folder),
      Rows_(Partial(RunsFile(folder)), keepRowBytes),
      Summary_(Partial(SummaryFile(folder)), 0),
      Points_(std::move(points)) {
    if (keepRowBytes == 0) Rows_.Append(RunsHeader);
    Summary_.Append(SummaryHeader);
    Summary_.Append(summaryRows);
}

void TTableFiles::AddRun(const TRunSettings& run, std::string_view rows, const std::vector<std::int32_t>& developed) {
    Rows_.Append(rows);
    Ready_.clear();
    Points_.Add(run, developed, Ready_);
    Summary_.Append(Ready_);
}

void TTableFiles::Complete() {
    Ready_.clear();
    Points_.Finish(Ready_);
    Summary_.Append(Ready_);
    Rows_.Close();
    Summary_.Close();
    std::filesystem::rename(Partial(RunsFile(Folder_)), RunsFile(Folder_));
    std::filesystem::rename(Partial(SummaryFile(Folder_)), SummaryFile(Folder_));
}

}  // namespace orvanta::batch
