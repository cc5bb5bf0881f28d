#include "OutputSize.h"

#include "OutputFolder.h"
#include "Tables.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include <sys/statvfs.h>

namespace orvanta::batch {
namespace {

double Digits(std::uint64_t value) {
    double digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

double Length(std::int32_t value) { return value < 0 ? 1 + Digits(0u - static_cast<std::uint32_t>(value)) : Digits(static_cast<std::uint64_t>(value)); }

// The digits of 1, 2, ..., n written one after the other.
double DigitsUpTo(std::int64_t n) {
    double total = 0;
    for (std::int64_t from = 1, digits = 1; from <= n; from *= 10, ++digits)
        total += static_cast<double>(std::min(n, from * 10 - 1) - from + 1) * static_cast<double>(digits);
    return total;
}

template <class List>
double MeanLength(const List& values) {
    double total = 0;
    for (const auto value : values) total += Length(value);
    return total / static_cast<double>(values.size());
}

std::string InUnits(double bytes) {
    const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    int unit = 0;
    while (bytes >= 1000 && unit < 6) {
        bytes /= 1000;
        ++unit;
    }
    return unit == 0 ? fmt::format("{:.0f} {}", bytes, units[unit]) : fmt::format("{:.3g} {}", bytes, units[unit]);
}

}  // namespace

TExpectedOutput ExpectOutput(const TDesign& design, const TShardRuns& runs, std::int64_t framesEvery, int frameScale,
                             double block) {
    const auto blocks = [block](double bytes) { return std::ceil(bytes / block) * block; };
    TExpectedOutput out;
    out.Runs = runs.Total;
    const std::int64_t runCount = design.RunCount();
    if (runCount == 0 || runs.Total == 0) return out;
    // Every field but the steps' is as often in the runs as in its list: the
    // design is a full grid. The run numbers and counts are taken at their
    // longest.
    const double share = static_cast<double>(runs.Total) / static_cast<double>(design.die_with_age.size());
    // A shard's runs are dealt out round the sweep: they may touch as many
    // points as they are runs.
    const double pointShare = static_cast<double>(std::min(runs.Total, design.PointCount())) /
                              static_cast<double>(design.die_with_age.size());
    double repetitionDigits = 0;
    for (std::int32_t r = 0; r < design.repetitions && r < 1'000'000; ++r) repetitionDigits += Digits(static_cast<std::uint64_t>(r));
    repetitionDigits /= std::min(design.repetitions, 1'000'000);
    const double cells = static_cast<double>(design.size) * design.size;
    const double countDigits = Digits(static_cast<std::uint64_t>(cells));
    const double pointBytes = MeanLength(design.threshold) + MeanLength(design.noise) + 2 + Digits(static_cast<std::uint64_t>(design.size));
    const double rowFixed = 11 + Digits(static_cast<std::uint64_t>(runCount - 1)) + repetitionDigits + Digits(design.seed) +
                            pointBytes + countDigits;
    const double summaryFixed = 12 + pointBytes + Digits(static_cast<std::uint64_t>(design.repetitions)) + 2 * 24 + 2 * countDigits;
    const double side = static_cast<double>(design.size) * frameScale;
    for (const std::int32_t age : design.die_with_age) {
        const std::int64_t steps = design.steps ? *design.steps : age;
        const double s = static_cast<double>(steps);
        out.Rows += share * s;
        out.RunsBytes += share * (s * (rowFixed + Length(age)) + DigitsUpTo(steps));
        out.SummaryBytes += pointShare * (s * (summaryFixed + Length(age)) + DigitsUpTo(steps));
        if (framesEvery > 0) {
            const double frames = share * static_cast<double>(steps / framesEvery);
            out.Frames += frames;
            out.FramesBytes += frames * blocks(side * side + side + 1024) + (steps >= framesEvery ? share * blocks(4096) : 0);  // and a folder a run
        }
    }
    out.RunsBytes = blocks(out.RunsBytes + static_cast<double>(RunsHeader.size()));
    out.SummaryBytes = blocks(out.SummaryBytes + static_cast<double>(SummaryHeader.size()));
    return out;
}

std::string TExpectedOutput::Describe() const {
    std::string text = fmt::format("{} runs, {:.0f} rows; runs.csv up to {}, summary.csv up to {}", Runs, Rows,
                                   InUnits(RunsBytes), InUnits(SummaryBytes));
    if (Frames > 0) text += fmt::format(", {:.0f} frames up to {}", Frames, InUnits(FramesBytes));
    return text;
}

TDiskSpace DiskSpace(const std::filesystem::path& folder) {
    struct statvfs disk {};
    // A file system of no blocks at all (/proc, say) keeps no count of space.
    if (::statvfs(NearestExisting(folder).c_str(), &disk) != 0 || disk.f_blocks == 0) return {};
    return {static_cast<double>(disk.f_bavail) * static_cast<double>(disk.f_frsize),
            static_cast<double>(std::max(disk.f_frsize, disk.f_bsize))};
}

}  // namespace orvanta::batch
