// A sweep's design: the values of every parameter, the repetitions, size,
// steps and seed; how each is read from text and checked, and the number of
// every run in it. The command line, the Python package and the manifest all
// take their fields from here.
#pragma once

#include "BadInput.h"
#include "Edges.h"

#include <array>
#include <cstdint>
#include <limits>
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
    std::int32_t Size;         // cells a side; 0 on a map's field
    std::int64_t Steps;        // ticks
    std::uint64_t Seed;        // the sweep's master seed
    // The most cells its field can count developed: Size × Size, or the
    // cells of a map's study area.
    std::int64_t Cells = 0;
};

// The field of a real place's map, as a design holds it: runs take the map's
// columns × rows and edges instead of the window's torus. Which cells start
// developed and which lie outside are the map's own, read from its files
// (their records stand beside the design in the manifest).
struct TMapField {
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::int64_t study_area = 0;  // the cells not outside: no run counts more developed
    TEdges edges = TEdges::Bounded;
    bool operator==(const TMapField&) const = default;
};

// The fields carry the names a user reads everywhere: the manifest's keys,
// the Python package's arguments and, with dashes, orvanta-batch's options
// (die_with_age is --die-with-age).
struct TDesign {
    std::vector<std::int32_t> threshold{20};     // "Develop-Threshold % :"
    std::vector<std::int32_t> noise{27};         // "Noise in % :"
    std::vector<std::int32_t> die_with_age{50};  // "die with age :"
    std::vector<bool> aging{true};               // "activate aging"
    std::vector<bool> random_cells{false};       // "random distributed cells"
    std::int32_t repetitions = 1;
    std::int32_t size = 101;           // cells a side; 0 with a map
    std::optional<std::int64_t> steps;  // none: each run's die-with-age
    std::uint64_t seed = 1;            // the master seed
    std::optional<TMapField> map;      // none: the window's torus, size cells a side

    // Throws EFieldError naming the first field that cannot be run: an empty
    // list, a die-with-age of 0 (its first tick divides by it), a count out
    // of its range, a run without steps or with too many, a sweep whose runs
    // cannot be counted, a size beside a map (which gives the field).
    void Validate() const;

    // The number of runs (of a valid design).
    std::int64_t RunCount() const;
    std::int64_t PointCount() const { return RunCount() / repetitions; }
    // Runs are numbered with the parameters in this order, repetition last:
    // threshold, noise, die-with-age, aging, random cells, repetition; the
    // last one named varies fastest.
    TRunSettings Run(std::int64_t number) const;

    bool operator==(const TDesign&) const = default;
};

// A value a field cannot take: which field (as TDesign names it, or another
// input such as "shard") and why. Each front end words it its own way: the
// command line as "--size: <reason>", Python as "size: <reason>" (what()).
class EFieldError : public EBadInput {
public:
    EFieldError(std::string field, std::string reason);
    const std::string& Field() const { return Field_; }
    const std::string& Reason() const { return Reason_; }

private:
    std::string Field_, Reason_;
};

// The command line's name of a field: die_with_age is --die-with-age.
std::string OptionName(std::string_view field);

// The die-with-age `never` (Python's orvanta.NEVER): the largest, which no
// cell's age exceeds, as the step counter cannot. Aging stays on (ages are
// kept, the rows say aging on), and the developed counts are those of aging
// off. A die-with-age is also a run's length when --steps is not given.
constexpr std::int32_t NeverDies = std::numeric_limits<std::int32_t>::max();

// Limits of the counts.
constexpr std::int64_t MostSteps = 1'000'000'000;
constexpr std::int32_t LargestSize = 4096;
constexpr std::size_t LongestList = 1'000'000;

// Reading the fields from text; each number by the window's integer rule
// (decimal, or hexadecimal after $, x or 0x). Each throws EFieldError naming
// `field`.
//
// A list: comma-separated values and FROM:TO:STEP ranges; where `never` is
// given, that word is a value too (die-with-age's NeverDies).
std::vector<std::int32_t> ParseValueList(std::string_view text, std::string_view field,
                                         std::optional<std::int32_t> never = std::nullopt);
// on, off or both (off before on).
std::vector<bool> ParseChoice(std::string_view text, std::string_view field);
// A whole number from `low` to `high` (both within 32 bits).
std::int32_t ParseCount(std::string_view text, std::string_view field, std::int32_t low, std::int32_t high);
// A seed: 0 to 2^64 - 1.
std::uint64_t ParseSeed(std::string_view text, std::string_view field);

// Every field of a design: its name, what it is (with its default), and how
// its text sets it.
struct TDesignField {
    const char* Name;
    const char* Help;
    void (*Set)(TDesign& design, std::string_view text);
};
extern const std::array<TDesignField, 9> DesignFields;

// The seed rule, in words, for the manifest and the documentation.
extern const char* const SeedRule;
extern const char* const RunOrder;

}  // namespace orvanta::batch
