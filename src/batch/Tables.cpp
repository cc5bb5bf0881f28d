/*
 * Turns runs into CSV rows, checks such rows when they are read back, and reduces them to figures
 * per step. TRunRowWriter and ReadRunRows() share RowStart(), so both hold to one spelling of a
 * row. TSummaryBuilder hands counts to the current point's TPointSummary, which adds them up in
 * TStepTotals; FiguresOf() works out mean and deviation when the point is written. BeginRun() must
 * come before a run's counts, and a point's runs must follow one another.
 */
#include "Tables.h"

#include "Files.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace orvanta::batch {

// The column order is repeated in RowStart() and in the field numbers of ReadRunRow(); change them
// together.
const std::string_view RunsHeader =
    "run,repetition,seed,threshold,noise,die_with_age,aging,random_cells,size,step,developed\n";
const std::string_view SummaryHeader =
    "threshold,noise,die_with_age,aging,random_cells,size,step,runs,mean,sd,min,max\n";

void TTextBuffer::Flush() {
    if (Text_.empty()) return;
    Sink_(Text_);
    Text_.clear();
}

namespace {

// Everything of a run's row but the step and the count: the same on every row.
std::string RowStart(const TRunSettings& run) {
    return fmt::format("{},{},{},{},{},{},{},{},{},", run.Number, run.Repetition, run.Seed, run.Threshold, run.Noise,
                       run.DeathAge, run.Aging ? 1 : 0, run.RandomCells ? 1 : 0, run.Size);
}

}  // namespace

TRunRowWriter::TRunRowWriter(const TRunSettings& run, TTextSink sink) : Start_(RowStart(run)), Out_(std::move(sink)) {}

void TRunRowWriter::Add(std::int32_t developed) {
    fmt::format_to(std::back_inserter(Out_.Text()), "{}{},{}\n", Start_, ++Step_, developed);
    Out_.Added();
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
        // The whole field must be used up: "12x", an empty field and a number too large for its
        // type all fail.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return error == std::errc() && end == text.data() + text.size();
    };
    return number(fields[0], row.Run) && number(fields[9], row.Step) && number(fields[10], row.Developed);
}

bool ReadRunRows(std::istream& in, const TRunSettings& run,
                 const std::function<void(std::string_view line, std::int32_t developed)>& row) {
    const std::string start = RowStart(run);
    // No field holds more developed cells than it has cells.
    const std::int64_t cells = run.Cells;
    std::string line, expected;
    TRunRow read{};
    for (std::int64_t step = 1; step <= run.Steps; ++step) {
        // A last line without its newline was cut off; every column must be
        // the one the run's number and step give, written as the sweep writes it.
        if (!std::getline(in, line) || in.eof() || !ReadRunRow(line, read) || read.Run != run.Number ||
            read.Step != step || read.Developed < 0 || read.Developed > cells)
            return false;
        // Comparing the whole text also catches what parsing lets through, such as a step written
        // "007" or another seed in a column that is not parsed.
        expected.assign(start);
        fmt::format_to(std::back_inserter(expected), "{},{}", step, read.Developed);
        if (line != expected) return false;
        row(line, read.Developed);
    }
    return true;
}

TStepTotals::TStepTotals(std::int64_t steps)
    : Steps_(steps), Window_(static_cast<std::size_t>(std::min(steps, WindowSteps))) {}

TStepTotals::~TStepTotals() {
    if (Spill_) std::fclose(Spill_);
}

TStepTotals::TStep& TStepTotals::At(std::int64_t step) {
    // Step 8200, for example, is slot 8 of window 1. The reference returned holds only until a
    // step of another window is asked for.
    const std::int64_t window = step / WindowSteps;
    if (window != Current_) Move(window);
    return Window_[static_cast<std::size_t>(step % WindowSteps)];
}

