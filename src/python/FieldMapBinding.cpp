/*
 * Gives Python the FieldMap class and the functions that run a design's runs on such a field and
 * return numpy arrays. The functions for many runs share one path: check the run numbers, create
 * the result array and take its bare pointer while holding the GIL, then let RunStoppably do the
 * work without it. A stop on the way comes back to Python as an exception. Fields are held by
 * shared pointers, and pickling rebuilds them through the same FromRoles that serves from_roles.
 */
#include "FieldMapBinding.h"

#include "Design.h"
#include "FieldMap.h"
#include "Interrupts.h"
#include "Rounding.h"
#include "Run.h"
#include "Runs.h"
#include "WithoutGil.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <memory>
#include <string>

namespace py = pybind11;

namespace orvanta::python {
namespace {

using batch::TDesign;
using batch::TRunSettings;
using TMask = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;
using TRunNumbers = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using TFieldMapPtr = std::shared_ptr<TFieldMap>;

// The inverse of EdgesName. Pickled fields carry the edges as this text, so both functions must
// keep the same spellings, and a new kind of edges needs a place in both.
TEdges EdgesNamed(const std::string& name) {
    if (name == "torus") return TEdges::Torus;
    if (name == "bounded") return TEdges::Bounded;
    throw py::value_error("edges: '" + name + "' is not 'torus' or 'bounded'");
}

std::string EdgesName(TEdges edges) { return edges == TEdges::Torus ? "torus" : "bounded"; }

// A view, not a copy: it is valid only while the mask's array lives. A mask that was not given
// becomes an empty span.
std::span<const std::uint8_t> Bytes(const std::optional<TMask>& mask) {
    if (!mask) return {};
    return {mask->data(), static_cast<std::size_t>(mask->size())};
}

// Cells of the map row by row from the top, as rows x columns.
template <class Value>
py::array_t<Value> RowsByColumns(const TFieldMap& map, const std::vector<Value>& cells) {
    // The copy takes its length from `cells`, so that must be exactly RowCount x ColCount. The
    // order is the map's own: with 4 columns, row 1 column 2 is cell 1 * 4 + 2 = 6. Python gets a
    // new array, and changing it does not change the map.
    py::array_t<Value> array({map.RowCount, map.ColCount});
    std::copy(cells.begin(), cells.end(), array.mutable_data());
    return array;
}

// The runs' numbers, checked, without the GIL's help from here on.
std::vector<std::int64_t> CheckedRuns(const TDesign& design, const TRunNumbers& runs) {
    // Must come before shape(0), which a zero-dimensional array does not have and which would
    // cover only the first dimension of a table.
    if (runs.ndim() != 1) throw py::value_error("runs: not a flat list of run numbers");
    // Copied so that the work without the GIL does not read an array that Python code on another
    // thread may be changing.
    std::vector<std::int64_t> numbers(runs.data(), runs.data() + runs.shape(0));
    CheckRuns(design, numbers);
    return numbers;
}

// Runs a task of the runs without the GIL, stoppable as run_many's runs are.
template <class Task>
void RunStoppably(Task task, const std::shared_ptr<TStopFlag>& stop) {
    TSignalWatch watch(stop.get());
    try {
        // Declared inside the try block on purpose: unwinding destroys it before the handler runs,
        // so the GIL is held again when the handler touches Python objects.
        const TWithoutGil released;
        const TCallersRounding rounding;
        task(watch);
    } catch (const EStopped&) {
        // After an interrupt Python's error is already set, and error_already_set carries it on
        // unchanged. Otherwise the stop flag ended the work, and the caller gets the
        // CancelledError that users of concurrent.futures expect.
        if (watch.Interrupted()) throw py::error_already_set();
        PyErr_SetString(py::module_::import("concurrent.futures").attr("CancelledError").ptr(),
                        "the sweep of these runs was given up");
        throw py::error_already_set();
    }
}

// For every parameter point among the runs, how many of its runs end with
// each cell developed: (points, counts[points, rows, columns]), the points
// in increasing order.
py::tuple FinalCounts(const TDesign& design, const TRunNumbers& runs, const TFieldMapPtr& map, unsigned threads,
                      const std::shared_ptr<TStopFlag>& stop) {
    // Comes first, so bad run numbers are refused before design.Run is asked for them and before
    // the result is allocated.
    const std::vector<std::int64_t> numbers = CheckedRuns(design, runs);
    std::vector<std::int64_t> points;
    for (const std::int64_t number : numbers) points.push_back(design.Run(number).Point);
    std::vector<std::int64_t> unique = points;
    // std::unique drops only equal neighbours, so the sort is needed for it to work, and also for
    // the binary search below.
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    std::vector<std::size_t> slots;
    // Gives each run the index of its point's layer in `counts`, in the order of `numbers`. Runs
    // at points 7, 3, 7 give unique points 3, 7 and slots 1, 0, 1. The search always finds its
    // point, since `unique` was made from the same list.
    for (const std::int64_t point : points)
        slots.push_back(static_cast<std::size_t>(std::lower_bound(unique.begin(), unique.end(), point) - unique.begin()));
    py::array_t<std::uint32_t> counts({static_cast<py::ssize_t>(unique.size()), static_cast<py::ssize_t>(map->RowCount),
                                       static_cast<py::ssize_t>(map->ColCount)});
    std::uint32_t* out = counts.mutable_data();
    // A new numpy array is not cleared, and counts have to start from zero.
    std::fill(out, out + counts.size(), 0u);
    // The lambda captures by reference, which is sound because RunStoppably calls it before
    // returning. It uses the plain pointer `out`, not the numpy array, as the GIL is not held
    // while it runs.
    RunStoppably([&](TSignalWatch& watch) { RunFinalCounts(design, numbers, *map, slots, out, threads, watch); },
                 stop);
    return py::make_tuple(py::array_t<std::int64_t>(static_cast<py::ssize_t>(unique.size()), unique.data()), counts);
}

// Each run's last state: 1 where developed, as runs x rows x columns bytes.
py::array_t<std::uint8_t> FinalStates(const TDesign& design, const TRunNumbers& runs, const TFieldMapPtr& map,
                                      unsigned threads, const std::shared_ptr<TStopFlag>& stop) {
    const std::vector<std::int64_t> numbers = CheckedRuns(design, runs);
    py::array_t<std::uint8_t> states({static_cast<py::ssize_t>(numbers.size()), static_cast<py::ssize_t>(map->RowCount),
                                      static_cast<py::ssize_t>(map->ColCount)});
    // Taken while the GIL is still held; the work below uses only this pointer and not the array
    // object.
    std::uint8_t* out = states.mutable_data();
    const std::size_t cells = map->CellCount();
    RunStoppably([&](TSignalWatch& watch) {
        // Here `i` is a position in the list, not a run number. Run i's states start at out + i *
        // cells, so with 100 cells the third run starts at byte 200. Each run thus has its own
        // part of the array, and the layers follow the order of the list whichever run ends first.
        RunEach(numbers.size(), cells, [&](std::size_t i, const std::function<bool()>& keepGoing) {
            RunToEnd(design.Run(numbers[i]), keepGoing, map.get(),
                     [&](const TCellModel& model) { DevelopedCells(model, out + i * cells); });
        }, threads, watch);
    }, stop);
    return states;
}

TFieldMapPtr FromRoles(std::int32_t columns, std::int32_t rows, const std::string& edges, const TMask& roles,
                       const TMask& seeds) {
    // Columns, rows, roles and seeds are taken over as given. The arrays may be flat or rows x
    // columns, because c_style makes both one run of bytes in row order.
    TFieldMap map;
    map.ColCount = columns;
    map.RowCount = rows;
    map.Edges = EdgesNamed(edges);
    map.Roles.resize(static_cast<std::size_t>(roles.size()));
    std::transform(roles.data(), roles.data() + roles.size(), map.Roles.begin(),
                   [](std::uint8_t role) { return static_cast<TCellRole>(role); });
    map.Seeds.assign(seeds.data(), seeds.data() + seeds.size());
    // Last, because it needs the whole map filled in, and before the map is shared, so that a
    // refused one does not reach Python.
    map.Validate();
    return std::make_shared<TFieldMap>(std::move(map));
}

}  // namespace

void BindFieldMap(py::module_& module) {
    // The shared_ptr holder lets the functions below take a TFieldMapPtr, so the C++ side shares
    // ownership of the field with the Python object.
    py::class_<TFieldMap, TFieldMapPtr> fieldMap(
        module, "FieldMap",
        "A real place's field: its columns x rows, each cell's role (0 may develop, 1 excluded, 2 outside) and "
        "seed, and its edges ('torus' or 'bounded'). Cells row by row from the top.");
    fieldMap
        .def_static(
            "from_masks",
            [](std::int32_t columns, std::int32_t rows, const std::string& edges, const std::optional<TMask>& seeds,
               const std::optional<TMask>& outside, const std::optional<TMask>& excluded) {
                // The spans made by Bytes point into the caller's masks, which the arguments keep
                // alive for the length of this call.
                return std::make_shared<TFieldMap>(
                    TFieldMap::FromMasks(columns, rows, EdgesNamed(edges), Bytes(seeds), Bytes(outside), Bytes(excluded)));
            },
            py::arg("columns"), py::arg("rows"), py::arg("edges"), py::arg("seeds") = py::none(),
            py::arg("outside") = py::none(), py::arg("excluded") = py::none(),
            "A field from masks of columns x rows cells, row by row from the top: not 0 where a cell is a seed, "
            "outside, excluded (the model's TFieldMap::FromMasks).")
        .def_static("from_roles", &FromRoles, py::arg("columns"), py::arg("rows"), py::arg("edges"), py::arg("roles"),
                    py::arg("seeds"), "A field from its roles and seeds, as the properties give them.")
        .def_readonly("columns", &TFieldMap::ColCount)
        .def_readonly("rows", &TFieldMap::RowCount)
        .def_property_readonly("edges", [](const TFieldMap& m) { return EdgesName(m.Edges); })
        .def_property_readonly("roles",
                               [](const TFieldMap& m) {
                                   // Roles are an enum in C++, so they are turned into plain
                                   // bytes, the same numbers FromRoles turns back. Each read of
                                   // the property builds a new array, so code that loops over
                                   // cells should keep the result.
                                   std::vector<std::uint8_t> roles(m.Roles.size());
                                   std::transform(m.Roles.begin(), m.Roles.end(), roles.begin(),
                                                  [](TCellRole role) { return static_cast<std::uint8_t>(role); });
                                   return RowsByColumns(m, roles);
                               })
        .def_property_readonly("seeds", [](const TFieldMap& m) { return RowsByColumns(m, m.Seeds); })
        .def_property_readonly("planted_seeds", &TFieldMap::PlantedSeedCount)
        .def_property_readonly("developable", &TFieldMap::DevelopableCount)
        .def("__eq__", [](const TFieldMap& a, const TFieldMap& b) { return a == b; })
        .def(py::pickle(
            [](const py::object& self) {
                // The order of this tuple is the pickle format: the function below reads the same
                // five places by index, so the two must change together. Roles and seeds go
                // through the properties and are stored as rows x columns arrays.
                const auto& m = self.cast<const TFieldMap&>();
                return py::make_tuple(m.ColCount, m.RowCount, EdgesName(m.Edges), self.attr("roles"), self.attr("seeds"));
            },
            [](const py::tuple& state) {
                return FromRoles(state[0].cast<std::int32_t>(), state[1].cast<std::int32_t>(),
                                 state[2].cast<std::string>(), state[3].cast<TMask>(), state[4].cast<TMask>());
            }));

    module.def("run_final_counts", &FinalCounts, py::arg("design"), py::arg("runs"), py::arg("field"),
               py::arg("threads") = 0, py::arg("stop") = nullptr,
               "For every parameter point among the design's runs on the field: (points, counts[points, rows, "
               "columns]), how many of its runs end with each cell developed.");
    module.def("run_final_states", &FinalStates, py::arg("design"), py::arg("runs"), py::arg("field"),
               py::arg("threads") = 0, py::arg("stop") = nullptr,
               "Each of the design's runs' last state on the field: runs x rows x columns, 1 where developed.");
    module.def(
        "run_one",
        [](const TRunSettings& run, const TFieldMapPtr& map) {
            // Declared outside the inner block so that the counts outlive it; the numpy array may
            // be made only once the GIL is held again.
            std::vector<std::int32_t> developed;
            {
                const TWithoutGil released;
                const TCallersRounding rounding;
                // `map` is null when no field is given, and get() then passes a null pointer. No
                // TSignalWatch is set up here, so unlike the functions for many runs this one
                // takes no stop flag.
                developed = batch::RunOne(run, nullptr, map.get());
            }
            // Given no owner for the memory, array_t copies the values, which is needed because
            // `developed` is gone once the function returns.
            return py::array_t<std::int32_t>(static_cast<py::ssize_t>(developed.size()), developed.data());
        },
        py::arg("run"), py::arg("field") = nullptr,
        "orvanta-batch's RunOne: the developed count of every step of one run, on the field if given.");
}

}  // namespace orvanta::python
