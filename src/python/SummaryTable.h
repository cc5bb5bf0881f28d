// summary.csv's figures as NumPy columns, for a sweep's frame grouped in
// Python: the same sums and arithmetic as orvanta-batch's summary.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

namespace orvanta::python {

// Per group (0 to groups - 1; `group` gives each row's), from the rows'
// developed counts: runs, mean, sd (NaN for a single run), min and max, as
// orvanta-batch's summary.csv has them for a point's step.
pybind11::dict StepFigures(const pybind11::array_t<std::int64_t>& group,
                           const pybind11::array_t<std::int32_t>& developed, std::int64_t groups);

}  // namespace orvanta::python
