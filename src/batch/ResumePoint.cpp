#include "ResumePoint.h"

#include <fstream>
#include <vector>

namespace orvanta::batch {

TResumePoint FindResumePoint(const TDesign& design, const TShardRuns& runs, const std::set<std::int64_t>& failed,
                             const std::filesystem::path& rowsFile) {
    TResumePoint resume;
    std::ifstream in(rowsFile, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line + "\n" != RunsHeader) return resume;
    std::uintmax_t offset = line.size() + 1;
    resume.KeepBytes = offset;
    std::vector<std::int32_t> developed;
    TRunRow row{};
    bool rowPending = std::getline(in, line) && !in.eof();  // a last line without its newline is cut off
    while (resume.Done < runs.Total) {
        const TRunSettings run = design.Run(runs.Number(resume.Done));
        if (failed.count(run.Number)) {
            ++resume.Done;
            continue;
        }
        developed.clear();
        std::uintmax_t runBytes = 0;
        while (rowPending && ReadRunRow(line, row) && row.Run == run.Number &&
               row.Step == static_cast<std::int64_t>(developed.size()) + 1) {
            developed.push_back(row.Developed);
            runBytes += line.size() + 1;
            rowPending = std::getline(in, line) && !in.eof();
        }
        if (static_cast<std::int64_t>(developed.size()) != run.Steps) break;
        resume.Summary.Add(run, developed, resume.SummaryRows);
        offset += runBytes;
        resume.KeepBytes = offset;
        ++resume.Done;
    }
    return resume;
}

}  // namespace orvanta::batch
