#include "Tables.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace orvanta::batch {

const std::string_view RunsHeader =
    "run,repetition,seed,threshold,noise,die_with_age,aging,random_cells,size,step,developed\n";
const std::string_view SummaryHeader =
    "threshold,noise,die_with_age,aging,random_cells,size,step,runs,mean,sd,min,max\n";

void AppendRunRows(std::string& out, const TRunSettings& run, const std::vector<std::int32_t>& developed) {
    // Everything but the step and the count is the same on every row of a run.
    const std::string start = fmt::format("{},{},{},{},{},{},{},{},{},", run.Number, run.Repetition, run.Seed,
                                          run.Threshold, run.Noise, run.DeathAge, run.Aging ? 1 : 0,
                                          run.RandomCells ? 1 : 0, run.Size);
    auto into = std::back_inserter(out);
    for (std::size_t step = 0; step < developed.size(); ++step)
        fmt::format_to(into, "{}{},{}\n", start, step + 1, developed[step]);
}

bool ReadRunRow(std::string_view line, TRunRow& row) {
    // Fields 0 (run), 9 (step) and 10 (developed) of eleven.
    std::string_view fields[11];
    std::size_t count = 0, start = 0;
    while (count < 11) {
        const std::size_t comma = line.find(',', start);
        fields[count++] = line.substr(start, comma == line.npos ? line.npos : comma - start);
        if (comma == line.npos) break;
        start = comma + 1;
    }
    if (count != 11 || line.find(',', start) != line.npos) return false;
    const auto number = [](std::string_view text, auto& value) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return error == std::errc() && end == text.data() + text.size();
    };
    return number(fields[0], row.Run) && number(fields[9], row.Step) && number(fields[10], row.Developed);
}

TPointSummary::TPointSummary(const TRunSettings& anyRunOfThePoint)
    : Run_(anyRunOfThePoint), Steps_(static_cast<std::size_t>(anyRunOfThePoint.Steps)) {}

void TPointSummary::Add(const std::vector<std::int32_t>& developed) {
    for (std::size_t step = 0; step < Steps_.size() && step < developed.size(); ++step) {
        TStep& s = Steps_[step];
        const std::int32_t count = developed[step];
        s.Sum += count;
        s.SumOfSquares += static_cast<TWide>(count) * count;
        s.Min = Runs_ == 0 ? count : std::min(s.Min, count);
        s.Max = Runs_ == 0 ? count : std::max(s.Max, count);
    }
    ++Runs_;
}

void TPointSummary::AppendRows(std::string& out) const {
    if (Runs_ == 0) return;
    const std::string start = fmt::format("{},{},{},{},{},{},", Run_.Threshold, Run_.Noise, Run_.DeathAge,
                                          Run_.Aging ? 1 : 0, Run_.RandomCells ? 1 : 0, Run_.Size);
    auto into = std::back_inserter(out);
    const auto n = static_cast<double>(Runs_);
    for (std::size_t step = 0; step < Steps_.size(); ++step) {
        const TStep& s = Steps_[step];
        const double mean = static_cast<double>(s.Sum) / n;
        std::string sd;
        if (Runs_ > 1) {
            // n * (sum of squares) - sum^2, exactly, then n (n - 1) times the variance.
            const TWide spread = static_cast<TWide>(Runs_) * s.SumOfSquares - static_cast<TWide>(s.Sum) * s.Sum;
            sd = fmt::format("{}", std::sqrt(static_cast<double>(spread) / (n * (n - 1.0))));
        }
        fmt::format_to(into, "{}{},{},{},{},{},{}\n", start, step + 1, Runs_, mean, sd, s.Min, s.Max);
    }
}

void TSummaryBuilder::Add(const TRunSettings& run, const std::vector<std::int32_t>& developed, std::string& ready) {
    if (Point_ && Point_->Point() != run.Point) Finish(ready);
    if (!Point_) Point_.emplace(run);
    Point_->Add(developed);
}

void TSummaryBuilder::Finish(std::string& ready) {
    if (Point_) Point_->AppendRows(ready);
    Point_.reset();
}

}  // namespace orvanta::batch
