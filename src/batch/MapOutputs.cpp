/*
 * Appends each run's packed final state to one growing file and, when maps are wanted, counts cell
 * by cell how many runs of the current parameter point have that cell's bit set. Keep counts a run
 * already in the file, Add writes a run and counts it, and both end in Count, which writes the
 * point's map at its last repetition. Runs must arrive in run order, because one set of counters
 * serves one point at a time. Complete comes last, when no more runs follow.
 */
#include "MapOutputs.h"

#include "OwnFiles.h"
#include "TableFiles.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

namespace orvanta::batch {
namespace {

// A file that cannot be opened reads as empty, so a missing map differs from any map with content
// and gets written.
std::string ReadWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The folder a file of the sweep goes in: a full disk stops the sweep.
void MakeFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw EOutputError("cannot make " + folder.string() + ": " + error.message());
}

}  // namespace

TMapOutputs::TMapOutputs(const std::filesystem::path& folder, const TDesign& design,
                         std::shared_ptr<const IMapFiles> files, bool probability, std::uintmax_t keepBytes,
                         const TDigest& kept)
    : Folder_(folder),
      Design_(design),
      Files_(std::move(files)),
      ProbabilityMaps_(probability),
      Cells_(static_cast<std::size_t>(design.map->columns) * static_cast<std::size_t>(design.map->rows)),
      States_(Partial(FinalStatesFile(folder)), keepBytes, kept) {
    // With nothing kept the header must come first; kept bytes begin with it already, and a second
    // one would shift the records after it.
    if (keepBytes == 0) States_.Append(FinalStatesHeader(design.map->columns, design.map->rows));
    if (ProbabilityMaps_) Counts_.resize(Cells_);
}

void TMapOutputs::Keep(const TRunSettings& run, const TFinalState& state) { Count(run, state); }

void TMapOutputs::Add(const TRunSettings& run, std::string_view record) {
    // Unpacked before the append, so that a broken record throws before it reaches the file or the
    // counters.
    if (!UnpackFinalState(record, run.Number, Cells_, Unpacked_))
        throw EOutputError(fmt::format("the final state of run {} is not whole", run.Number));
    States_.Append(record);
    Count(run, Unpacked_);
}

void TMapOutputs::Count(const TRunSettings& run, const TFinalState& state) {
    if (!ProbabilityMaps_) return;
    // A point's runs come one after the other; a point with a run missing
    // (failed) gets no map.
    if (run.Point != Point_) {
        Point_ = run.Point;
        PointRuns_ = 0;
        std::fill(Counts_.begin(), Counts_.end(), 0u);
    }
    // Each pass clears the lowest set bit: byte 2 holding 0b10100 raises cells 18 and 20, then
    // ends.
    for (std::size_t byte = 0; byte < state.Bits.size(); ++byte)
        for (unsigned bits = state.Bits[byte]; bits != 0; bits &= bits - 1)
            ++Counts_[byte * 8 + static_cast<std::size_t>(__builtin_ctz(bits))];
    if (++PointRuns_ == Design_.repetitions && run.Repetition == Design_.repetitions - 1) WriteProbabilityMap(run);
}

void TMapOutputs::WriteProbabilityMap(const TRunSettings& lastRun) {
    const IMapFiles::TTags tags{{"POINT", std::to_string(lastRun.Point)},
                                {"THRESHOLD", std::to_string(lastRun.Threshold)},
                                {"NOISE", std::to_string(lastRun.Noise)},
                                {"DIE_WITH_AGE", std::to_string(lastRun.DeathAge)},
                                {"AGING", lastRun.Aging ? "1" : "0"},
                                {"RANDOM_CELLS", lastRun.RandomCells ? "1" : "0"},
                                {"RUNS", std::to_string(PointRuns_)},
                                {"STEP", std::to_string(lastRun.Steps)}};
    const std::string bytes = Files_->ProbabilityMap(Counts_, PointRuns_, tags);
    const std::filesystem::path file = ProbabilityFile(Folder_, lastRun.Point);
    // A map kept from before is left as it is when it is already this one.
    if (ReadWhole(file) != bytes) {
        MakeFolder(file.parent_path());
        WriteFileAtomically(file, bytes);
    }
    // Added even when the file was left alone, so the digest covers kept maps as well as rewritten
    // ones.
    Probability_.Add(bytes);
    ++ProbabilityCount_;
}

void TMapOutputs::Complete() {
    // Closed before the rename, so the final name goes to a file that is no longer being written.
    States_.Close();
    std::filesystem::rename(Partial(FinalStatesFile(Folder_)), FinalStatesFile(Folder_));
}

std::optional<TDigest> DigestOfProbabilityMaps(const std::filesystem::path& folder, const TDesign& design) {
    TDigest all;
    for (std::int64_t point = 0; point < design.PointCount(); ++point) {
        const std::optional<TDigest> digest = DigestOfFile(ProbabilityFile(folder, point));
        if (!digest) return std::nullopt;
        all.Append(*digest);
    }
    return all;
}

}  // namespace orvanta::batch
