// A sweep: the full grid of parameter values, aging, random cells and
// repetitions, and the number of every run in it.
#pragma once

#include "BadInput.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::batch {

// One run of a sweep, as the window would run it.
struct TRunSettings {
    std::int64_t Number;       // 0, 1, ... in the design's order
    std::int64_t Point;        // the parameter point (the run without its repetition)
    std::int32_t Repetition;   // 0, 1, ...
    std::int32_t Threshold;    // "Develop-Threshold % :"
    std::int32_t Noise;        // "Noise in % :"
    std::int32_t DeathAge;     // "die with age :"
    bool Aging;                // "activate aging"
    bool RandomCells;          // "random distributed cells"
    std::int32_t Size;         // cells a side
    std::int64_t Steps;        // ticks
    std::uint64_t Seed;        // the sweep's master seed
};

struct TDesign {
    std::vector<std::int32_t> Thresholds{20};
    std::vector<std::int32_t> Noises{27};
    std::vector<std::int32_t> DeathAges{50};
    std::vector<bool> Agings{true};
    std::vector<bool> RandomCells{false};
    std::int32_t Repetitions = 1;
    std::int32_t Size = 101;
    std::optional<std::int64_t> Steps;  // none: each run's die-with-age
    std::uint64_t Seed = 1;

    // Throws EBadInput for a design that cannot be run: a die-with-age of 0
    // (its first tick divides by it), a run without steps, a size out of range.
    void Validate() const;

    std::int64_t RunCount() const;
    std::int64_t PointCount() const { return RunCount() / Repetitions; }
    // Runs are numbered with the parameters in this order, repetition last:
    // threshold, noise, die-with-age, aging, random cells, repetition; the
    // last one named varies fastest.
    TRunSettings Run(std::int64_t number) const;

    bool operator==(const TDesign&) const = default;
};

// A LIST option: comma-separated values and FROM:TO:STEP ranges, each number by
// the window's integer rule (hexadecimal included). Throws EBadInput naming
// the option.
std::vector<std::int32_t> ParseValueList(std::string_view text, std::string_view option);

// An on|off|both option.
std::vector<bool> ParseChoice(std::string_view text, std::string_view option);

// The seed rule, in words, for the manifest and the documentation.
extern const char* const SeedRule;
extern const char* const RunOrder;

}  // namespace orvanta::batch
