// The two tables of a sweep, as CSV: every run's developed count per step
// (runs.csv), and per parameter point and step what its runs give
// (summary.csv).
#pragma once

#include "Design.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::batch {

extern const std::string_view RunsHeader;
extern const std::string_view SummaryHeader;

// The rows of one run, one per step.
void AppendRunRows(std::string& out, const TRunSettings& run, const std::vector<std::int32_t>& developed);

// A row of runs.csv read back: the run's number and the step's count.
struct TRunRow {
    std::int64_t Run;
    std::int64_t Step;
    std::int32_t Developed;
};
// Reads the numbers of a row; false for a line that is not a whole row.
bool ReadRunRow(std::string_view line, TRunRow& row);

// The runs of one parameter point, step by step: how many, their mean,
// standard deviation (over runs - 1; empty for a single run), smallest and
// largest count. Sums are kept exactly in integers, so the figures do not
// depend on the order the runs came in.
class TPointSummary {
public:
    explicit TPointSummary(const TRunSettings& anyRunOfThePoint);
    void Add(const std::vector<std::int32_t>& developed);
    void AppendRows(std::string& out) const;
    std::int64_t Point() const { return Run_.Point; }

private:
    __extension__ typedef __int128 TWide;
    struct TStep {
        std::int64_t Sum = 0;
        TWide SumOfSquares = 0;
        std::int32_t Min = 0, Max = 0;
    };
    TRunSettings Run_;
    std::int64_t Runs_ = 0;
    std::vector<TStep> Steps_;
};

// The summary of runs that come in run order (the repetitions of a point come
// one after the other): a point's rows are ready when a run of the next point
// comes, or at the end.
class TSummaryBuilder {
public:
    // Adds a run; appends the rows of the point it ends, if any, to `ready`.
    void Add(const TRunSettings& run, const std::vector<std::int32_t>& developed, std::string& ready);
    // Appends the rows of the last point.
    void Finish(std::string& ready);

private:
    std::optional<TPointSummary> Point_;
};

}  // namespace orvanta::batch
