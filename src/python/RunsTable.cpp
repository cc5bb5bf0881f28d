/*
 * Turns run numbers and their flat counts into table columns with one row per step. Both entry
 * points first view the numbers as a span and check them against the design, then ask the design
 * for each run's settings again. RunsTable also compares the length of the counts with the total
 * number of steps, because Table writes its columns without bounds checks. The run column's type
 * is picked last, by choosing which Table to instantiate.
 */
#include "RunsTable.h"

#include "Runs.h"

#include <limits>
#include <span>

namespace py = pybind11;

namespace orvanta::python {

using batch::TRunSettings;

namespace {

std::span<const std::int64_t> NumbersOf(const py::array_t<std::int64_t>& runs) {
    if (runs.ndim() != 1) throw py::value_error("runs: not a flat array of run numbers");
    // The span points into the array's own buffer, so it must not outlive the array passed in.
    return {runs.data(), static_cast<std::size_t>(runs.shape(0))};
}

// A column of the table, written run by run.
template <class Value>
struct TColumn {
    // Allocates all rows at once without filling them; the calls to Repeat, or the writes through
    // Next, must add up to exactly this many values.
    explicit TColumn(std::size_t rows) : Array(static_cast<py::ssize_t>(rows)), Next(Array.mutable_data()) {}
    void Repeat(Value value, std::int64_t steps) {
        for (std::int64_t step = 0; step < steps; ++step) *Next++ = value;
    }
    // Declared before Next because members are initialised in this order and Next takes its
    // address from the array.
    py::array_t<Value> Array;
    Value* Next;
};

template <class RunNumber>
py::dict Table(const batch::TDesign& design, std::span<const std::int64_t> numbers, std::size_t rows,
               const py::array_t<std::int32_t>& developed) {
    TColumn<RunNumber> run(rows);
    TColumn<std::int32_t> repetition(rows), threshold(rows), noise(rows), dieWithAge(rows), step(rows);
    TColumn<std::uint64_t> seed(rows);
    TColumn<bool> aging(rows), randomCells(rows);
    TColumn<std::int16_t> size(rows);
    // Every column moves on by r.Steps per run, which keeps the rows aligned: runs 4 and 9 with 3
    // and 2 steps give run 4 4 4 9 9 and step 1 2 3 1 2.
    for (const std::int64_t number : numbers) {
        const TRunSettings r = design.Run(number);
        run.Repeat(static_cast<RunNumber>(r.Number), r.Steps);
        repetition.Repeat(r.Repetition, r.Steps);
        seed.Repeat(r.Seed, r.Steps);
        threshold.Repeat(r.Threshold, r.Steps);
        noise.Repeat(r.Noise, r.Steps);
        dieWithAge.Repeat(r.DeathAge, r.Steps);
        aging.Repeat(r.Aging, r.Steps);
        randomCells.Repeat(r.RandomCells, r.Steps);
        size.Repeat(static_cast<std::int16_t>(r.Size), r.Steps);
        for (std::int64_t s = 1; s <= r.Steps; ++s) *step.Next++ = static_cast<std::int32_t>(s);
    }
    py::dict table;
    table["run"] = run.Array;
    table["repetition"] = repetition.Array;
    table["seed"] = seed.Array;
    table["threshold"] = threshold.Array;
    table["noise"] = noise.Array;
    table["die_with_age"] = dieWithAge.Array;
    table["aging"] = aging.Array;
    table["random_cells"] = randomCells.Array;
    table["size"] = size.Array;
    table["step"] = step.Array;
    // The caller's array goes into the table as it is, not a copy, so a later change to it shows
    // in the table.
    table["developed"] = developed;
    return table;
}

}  // namespace

py::dict RunsTable(const batch::TDesign& design, const py::array_t<std::int64_t>& runs,
                   const py::array_t<std::int32_t>& developed) {
    const std::span<const std::int64_t> numbers = NumbersOf(runs);
    CheckRuns(design, numbers);
    std::size_t rows = 0;
    // A number given twice counts twice, here as in Table, so its counts must be there twice as
    // well.
    for (const std::int64_t number : numbers) rows += static_cast<std::size_t>(design.Run(number).Steps);
    if (developed.ndim() != 1 || static_cast<std::size_t>(developed.shape(0)) != rows)
        throw py::value_error("developed: not one count for every step of the runs");
    // The type follows the size of the whole design and not the numbers asked for, so tables of
    // different parts of one design have the same run type.
    if (design.RunCount() <= std::numeric_limits<std::int32_t>::max())
        return Table<std::int32_t>(design, numbers, rows, developed);
    return Table<std::int64_t>(design, numbers, rows, developed);
}

py::array_t<std::int64_t> RunLengths(const batch::TDesign& design, const py::array_t<std::int64_t>& runs) {
    const std::span<const std::int64_t> numbers = NumbersOf(runs);
    CheckRuns(design, numbers);
    py::array_t<std::int64_t> lengths(static_cast<py::ssize_t>(numbers.size()));
    std::int64_t* out = lengths.mutable_data();
    // One length per entry in the given order, repeats included, so that the running sum of the
    // lengths gives where each run's counts begin.
    for (const std::int64_t number : numbers) *out++ = design.Run(number).Steps;
    return lengths;
}

}  // namespace orvanta::python
