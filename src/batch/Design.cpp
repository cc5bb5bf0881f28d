/*
 * Turns the text of a sweep's parameters into a design, checks the design as a whole, and derives
 * the settings of a run from nothing but its number. Text enters through the setters in
 * DesignFields, each of which parses one field without looking at the others. Rules that join
 * fields, such as a size beside a map or a die-with-age that must serve as run length, wait for
 * Validate. Run relies on a design that has passed it, since it divides by the list sizes and the
 * repetitions without checking them.
 */
#include "Design.h"

#include "Errors.h"
#include "FieldMap.h"
#include "ParameterText.h"

#include <algorithm>
#include <limits>

namespace orvanta::batch {

const char* const SeedRule =
    "each run draws from its own PCG32 generator, seeded once with state MixBits(seed) and stream run "
    "(MixBits is SplitMix64's finaliser); the window's reseeding from the clock at setup and tick is left out";
// Has to state the same order in which TDesign::Run takes a number apart; a change to one needs
// the other.
const char* const RunOrder =
    "run = ((((threshold * noises + noise) * die_with_ages + die_with_age) * agings + aging) * random_cells "
    "+ random_cells) * repetitions + repetition, each an index into its list (aging and random_cells: off "
    "before on)";

// The base is initialised before the members, so the joined message is built while both strings
// are still whole; only then are they moved.
EFieldError::EFieldError(std::string field, std::string reason)
    : EBadInput(field + ": " + reason), Field_(std::move(field)), Reason_(std::move(reason)) {}

std::string OptionName(std::string_view field) {
    std::string option = "--" + std::string(field);
    std::replace(option.begin(), option.end(), '_', '-');
    return option;
}

namespace {

// Most runs a sweep may have: run numbers and the shards' arithmetic stay
// far from overflowing.
constexpr std::int64_t MostRuns = std::numeric_limits<std::int64_t>::max() / 2;

// A whole number read as the window reads its fields; one it cannot read
// (too large, or no number) is refused with what it may be: "a whole number
// from `low` to `high`", and `more`.
std::int32_t NumberOf(std::string_view text, std::string_view field, std::int32_t low, std::int32_t high,
                      std::string_view more = "") {
    // The bounds here only word the message. A number that can be read but lies outside them is
    // returned as it is, so a caller with a narrower range, like ParseCount, must check it
    // afterwards.
    try {
        return ParameterToInt(text);
    } catch (const EConvertError& error) {
        throw EFieldError(std::string(field), error.Message() + " (a whole number from " + std::to_string(low) + " to " +
                                                  std::to_string(high) + std::string(more) + ")");
    }
}

// A value of a LIST: any 32-bit number (its field checks its own range).
std::int32_t ValueOf(std::string_view text, std::string_view field, bool orNever) {
    return NumberOf(text, field, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                    orNever ? ", or never" : "");
}

// The runs of the design, or none when they are more than MostRuns.
std::optional<std::int64_t> CountRuns(const TDesign& design) {
    // An empty list makes the product 0, which is not the same answer as none. Each size is
    // compared with MostRuns before its cast, so it cannot turn negative.
    std::int64_t runs = design.repetitions;
    for (const std::size_t count : {design.threshold.size(), design.noise.size(), design.die_with_age.size(),
                                    design.aging.size(), design.random_cells.size()})
        if (count > static_cast<std::size_t>(MostRuns) ||
            __builtin_mul_overflow(runs, static_cast<std::int64_t>(count), &runs) || runs > MostRuns)
            return std::nullopt;
    return runs;
}

}  // namespace

// Items keep their order and duplicates stay. With `never` given, "10,20:30:5,never" becomes 10,
// 20, 25, 30 and the value of `never`. A comma at the end leaves one more, empty item, which goes
// to the number reader like any other.
std::vector<std::int32_t> ParseValueList(std::string_view text, std::string_view field,
                                         std::optional<std::int32_t> never) {
    const auto bad = [&](const std::string& reason) { return EFieldError(std::string(field), reason); };
    std::vector<std::int32_t> values;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        const std::size_t colon = item.find(':');
        // The word counts only as a whole item; as a part of a range it is read as a number.
        if (never && item == "never") {
            values.push_back(*never);
        } else if (colon == std::string_view::npos) {
            values.push_back(ValueOf(item, field, never.has_value()));
        } else {
            // Only the first two colons divide the item: whatever follows the second, further
            // colons included, is read as the step.
            const std::size_t second = item.find(':', colon + 1);
            if (second == std::string_view::npos)
                throw bad("'" + std::string(item) + "' is not a range FROM:TO:STEP");
            // Held in 64 bits, because the span of two 32-bit numbers can reach 4294967295 and the
            // loop's last addition may step past the 32-bit range.
            const std::int64_t from = ValueOf(item.substr(0, colon), field, false);
            const std::int64_t to = ValueOf(item.substr(colon + 1, second - colon - 1), field, false);
            const std::int64_t step = ValueOf(item.substr(second + 1), field, false);
            // A step of 0 is refused even where both ends are equal, which also keeps the division
            // below from dividing by zero. With equal ends any other step gives one value: 5:5:-3
            // is just 5.
            if (step == 0 || (to > from && step < 0) || (to < from && step > 0))
                throw bad("the range '" + std::string(item) + "' never gets from " + std::to_string(from) + " to " +
                          std::to_string(to));
            // A range holds one value more than this quotient, hence >=: 0:999999:1 gives exactly
            // 1000000 values and passes, 0:1000000:1 does not. Testing before the loop keeps a
            // huge range from filling memory first.
            if ((to - from) / step >= static_cast<std::int64_t>(LongestList))
                throw bad("the range '" + std::string(item) + "' has more than " + std::to_string(LongestList) +
                          " values");
            // The end is included only if a step lands on it: 10:20:4 gives 10, 14 and 18. Every
            // value lies between the two ends, so the cast back to 32 bits loses nothing.
            for (std::int64_t value = from; step > 0 ? value <= to : value >= to; value += step)
                values.push_back(static_cast<std::int32_t>(value));
        }
        // Tested after each item, so the list holds at most twice LongestList before it is
        // refused.
        if (values.size() > LongestList) throw bad("more than " + std::to_string(LongestList) + " values");
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return values;
}

std::vector<bool> ParseChoice(std::string_view text, std::string_view field) {
    if (text == "on") return {true};
    if (text == "off") return {false};
    // Off comes first because Run uses the position in this list as the index that RunOrder
    // describes.
    if (text == "both") return {false, true};
    throw EFieldError(std::string(field), "'" + std::string(text) + "' is not on, off or both");
}

std::int32_t ParseCount(std::string_view text, std::string_view field, std::int32_t low, std::int32_t high) {
    const std::int32_t value = NumberOf(text, field, low, high);
    if (value < low || value > high)
        throw EFieldError(std::string(field),
                          std::to_string(value) + " is not from " + std::to_string(low) + " to " + std::to_string(high));
    return value;
}

std::uint64_t ParseSeed(std::string_view text, std::string_view field) {
    try {
        return ParameterToUnsigned64(text);
    } catch (const EConvertError& error) {
        throw EFieldError(std::string(field), error.Message() + " (a seed is from 0 to 18446744073709551615)");
    }
}

// A setter replaces the field's earlier value, and leaves it alone if parsing throws, since the
// assignment comes last. The defaults in the help texts are written by hand and must follow those
// of TDesign. The map has no entry here: it is not set from text.
const std::array<TDesignField, 9> DesignFields{{
    {"threshold", "LIST of \"Develop-Threshold % :\" values (default 20)",
     [](TDesign& d, std::string_view text) { d.threshold = ParseValueList(text, "threshold"); }},
    {"noise", "LIST of \"Noise in % :\" values (default 27)",
     [](TDesign& d, std::string_view text) { d.noise = ParseValueList(text, "noise"); }},
    {"die_with_age", "LIST of \"die with age :\" values, or never: aging on, no cell dies of it (default 50)",
     [](TDesign& d, std::string_view text) { d.die_with_age = ParseValueList(text, "die_with_age", NeverDies); }},
    {"aging", "activate aging: on, off or both (default on)",
     [](TDesign& d, std::string_view text) { d.aging = ParseChoice(text, "aging"); }},
    {"random_cells", "random distributed cells: on, off or both (default off)",
     [](TDesign& d, std::string_view text) { d.random_cells = ParseChoice(text, "random_cells"); }},
    {"repetitions", "runs of every parameter point (default 1)",
     [](TDesign& d, std::string_view text) {
         d.repetitions = ParseCount(text, "repetitions", 1, std::numeric_limits<std::int32_t>::max());
     }},
    {"size", "cells a side, 1 to 4096 (default 101)",
     [](TDesign& d, std::string_view text) { d.size = ParseCount(text, "size", 1, LargestSize); }},
    {"steps", "ticks a run, 1 to 1000000000 (default: its die-with-age)",
     [](TDesign& d, std::string_view text) { d.steps = ParseCount(text, "steps", 1, static_cast<std::int32_t>(MostSteps)); }},
    {"seed", "master seed, 0 to 2^64 - 1 (default 1)",
     [](TDesign& d, std::string_view text) { d.seed = ParseSeed(text, "seed"); }},
}};

void TDesign::Validate() const {
    const auto list = [](const auto& values, const char* field) {
        if (values.empty()) throw EFieldError(field, "no values");
        if (values.size() > LongestList) throw EFieldError(field, "more than " + std::to_string(LongestList) + " values");
    };
    list(threshold, "threshold");
    list(noise, "noise");
    list(die_with_age, "die_with_age");
    list(aging, "aging");
    list(random_cells, "random_cells");
    // Negative ages pass here; they are refused further down only when no steps are given.
    if (std::find(die_with_age.begin(), die_with_age.end(), 0) != die_with_age.end())
        throw EFieldError("die_with_age", "Floating point division by zero");
    // TDesign starts with a size of 101, so whoever sets a map must also set size to 0.
    if (map) {
        if (size != 0) throw EFieldError("size", "the map gives the field its size: leave size out");
        if (map->columns < 1 || map->rows < 1 || map->columns > LargestFieldSide || map->rows > LargestFieldSide ||
            static_cast<std::int64_t>(map->columns) * map->rows > MostFieldCells)
            throw EFieldError("map", std::to_string(map->columns) + " x " + std::to_string(map->rows) +
                                         " cells is no field a model can run");
        if (map->study_area < 0 || map->study_area > static_cast<std::int64_t>(map->columns) * map->rows)
            throw EFieldError("map", std::to_string(map->study_area) + " cells of study area is not from 0 to its " +
                                         std::to_string(static_cast<std::int64_t>(map->columns) * map->rows) + " cells");
    } else if (size < 1 || size > LargestSize) {
        throw EFieldError("size", std::to_string(size) + " is not from 1 to " + std::to_string(LargestSize));
    }
    if (repetitions < 1) throw EFieldError("repetitions", std::to_string(repetitions) + " is not 1 or more");
    if (steps && (*steps < 1 || *steps > MostSteps))
        throw EFieldError("steps", std::to_string(*steps) + " is not from 1 to " + std::to_string(MostSteps));
    // Without steps a run lasts as long as its die-with-age, so one bad age in the list is enough
    // to refuse the design. NeverDies, 2147483647, is above MostSteps, so `never` needs steps.
    if (!steps && std::any_of(die_with_age.begin(), die_with_age.end(),
                              [](std::int32_t age) { return age <= 0 || age > MostSteps; }))
        throw EFieldError("steps", "needed: a run stops by itself at its die-with-age, and not every one is from 1 to " +
                                       std::to_string(MostSteps));
    // Comes last, once the lists and repetitions are known to be at least 1. No single field is to
    // blame: three lists of 1000000 values make 10^18 runs, which passes, but 5 repetitions of
    // them exceed MostRuns, about 4.6 × 10^18.
    if (!CountRuns(*this)) throw EBadInput("the sweep has more than " + std::to_string(MostRuns) + " runs");
}

// A sweep too large to count gives 0 here, but Validate has refused it before.
std::int64_t TDesign::RunCount() const { return CountRuns(*this).value_or(0); }

// Reads the number as digits of mixed base, the fastest-varying first. With 3 repetitions, random
// cells off and on, and one value elsewhere, run 4 has repetition 1 (4 % 3), point 1 (4 / 3) and
// random cells on. The number must be from 0 to RunCount() - 1, which is not checked.
TRunSettings TDesign::Run(std::int64_t number) const {
    std::int64_t rest = number;
    // Splits off the lowest digit and leaves the rest for the next call, so the calls below must
    // keep their order, from repetition up to threshold.
    const auto take = [&rest](std::size_t count) {
        const auto index = static_cast<std::size_t>(rest % static_cast<std::int64_t>(count));
        rest /= static_cast<std::int64_t>(count);
        return index;
    };
    TRunSettings run{};
    run.Number = number;
    run.Repetition = static_cast<std::int32_t>(take(static_cast<std::size_t>(repetitions)));
    run.Point = number / repetitions;
    run.RandomCells = random_cells[take(random_cells.size())];
    run.Aging = aging[take(aging.size())];
    run.DeathAge = die_with_age[take(die_with_age.size())];
    run.Noise = noise[take(noise.size())];
    run.Threshold = threshold[take(threshold.size())];
    run.Size = size;
    run.Steps = steps ? *steps : run.DeathAge;
    run.Seed = seed;
    // With a map the size is 0, so its square would say that no cell can be developed.
    run.Cells = map ? map->study_area : static_cast<std::int64_t>(size) * size;
    return run;
}

}  // namespace orvanta::batch
