/*
 * Works out how much of an earlier sweep's output can be kept, by reading it back rather than
 * relying on its mere presence. Each check walks the shard's runs in order, by their place in the
 * shard, and stops at the first one that is not whole, so what is kept is always an unbroken
 * beginning. A run enters the running digest and counts only after all of it has been read. The
 * resume point found in the rows file then tells how many runs to summarize again.
 */
#include "ResumePoint.h"

#include "FinalStates.h"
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
    // A file that is missing, empty or headed otherwise keeps nothing: Done and KeepBytes stay 0.
    if (!std::getline(in, header) || header + "\n" != RunsHeader) return resume;
    resume.KeepBytes = static_cast<std::uintmax_t>(in.tellg());
    resume.Kept = DigestOf(RunsHeader);
    end = std::min(runs.Total, end);
    while (resume.Done < end) {
        // The run's lines go into a digest of their own, so a run cut off halfway leaves Kept and
        // KeepBytes at the end of the run before it. getline strips the newline, which is why it
        // is added back.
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

// Takes a resume point found in the same rows file: the first Done runs were whole then, so
// failing to read one now is an output error, not an earlier place to stop.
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
    // With no frames asked for there is nothing to check, so this sets no limit on the runs kept.
    if (framesEvery <= 0) {
        kept.Whole = end;
        return kept;
    }
    const auto width = static_cast<std::uint32_t>((design.map ? design.map->columns : design.size) * frameScale);
    const auto height = static_cast<std::uint32_t>((design.map ? design.map->rows : design.size) * frameScale);
    for (; kept.Whole < end; ++kept.Whole) {
        const TRunSettings run = design.Run(runs.Number(kept.Whole));
        TDigest frames;
        std::int64_t count = 0;
        // Steps 50 and 100 are looked for when framesEvery is 50 and the run has 120 steps. A run
        // shorter than framesEvery has no frames and counts as whole.
        for (std::int64_t step = framesEvery; step <= run.Steps; step += framesEvery, ++count) {
            std::ifstream in(FrameFile(out, run.Number, step), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            // The stream test catches a file that could not be opened; a picture of another size
            // or scale fails the second test.
            if (!in || !IsCellsPng(bytes, width, height)) return kept;
            frames.Add(bytes);
        }
        kept.Digest.Append(frames);
        kept.Count += count;
    }
    return kept;
}

}  // namespace orvanta::batch

namespace orvanta::batch {

std::vector<std::int64_t> MapSteps(std::int64_t steps, std::int64_t every) {
    std::vector<std::int64_t> at;
    if (every <= 0) return at;
    for (std::int64_t step = every; step <= steps; step += every) at.push_back(step);
    // The last step is added only when the loop has not reached it: every 50 steps, 120 steps give
    // 50, 100, 120, while 100 steps give 50, 100 without a duplicate.
    if (steps % every != 0) at.push_back(steps);
    return at;
}

TKeptFrames CheckKeptMaps(const std::filesystem::path& out, const TDesign& design, const TShardRuns& runs,
                          std::int64_t mapsEvery, const IMapFiles& files, std::int64_t end) {
    TKeptFrames kept;
    if (mapsEvery <= 0) {
        kept.Whole = end;
        return kept;
    }
    for (; kept.Whole < end; ++kept.Whole) {
        const TRunSettings run = design.Run(runs.Number(kept.Whole));
        TDigest maps;
        std::int64_t count = 0;
        for (const std::int64_t step : MapSteps(run.Steps, mapsEvery)) {
            const std::filesystem::path file = MapFile(out, run.Number, step);
            const std::optional<TDigest> digest = DigestOfFile(file);
            // One bad or missing map drops its whole run: the maps already read for it are in the
            // local digest and count, which never reach kept.
            if (!digest || !files.IsStateMap(file)) return kept;
            maps.Append(*digest);
            ++count;
        }
        kept.Digest.Append(maps);
        kept.Count += count;
    }
    return kept;
}

TResumePoint FindStatesResumePoint(const TDesign& design, const TShardRuns& runs, std::int64_t end,
                                   const std::filesystem::path& file) {
    TResumePoint resume;
    std::ifstream in(file, std::ios::binary);
    // Without a map the cell count of a record is unknown, so nothing is kept, as with a header
    // for a field of another size.
    if (!design.map || !ReadFinalStatesHeader(in, design.map->columns, design.map->rows)) return resume;
    resume.KeepBytes = static_cast<std::uintmax_t>(in.tellg());
    resume.Kept = DigestOf(FinalStatesHeader(design.map->columns, design.map->rows));
    const auto cells = static_cast<std::size_t>(design.map->columns) * static_cast<std::size_t>(design.map->rows);
    end = std::min(runs.Total, end);
    TFinalState state;
    // A record must carry the number of the run expected at this place, so one cut short or out of
    // order ends the part kept.
    while (resume.Done < end && ReadFinalState(in, runs.Number(resume.Done), cells, state)) {
        resume.Kept.Add(state.Record);
        resume.KeepBytes = static_cast<std::uintmax_t>(in.tellg());
        ++resume.Done;
    }
    return resume;
}

}  // namespace orvanta::batch
