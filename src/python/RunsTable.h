// runs.csv as NumPy columns, built in one go from the runs' numbers and
// their developed counts.
#pragma once

#include "Design.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

namespace orvanta::python {

// The columns of runs.csv, by name in its order, each in the narrowest type
// that holds it: run int32 while the design's run numbers fit (int64 past
// that), seed uint64, aging and random_cells bool, size int16, the rest
// int32. `runs` are run numbers in the table's order; `developed` is their
// counts, run after run.
pybind11::dict RunsTable(const batch::TDesign& design, const pybind11::array_t<std::int64_t>& runs,
                         const pybind11::array_t<std::int32_t>& developed);

// The number of steps of each run: its part of the flat counts.
pybind11::array_t<std::int64_t> RunLengths(const batch::TDesign& design, const pybind11::array_t<std::int64_t>& runs);

}  // namespace orvanta::python
