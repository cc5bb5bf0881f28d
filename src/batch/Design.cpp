#include "Design.h"

#include "Errors.h"
#include "ParameterText.h"

#include <algorithm>
#include <limits>

namespace orvanta::batch {

const char* const SeedRule =
    "each run draws from its own PCG32 generator, seeded once with state MixBits(seed) and stream run "
    "(MixBits is SplitMix64's finaliser); the window's reseeding from the clock at setup and tick is left out";
const char* const RunOrder =
    "run = ((((threshold * noises + noise) * die_with_ages + die_with_age) * agings + aging) * random_cells "
    "+ random_cells) * repetitions + repetition, each an index into its list (aging and random_cells: off "
    "before on)";

namespace {

constexpr std::size_t LongestList = 1'000'000;
constexpr std::int64_t MostSteps = 1'000'000'000;

std::int32_t NumberOf(std::string_view text, std::string_view option) {
    try {
        return ParameterToInt(text);
    } catch (const EConvertError& error) {
        throw EBadInput(std::string(option) + ": " + error.Message());
    }
}

}  // namespace

std::vector<std::int32_t> ParseValueList(std::string_view text, std::string_view option) {
    std::vector<std::int32_t> values;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        const std::size_t colon = item.find(':');
        if (colon == std::string_view::npos) {
            values.push_back(NumberOf(item, option));
        } else {
            const std::size_t second = item.find(':', colon + 1);
            if (second == std::string_view::npos)
                throw EBadInput(std::string(option) + ": '" + std::string(item) + "' is not a range FROM:TO:STEP");
            const std::int64_t from = NumberOf(item.substr(0, colon), option);
            const std::int64_t to = NumberOf(item.substr(colon + 1, second - colon - 1), option);
            const std::int64_t step = NumberOf(item.substr(second + 1), option);
            if (step == 0 || (to > from && step < 0) || (to < from && step > 0))
                throw EBadInput(std::string(option) + ": the range '" + std::string(item) +
                                "' never gets from " + std::to_string(from) + " to " + std::to_string(to));
            if ((to - from) / step >= static_cast<std::int64_t>(LongestList))
                throw EBadInput(std::string(option) + ": the range '" + std::string(item) + "' has more than " +
                                std::to_string(LongestList) + " values");
            for (std::int64_t value = from; step > 0 ? value <= to : value >= to; value += step)
                values.push_back(static_cast<std::int32_t>(value));
        }
        if (values.size() > LongestList)
            throw EBadInput(std::string(option) + ": more than " + std::to_string(LongestList) + " values");
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return values;
}

std::vector<bool> ParseChoice(std::string_view text, std::string_view option) {
    if (text == "on") return {true};
    if (text == "off") return {false};
    if (text == "both") return {false, true};
    throw EBadInput(std::string(option) + ": '" + std::string(text) + "' is not on, off or both");
}

void TDesign::Validate() const {
    if (Thresholds.empty() || Noises.empty() || DeathAges.empty() || Agings.empty() || RandomCells.empty())
        throw EBadInput("every list needs at least one value");
    if (std::find(DeathAges.begin(), DeathAges.end(), 0) != DeathAges.end())
        throw EBadInput("--die-with-age: Floating point division by zero");
    if (Size < 1 || Size > 4096) throw EBadInput("--size: " + std::to_string(Size) + " is not from 1 to 4096");
    if (Repetitions < 1) throw EBadInput("--repetitions: " + std::to_string(Repetitions) + " is not 1 or more");
    if (Steps && (*Steps < 1 || *Steps > MostSteps))
        throw EBadInput("--steps: " + std::to_string(*Steps) + " is not from 1 to " + std::to_string(MostSteps));
    if (!Steps && std::any_of(DeathAges.begin(), DeathAges.end(), [](std::int32_t age) { return age <= 0; }))
        throw EBadInput("--steps is needed: a run stops by itself at its die-with-age, and not every one is positive");
    const double runs = static_cast<double>(Thresholds.size()) * static_cast<double>(Noises.size()) *
                        static_cast<double>(DeathAges.size()) * static_cast<double>(Agings.size()) *
                        static_cast<double>(RandomCells.size()) * static_cast<double>(Repetitions);
    if (runs > static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2))
        throw EBadInput("the sweep has too many runs");
}

std::int64_t TDesign::RunCount() const {
    return static_cast<std::int64_t>(Thresholds.size() * Noises.size() * DeathAges.size() * Agings.size() *
                                     RandomCells.size()) *
           Repetitions;
}

TRunSettings TDesign::Run(std::int64_t number) const {
    std::int64_t rest = number;
    const auto take = [&rest](std::size_t count) {
        const auto index = static_cast<std::size_t>(rest % static_cast<std::int64_t>(count));
        rest /= static_cast<std::int64_t>(count);
        return index;
    };
    TRunSettings run{};
    run.Number = number;
    run.Repetition = static_cast<std::int32_t>(take(static_cast<std::size_t>(Repetitions)));
    run.Point = number / Repetitions;
    run.RandomCells = RandomCells[take(RandomCells.size())];
    run.Aging = Agings[take(Agings.size())];
    run.DeathAge = DeathAges[take(DeathAges.size())];
    run.Noise = Noises[take(Noises.size())];
    run.Threshold = Thresholds[take(Thresholds.size())];
    run.Size = Size;
    run.Steps = Steps ? *Steps : run.DeathAge;
    run.Seed = Seed;
    return run;
}

}  // namespace orvanta::batch
