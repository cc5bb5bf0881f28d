// What a sweep (or a merge) on a map writes in run order beside its tables:
// each run's final state into final-states.bin (final-states.bin.partial
// until complete), and each parameter point's probability map once its runs
// are all written: for every cell the share of the point's runs in which it
// is developed at the last step. The counts come from the final states alone,
// so a resumed sweep counts its kept runs again from the file and a merge
// from its shards' files, and both write the maps an undisturbed sweep
// writes, byte for byte.
#pragma once

#include "Design.h"
#include "Files.h"
#include "FinalStates.h"
#include "SweepMap.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace orvanta::batch {

class TMapOutputs {
public:
    // Starts final-states.bin.partial afresh, or goes on with a resumed
    // sweep's kept up to `keepBytes` (whose digest is `kept`). With
    // `probability`, a map for each point whose runs are all added.
    TMapOutputs(const std::filesystem::path& folder, const TDesign& design, std::shared_ptr<const IMapFiles> files,
                bool probability, std::uintmax_t keepBytes = 0, const TDigest& kept = {});
    TMapOutputs(const TMapOutputs&) = delete;
    TMapOutputs& operator=(const TMapOutputs&) = delete;

    // A run kept in the file from before: counted again, not written.
    void Keep(const TRunSettings& run, const TFinalState& state);
    // A run written now: its record (FinalStateRecord's) appended and
    // counted. A record that is not the run's whole is a fault of the
    // output (EOutputError).
    void Add(const TRunSettings& run, std::string_view record);
    // Gives final-states.bin its final name.
    void Complete();

    const TDigest& StatesDigest() const { return States_.Digest(); }
    std::int64_t ProbabilityCount() const { return ProbabilityCount_; }
    const TDigest& ProbabilityDigest() const { return Probability_; }

private:
    void Count(const TRunSettings& run, const TFinalState& state);
    void WriteProbabilityMap(const TRunSettings& lastRun);

    std::filesystem::path Folder_;
    TDesign Design_;
    std::shared_ptr<const IMapFiles> Files_;
    bool ProbabilityMaps_;
    std::size_t Cells_;
    TGrowingFile States_;
    TFinalState Unpacked_;
    // The point counted now: its runs so far, and for every cell how many of
    // them ended with it developed.
    std::int64_t Point_ = -1, PointRuns_ = 0;
    std::vector<std::uint32_t> Counts_;
    std::int64_t ProbabilityCount_ = 0;
    TDigest Probability_;
};

// The probability maps already in a folder, in point order, as a complete
// sweep's manifest recorded them: their count and digest, none when one is
// missing.
std::optional<TDigest> DigestOfProbabilityMaps(const std::filesystem::path& folder, const TDesign& design);

}  // namespace orvanta::batch
