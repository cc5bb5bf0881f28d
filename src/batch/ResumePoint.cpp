#include "ResumePoint.h"

#include "Files.h"
#include "OwnFiles.h"
#include "Png.h"

#include <fstream>
#include <iterator>
#include <string>

namespace orvanta::batch {

TResumePoint FindResumePoint(const TDesign& design, const TShardRuns& runs, std::int64_t end,
                             const std::filesystem::path& rowsFile) {
    TResumePoint resume;
    std::ifstream in(rowsFile, std::ios::binary);
    std::string header;
    if (!std::getline(in, header) || header + "\n" != RunsHeader) return resume;
    resume.KeepBytes = static_cast<std::uintmax_t>(in.tellg());
    resume.Kept = DigestOf(RunsHeader);
    end = std::min(runs.Total, end);
    while (resume.Done < end) {
        TDigest run;
        if (!ReadRunRows(in, design.Run(runs.Number(resume.Done)), [&run](std::string_view line, std::int32_t) {
                run.Add(line);
                run.Add("\n");
            }))
            break;
        resume.Kept.Append(run);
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

TKeptFrames CheckKeptFrames(const std::filesystem::path& out, const TDesign& design, const TShardRuns& runs,
                            std::int64_t framesEvery, int frameScale, std::int64_t end) {
    TKeptFrames kept;
    if (framesEvery <= 0) {
        kept.Whole = end;
        return kept;
    }
    const auto side = static_cast<std::uint32_t>(design.size * frameScale);
    for (; kept.Whole < end; ++kept.Whole) {
        const TRunSettings run = design.Run(runs.Number(kept.Whole));
        TDigest frames;
        std::int64_t count = 0;
        for (std::int64_t step = framesEvery; step <= run.Steps; step += framesEvery, ++count) {
            std::ifstream in(FrameFile(out, run.Number, step), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (!in || !IsCellsPng(bytes, side)) return kept;
            frames.Add(bytes);
        }
        kept.Digest.Append(frames);
        kept.Count += count;
    }
    return kept;
}

}  // namespace orvanta::batch
