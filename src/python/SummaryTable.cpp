/*
 * Makes one pass over the rows to add each count to its group's totals, then a second pass over
 * the groups to turn the totals into columns. The group number is the index throughout, so a
 * group's rows may lie anywhere among the others and entry i of each column belongs to group i.
 * Bad input throws before any column is made.
 */
#include "SummaryTable.h"

#include "Tables.h"

#include <cmath>
#include <limits>
#include <vector>

namespace py = pybind11;

namespace orvanta::python {

py::dict StepFigures(const py::array_t<std::int64_t>& group, const py::array_t<std::int32_t>& developed,
                     std::int64_t groups) {
    if (group.ndim() != 1 || developed.ndim() != 1 || group.shape(0) != developed.shape(0))
        throw py::value_error("runs: a group and a developed count for every row");
    if (groups < 0) throw py::value_error("groups: " + std::to_string(groups) + " is not 0 or more");
    const auto rows = static_cast<std::size_t>(group.shape(0));
    const auto size = static_cast<std::size_t>(groups);
    std::vector<batch::TStepTotals::TStep> totals(size);
    std::vector<std::int64_t> runs(size, 0);
    const std::int64_t* g = group.data();
    const std::int32_t* d = developed.data();
    for (std::size_t row = 0; row < rows; ++row) {
        // Checked before the number is used as an index; with 0 groups any row at all fails here.
        if (g[row] < 0 || g[row] >= groups)
            throw py::value_error("group: " + std::to_string(g[row]) + " is not from 0 to " + std::to_string(groups - 1));
        const auto at = static_cast<std::size_t>(g[row]);
        // The group's count goes up first, so Add gets the row's place within its group from 1:
        // the third row of a group passes 3.
        totals[at].Add(d[row], ++runs[at]);
    }
    py::array_t<std::int64_t> count(groups);
    py::array_t<double> mean(groups), sd(groups);
    py::array_t<std::int32_t> min(groups), max(groups);
    for (std::size_t i = 0; i < size; ++i) {
        const batch::TStepFigures figures =
            runs[i] ? batch::FiguresOf(totals[i], runs[i]) : batch::TStepFigures{std::nan(""), std::nullopt};
        count.mutable_data()[i] = runs[i];
        mean.mutable_data()[i] = figures.Mean;
        sd.mutable_data()[i] = figures.Sd.value_or(std::numeric_limits<double>::quiet_NaN());
        min.mutable_data()[i] = totals[i].Min;
        max.mutable_data()[i] = totals[i].Max;
    }
    py::dict table;
    table["runs"] = count;
    table["mean"] = mean;
    table["sd"] = sd;
    table["min"] = min;
    table["max"] = max;
    return table;
}

}  // namespace orvanta::python