// Swaps windows: the one held goes to its own place in the file, then the wanted one is read back,
// or zeroed if it was never stored. With 8192 steps or fewer this is not reached and no file is
// made.
void TStepTotals::Move(std::int64_t window) {
    if (!Spill_ && !(Spill_ = std::tmpfile())) throw EOutputError("cannot make a temporary file for the summary");
    const auto bytes = static_cast<long>(sizeof(TStep) * Window_.size());
    const auto seek = [this, bytes](std::int64_t at) {
        if (::fseeko(Spill_, static_cast<off_t>(at * bytes), SEEK_SET) != 0)
            throw EOutputError("cannot seek in the summary's temporary file");
    };
    // Besides finding the place, each seek is what C requires between reading and writing one
    // stream.
    seek(Current_);
    if (std::fwrite(Window_.data(), sizeof(TStep), Window_.size(), Spill_) != Window_.size())
        throw EOutputError("cannot write the summary's temporary file");
    Stored_ = std::max(Stored_, Current_ + 1);
    Current_ = window;
    if (window < Stored_) {
        seek(window);
        if (std::fread(Window_.data(), sizeof(TStep), Window_.size(), Spill_) != Window_.size())
            throw EOutputError("cannot read the summary's temporary file");
    } else {
        std::fill(Window_.begin(), Window_.end(), TStep{});
    }
}

TPointSummary::TPointSummary(const TRunSettings& anyRunOfThePoint)
    : Run_(anyRunOfThePoint), Totals_(anyRunOfThePoint.Steps) {}

// Every step's mean divides by Runs_, so a run that stops early would pull down the steps it never
// reached.
void TPointSummary::BeginRun() {
    ++Runs_;
    Step_ = 0;
}

void TStepTotals::TStep::Add(std::int32_t developed, std::int64_t run) {
    Sum += developed;
    // Widened before multiplying, so that the squares are formed and summed in 128 bits.
    SumOfSquares += static_cast<TWide>(developed) * developed;
    // The first run sets both bounds; otherwise the initial 0 would remain the minimum of counts
    // such as 5 and 3.
    Min = run == 1 ? developed : std::min(Min, developed);
    Max = run == 1 ? developed : std::max(Max, developed);
}

TStepFigures FiguresOf(const TStepTotals::TStep& step, std::int64_t runs) {
    const auto n = static_cast<double>(runs);
    TStepFigures figures{static_cast<double>(step.Sum) / n, std::nullopt};
    if (runs > 1) {
        // n * (sum of squares) - sum^2, exactly, then n (n - 1) times the variance.
        const auto spread = static_cast<TStepTotals::TWide>(runs) * step.SumOfSquares -
                            static_cast<TStepTotals::TWide>(step.Sum) * step.Sum;
        figures.Sd = std::sqrt(static_cast<double>(spread) / (n * (n - 1.0)));
    }
    return figures;
}

void TPointSummary::Add(std::int32_t developed) {
    // Counts past the point's last step are dropped, as the window may have no slot for them.
    if (Step_ >= Totals_.Steps()) return;
    Totals_.At(Step_++).Add(developed, Runs_);
}

void TPointSummary::WriteRows(TTextBuffer& out) {
    if (Runs_ == 0) return;
    const std::string start = fmt::format("{},{},{},{},{},{},", Run_.Threshold, Run_.Noise, Run_.DeathAge,
                                          Run_.Aging ? 1 : 0, Run_.RandomCells ? 1 : 0, Run_.Size);
    for (std::int64_t step = 0; step < Totals_.Steps(); ++step) {
        const TStepTotals::TStep& s = Totals_.At(step);
        const TStepFigures figures = FiguresOf(s, Runs_);
        // A single run has no deviation: its field stays empty, between two commas.
        const std::string sd = figures.Sd ? fmt::format("{}", *figures.Sd) : std::string();
        fmt::format_to(std::back_inserter(out.Text()), "{}{},{},{},{},{},{}\n", start, step + 1, Runs_, figures.Mean,
                       sd, s.Min, s.Max);
        out.Added();
    }
}

void TSummaryBuilder::BeginRun(const TRunSettings& run) {
    // A point that came back after another would start from zero and get a second set of rows.
    if (Point_ && Point_->Point() != run.Point) Finish();
    if (!Point_) Point_ = std::make_unique<TPointSummary>(run);
    Point_->BeginRun();
}

void TSummaryBuilder::Finish() {
    if (Point_) Point_->WriteRows(Out_);
    Out_.Flush();
    // With the point gone, a second Finish() writes no rows again, and Add() needs a new
    // BeginRun() first.
    Point_.reset();
}

}  // namespace orvanta::batch
