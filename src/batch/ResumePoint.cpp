#include "ResumePoint.h"

#include <fstream>
#include <string>

namespace orvanta::batch {

TResumePoint FindResumePoint(const TDesign& design, const TShardRuns& runs, std::int64_t firstFailed,
                             const std::filesystem::path& rowsFile) {
    TResumePoint resume;
    std::ifstream in(rowsFile, std::ios::binary);
    std::string header;
    if (!std::getline(in, header) || header + "\n" != RunsHeader) return resume;
    resume.KeepBytes = static_cast<std::uintmax_t>(in.tellg());
    const std::int64_t end = std::min(runs.Total, firstFailed);
    while (resume.Done < end &&
           ReadRunRows(in, design.Run(runs.Number(resume.Done)), [](std::string_view, std::int32_t) {})) {
        resume.KeepBytes = static_cast<std::uintmax_t>(in.tellg());
        ++resume.Done;
    }
    return resume;
}

void SummarizeKeptRuns(TTableFiles& tables, const TDesign& design, const TShardRuns& runs, const TResumePoint& resume,
                       const std::filesystem::path& rowsFile) {
    std::ifstream in(rowsFile, std::ios::binary);
    std::string header;
    std::getline(in, header);
    for (std::int64_t k = 0; k < resume.Done; ++k)
        if (!tables.SummarizeKept(design.Run(runs.Number(k)), in))
            throw EOutputError("cannot read back " + rowsFile.string());
}

}  // namespace orvanta::batch
