// The two tables of a sweep, as CSV: every run's developed count per step
// (runs.csv), and per parameter point and step what its runs give
// (summary.csv). Both are written and read a row at a time: memory does not
// grow with a run's steps.
#pragma once

#include "Design.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::batch {

extern const std::string_view RunsHeader;
extern const std::string_view SummaryHeader;

// Where text goes, a piece at a time.
using TTextSink = std::function<void(std::string_view text)>;

// Text gathered into pieces of about 64 KiB for a sink; Flush() hands on
// what is left.
class TTextBuffer {
public:
    explicit TTextBuffer(TTextSink sink) : Sink_(std::move(sink)) {}
    std::string& Text() { return Text_; }
    // After text was added: hands it on once it is big enough.
    void Added() {
        if (Text_.size() >= Piece) Flush();
    }
    void Flush();

private:
    static constexpr std::size_t Piece = 64 << 10;
    TTextSink Sink_;
    std::string Text_;
};

// The rows of one run, one per step, written as the steps come.
class TRunRowWriter {
public:
    TRunRowWriter(const TRunSettings& run, TTextSink sink);
    void Add(std::int32_t developed);
    void Flush() { Out_.Flush(); }

private:
    std::string Start_;  // everything but the step and the count, the same on every row
    std::int64_t Step_ = 0;
    TTextBuffer Out_;
};

// A row of runs.csv read back: the run's number and the step's count.
struct TRunRow {
    std::int64_t Run;
    std::int64_t Step;
    std::int32_t Developed;
};
// Reads the numbers of a row; false for a line that is not a whole row.
bool ReadRunRow(std::string_view line, TRunRow& row);

// Reads one run's rows from `in`: run.Steps lines, each a whole row of that
// run (ended by its newline, every column as the run gives it) with steps 1,
// 2, ... and a developed count from 0 to the field's cells; calls `row` with
// each line (without its newline) and count. Returns false at the first line
// that is not (the rows before it have been handed on).
bool ReadRunRows(std::istream& in, const TRunSettings& run,
                 const std::function<void(std::string_view line, std::int32_t developed)>& row);

// Per step, the totals of a point's runs: 32 bytes a step, held in memory a
// window at a time and the rest in a temporary file. Steps are reached in
// order, pass after pass.
class TStepTotals {
public:
    __extension__ typedef __int128 TWide;
    struct TStep {
        std::int64_t Sum = 0;
        TWide SumOfSquares = 0;
        std::int32_t Min = 0, Max = 0;
        // The count of the point's `run`-th run (from 1) at this step.
        void Add(std::int32_t developed, std::int64_t run);
    };
    explicit TStepTotals(std::int64_t steps);
    ~TStepTotals();
    TStepTotals(const TStepTotals&) = delete;
    TStepTotals& operator=(const TStepTotals&) = delete;
    TStep& At(std::int64_t step);  // 0-based
    std::int64_t Steps() const { return Steps_; }

private:
    static constexpr std::int64_t WindowSteps = 8192;
    void Move(std::int64_t window);
    std::int64_t Steps_;
    std::vector<TStep> Window_;
    std::int64_t Current_ = 0, Stored_ = 0;  // the window held; windows in the file
    std::FILE* Spill_ = nullptr;
};

// What a step's totals over `runs` runs give: the mean and, for more than one
// run, the standard deviation (over runs - 1). The summary of the Python
// package computes its figures here too.
struct TStepFigures {
    double Mean;
    std::optional<double> Sd;
};
TStepFigures FiguresOf(const TStepTotals::TStep& step, std::int64_t runs);

// The runs of one parameter point, step by step: how many, their mean,
// standard deviation (over runs - 1; empty for a single run), smallest and
// largest count. Sums are kept exactly in integers, so the figures do not
// depend on the order the runs came in.
class TPointSummary {
public:
    explicit TPointSummary(const TRunSettings& anyRunOfThePoint);
    void BeginRun();
    void Add(std::int32_t developed);  // the next step of the run begun
    void WriteRows(TTextBuffer& out);
    std::int64_t Point() const { return Run_.Point; }

private:
    TRunSettings Run_;
    std::int64_t Runs_ = 0, Step_ = 0;
    TStepTotals Totals_;
};

// The summary of runs that come in run order (the repetitions of a point come
// one after the other): a point's rows are written when a run of the next
// point begins, or at the end.
class TSummaryBuilder {
public:
    explicit TSummaryBuilder(TTextSink out) : Out_(std::move(out)) {}
    void BeginRun(const TRunSettings& run);
    void Add(std::int32_t developed) { Point_->Add(developed); }
    // Writes the rows of the last point.
    void Finish();

private:
    TTextBuffer Out_;
    std::unique_ptr<TPointSummary> Point_;
};

}  // namespace orvanta::batch
