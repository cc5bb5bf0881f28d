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

__extension__ typedef unsigned __int128 TWide;

// The sum of floor((a i + b) / m) over i = 0 .. n - 1, modulo 2^128 (the
// difference of two such sums is exact while it is below that).
TWide FloorSum(TWide n, TWide m, TWide a, TWide b) {
    TWide sum = 0;
    while (true) {
        if (a >= m) {
            sum += n * (n - 1) / 2 * (a / m);
            a %= m;
        }
        if (b >= m) {
            sum += n * (b / m);
            b %= m;
        }
        const TWide top = a * n + b;
        if (top < m) break;
        n = top / m;
        b = top % m;
        std::swap(m, a);
    }
    return sum;
}

// How many of the shard's runs from its `first` on have the die-with-age
// value `age` (an index into the design's list). Run r has it when r modulo
// (values x the runs of each) falls in [age x runs of each, (age + 1) x runs
// of each); the shard's runs are Index + k Count.
std::int64_t RunsWithAge(const TDesign& design, const TShardRuns& runs, std::int64_t first, std::size_t age) {
    if (first >= runs.Total) return 0;
    const TWide each = static_cast<TWide>(design.aging.size()) * design.random_cells.size() *
                       static_cast<TWide>(design.repetitions);
    const TWide period = each * design.die_with_age.size();
    const TWide n = static_cast<TWide>(runs.Total - first);
    const TWide start = static_cast<TWide>(runs.Number(first)) + period;
    const auto atLeast = [&](TWide low) {  // sum of floor((run - low) / period + 1)
        return FloorSum(n, period, static_cast<TWide>(runs.Shard.Count), start - low);
    };
    return static_cast<std::int64_t>(atLeast(each * age) - atLeast(each * (age + 1)));
}

}  // namespace

TExpectedOutput ExpectOutput(const TDesign& design, const TShardRuns& runs, std::int64_t framesEvery, int frameScale,
                             double block, std::int64_t first, const TMapOutputPlan* maps) {
    const auto blocks = [block](double bytes) { return std::ceil(bytes / block) * block; };
    TExpectedOutput out;
    out.Runs = std::max<std::int64_t>(runs.Total - first, 0);
    const std::int64_t runCount = design.RunCount();
    if (runCount == 0 || runs.Total == 0) return out;
    // The runs of each die-with-age value are counted; the other fields vary
    // within them, and the run numbers and counts are taken at their longest.
    const double pointsWithAge = static_cast<double>(design.PointCount() / static_cast<std::int64_t>(design.die_with_age.size()));
    double repetitionDigits = 0;
    for (std::int32_t r = 0; r < design.repetitions && r < 1'000'000; ++r) repetitionDigits += Digits(static_cast<std::uint64_t>(r));
    repetitionDigits /= std::min(design.repetitions, 1'000'000);
    // The field: the torus of size cells a side, or a map's columns x rows
    // (whose study area bounds the counts).
    const double columns = design.map ? design.map->columns : design.size;
    const double fieldRows = design.map ? design.map->rows : design.size;
    const double cells = design.map ? static_cast<double>(design.map->study_area) : columns * fieldRows;
    const double countDigits = Digits(static_cast<std::uint64_t>(cells));
    const double pointBytes = MeanLength(design.threshold) + MeanLength(design.noise) + 2 + Digits(static_cast<std::uint64_t>(design.size));
    const double rowFixed = 11 + Digits(static_cast<std::uint64_t>(runCount - 1)) + repetitionDigits + Digits(design.seed) +
                            pointBytes + countDigits;
    const double summaryFixed = 12 + pointBytes + Digits(static_cast<std::uint64_t>(design.repetitions)) + 2 * 24 + 2 * countDigits;
    const double width = columns * frameScale, height = fieldRows * frameScale;
    const double fieldCells = columns * fieldRows;
    // A run's final state: a bit a cell, compressed (zlib's bound), and its record's own bytes.
    const double stateBytes = std::ceil(fieldCells / 8) * (1 + 1.0 / 4096 + 1.0 / 16384) + 13 + 24;
    // A probability map's tags name its point, in GDAL's metadata (XML).
    constexpr double tagBytes = 1024;
    for (std::size_t index = 0; index < design.die_with_age.size(); ++index) {
        const std::int32_t age = design.die_with_age[index];
        const std::int64_t steps = design.steps ? *design.steps : age;
        const double s = static_cast<double>(steps);
        const auto toWrite = static_cast<double>(RunsWithAge(design, runs, first, index));
        // The summary is written whole: a shard's runs are dealt out round the
        // sweep and may touch as many points as they are runs.
        const double points = std::min(static_cast<double>(RunsWithAge(design, runs, 0, index)), pointsWithAge);
        out.Rows += toWrite * s;
        out.RunsBytes += toWrite * (s * (rowFixed + Length(age)) + DigitsUpTo(steps));
        out.SummaryBytes += points * (s * (summaryFixed + Length(age)) + DigitsUpTo(steps));
        if (framesEvery > 0) {
            const double frames = toWrite * static_cast<double>(steps / framesEvery);
            out.Frames += frames;
            out.FramesBytes += frames * blocks(width * height + height + 1024) + (steps >= framesEvery ? toWrite * blocks(4096) : 0);  // and a folder a run
        }
        if (design.map && maps) {
            out.StatesBytes += toWrite * stateBytes;
            if (maps->MapsEvery > 0) {
                const double perRun = static_cast<double>(steps / maps->MapsEvery + (steps % maps->MapsEvery != 0 ? 1 : 0));
                out.Maps += toWrite * perRun;
                out.MapsBytes += toWrite * (perRun * blocks(maps->StateMapBytes) + blocks(4096));  // and a folder a run
            }
            if (maps->Probability) {
                out.ProbabilityMaps += points;
                out.ProbabilityBytes += points * blocks(maps->ProbabilityMapBytes + tagBytes);
            }
        }
    }
    if (design.map && maps) {
        out.StatesBytes = blocks(out.StatesBytes + (first == 0 ? 40 : 0));
        if (out.ProbabilityMaps > 0) out.ProbabilityBytes += blocks(4096);  // the folder
        if (out.Maps > 0) out.MapsBytes += blocks(4096);
    }
    out.RunsBytes = blocks(out.RunsBytes + (first == 0 ? static_cast<double>(RunsHeader.size()) : 0));
    out.SummaryBytes = blocks(out.SummaryBytes + static_cast<double>(SummaryHeader.size()));
    return out;
}

std::string TExpectedOutput::Describe() const {
    std::string text = fmt::format("{} runs, {:.0f} rows; runs.csv up to {}, summary.csv up to {}", Runs, Rows,
                                   InUnits(RunsBytes), InUnits(SummaryBytes));
    if (Frames > 0) text += fmt::format(", {:.0f} frames up to {}", Frames, InUnits(FramesBytes));
    if (StatesBytes > 0) text += fmt::format(", final-states.bin up to {}", InUnits(StatesBytes));
    if (Maps > 0) text += fmt::format(", {:.0f} maps up to {}", Maps, InUnits(MapsBytes));
    if (ProbabilityMaps > 0)
        text += fmt::format(", {:.0f} probability maps up to {}", ProbabilityMaps, InUnits(ProbabilityBytes));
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
