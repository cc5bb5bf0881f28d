// _orvanta: the model library for Python. The orvanta package (__init__.py)
// builds its functions on these.
#include "Design.h"
#include "DesignBinding.h"
#include "Errors.h"
#include "FieldMapBinding.h"
#include "FieldMemory.h"
#include "Interrupts.h"
#include "OrvantaVersion.h"
#include "Pickling.h"
#include "Png.h"
#include "PyModel.h"
#include "Rounding.h"
#include "RunGroup.h"
#include "Runs.h"
#include "RunsTable.h"
#include "SummaryTable.h"
#include "Tables.h"
#include "WithoutGil.h"
#ifdef ORVANTA_PYTHON_MAPS
#include "MapBinding.h"
#endif

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace py = pybind11;
using namespace orvanta;
using namespace orvanta::batch;
using namespace orvanta::python;

namespace {

using TRunNumbers = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// The run numbers of a call, copied: the caller's array could change while
// the GIL is released.
std::vector<std::int64_t> NumbersOf(const TRunNumbers& runs) {
    if (runs.ndim() != 1) throw py::value_error("runs: not a flat list of run numbers");
    return std::vector<std::int64_t>(runs.data(), runs.data() + runs.shape(0));
}

// Runs stopped by their watch: KeyboardInterrupt after Ctrl-C (Python's
// handler has set it), concurrent.futures.CancelledError after the stop flag.
[[noreturn]] void RaiseStopped(const TSignalWatch& watch, const char* given_up) {
    if (watch.Interrupted()) throw py::error_already_set();
    PyErr_SetString(py::module_::import("concurrent.futures").attr("CancelledError").ptr(), given_up);
    throw py::error_already_set();
}

// The developed counts of the design's runs by number, run after run in the
// order asked for, in one array; without the GIL, on `threads` threads (0:
// every core); on the field of a map if given. Ctrl-C stops them between
// steps and raises KeyboardInterrupt here; the stop flag stops them too,
// with concurrent.futures.CancelledError.
py::array_t<std::int32_t> RunManyForPython(const TDesign& design, const TRunNumbers& runs, unsigned threads,
                                           std::shared_ptr<TStopFlag> stop, std::shared_ptr<TFieldMap> field) {
    const std::vector<std::int64_t> numbers = NumbersOf(runs);
    CheckRuns(design, numbers);
    const std::vector<std::size_t> offsets = FlatOffsets(design, numbers);
    py::array_t<std::int32_t> developed(static_cast<py::ssize_t>(offsets.back()));
    std::int32_t* out = developed.mutable_data();
    TSignalWatch watch(stop.get());
    try {
        const TWithoutGil released;
        const TCallersRounding rounding;
        RunMany(design, numbers, offsets, out, threads, watch, field.get());
    } catch (const EStopped&) {
        RaiseStopped(watch, "the sweep of these runs was given up");
    }
    return developed;
}

// The next `steps` steps of a group's runs (those left, if fewer): their
// developed counts, runs x steps made. Without the GIL; stopped as run_many
// is.
py::array_t<std::int32_t> AdvanceForPython(TRunGroup& group, std::int64_t steps, std::shared_ptr<TStopFlag> stop) {
    if (steps < 0) throw py::value_error("steps: " + std::to_string(steps) + " is not a whole number of at least 0");
    TSignalWatch watch(stop.get());
    std::vector<std::int32_t> developed;
    try {
        const TWithoutGil released;
        const TCallersRounding rounding;
        developed = group.Advance(steps, watch);
    } catch (const EStopped&) {
        RaiseStopped(watch, "the runs of this group were given up");
    }
    const auto runs = static_cast<py::ssize_t>(group.Numbers().size());
    py::array_t<std::int32_t> counts({runs, static_cast<py::ssize_t>(developed.size()) / runs});
    std::copy(developed.begin(), developed.end(), counts.mutable_data());
    return counts;
}

// A group set up again and advanced as far as the original: runs are
// reproducible.
std::unique_ptr<TRunGroup> GroupAt(const TDesign& design, const std::vector<std::int64_t>& numbers,
                                   std::shared_ptr<TFieldMap> field, std::int64_t step) {
    auto group = [&] {
        const TWithoutGil released;
        const TCallersRounding rounding;
        return std::make_unique<TRunGroup>(design, numbers, std::move(field));
    }();
    if (step > 0) AdvanceForPython(*group, step, nullptr);
    return group;
}

// Reads the model under its lock, waiting for the lock without the GIL.
template <class Read>
auto ReadLocked(TPyModel& model, Read read) {
    const TWithoutGil released;
    const auto locked = model.Locked();
    return read(*locked);
}

// A field of every cell as a columns x rows array: a[column, row], as the
// model indexes its cells.
template <class Value, class Field>
py::array_t<Value> CellField(TPyModel& model, Field field) {
    const auto [columns, rows] =
        ReadLocked(model, [](const TCellModel& m) { return std::pair(m.ColCount, m.RowCount); });
    py::array_t<Value> values({columns, rows});
    Value* out = values.mutable_data();
    ReadLocked(model, [&](const TCellModel& m) {
        for (std::int32_t column = 0; column < columns; ++column)
            for (std::int32_t row = 0; row < rows; ++row) *out++ = field(m.Cells[column][row]);
        return 0;
    });
    return values;
}

// A read-only property of the model: a field of every cell.
template <class Value, class Field>
auto CellProperty(Field field) {
    return [field](TPyModel& model) { return CellField<Value>(model, field); };
}

// A read-only property of the model: a number of the whole model.
template <class Read>
auto ModelProperty(Read read) {
    return [read](TPyModel& model) { return ReadLocked(model, read); };
}

// The most pixels a side for a cell in a picture.
constexpr int LargestScale = 64;

// The window's picture: rows x columns x RGB, `scale` pixels a side for a
// cell, each in the cell's gray.
py::array_t<std::uint8_t> Picture(TPyModel& model, int scale) {
    if (scale < 1 || scale > LargestScale)
        throw py::value_error("scale: " + std::to_string(scale) + " is not from 1 to " + std::to_string(LargestScale));
    std::int64_t width = 0, height = 0;
    const std::vector<std::uint8_t> gray = ReadLocked(model, [&](const TCellModel& m) {
        width = std::int64_t{m.ColCount} * scale;
        height = std::int64_t{m.RowCount} * scale;
        return CellsGrayPicture(m, scale);
    });
    py::array_t<std::uint8_t> picture({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width), py::ssize_t{3}});
    std::uint8_t* rgb = picture.mutable_data();
    for (const std::uint8_t level : gray) {
        *rgb++ = level;
        *rgb++ = level;
        *rgb++ = level;
    }
    return picture;
}

// A table's columns from its CSV header.
py::list Columns(std::string_view header) {
    py::list columns;
    while (!header.empty() && header.back() == '\n') header.remove_suffix(1);
    for (std::size_t start = 0;;) {
        const std::size_t comma = header.find(',', start);
        columns.append(py::str(std::string(header.substr(start, comma - start))));
        if (comma == std::string_view::npos) return columns;
        start = comma + 1;
    }
}

// A ValueError with the whole message: a user's text may hold a NUL.
void SetValueError(const std::string& message) {
    const py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(message.data(), static_cast<py::ssize_t>(message.size()), "replace"));
    PyErr_SetObject(PyExc_ValueError, text.ptr());
}

}  // namespace

PYBIND11_MODULE(_orvanta, module) {
    module.doc() = "Orvanta's model library (see the orvanta package)";
    module.attr("__version__") = Version;
    TWithoutGil::Start();
    module.def("close_for_exit", &TWithoutGil::CloseForExit,
               "At exit: refuses new calls and waits for those under way (see the package's atexit hook).");
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const EOrvantaError& e) {
            SetValueError(e.Message());
        } catch (const EFieldError& e) {
            SetValueError(e.Field() + ": " + e.Reason());
        } catch (const EBadInput& e) {
            SetValueError(e.what());
        } catch (const batch::EFieldTooLarge& e) {
            PyErr_SetString(PyExc_MemoryError, e.what());
        }
    });

    BindDesign(module);
    module.attr("RUNS_COLUMNS") = Columns(RunsHeader);
    module.attr("SUMMARY_COLUMNS") = Columns(SummaryHeader);
    module.attr("LARGEST_SCALE") = LargestScale;
    module.attr("NEVER") = NeverDies;
    module.def("step_figures", &StepFigures, py::arg("group"), py::arg("developed"), py::arg("groups"),
               "summary.csv's runs, mean, sd, min and max per group of rows, as orvanta-batch computes them.");
    module.def("run_many", &RunManyForPython, py::arg("design"), py::arg("runs"), py::arg("threads") = 0,
               py::arg("stop") = nullptr, py::arg("field") = nullptr,
               "The developed counts of the design's runs by number, run after run in one int32 array, on "
               "threads (0: every core), on the field of a map if given; a StopFlag set meanwhile stops them.");
    module.def(
        "runs_table",
        [](const TDesign& design, const TRunNumbers& runs, const py::array_t<std::int32_t>& developed) {
            return RunsTable(design, runs, developed);
        },
        py::arg("design"), py::arg("runs"), py::arg("developed"),
        "runs.csv's columns for these runs and their counts (as run_many gives them), each in its narrowest type.");
    module.def(
        "run_lengths", [](const TDesign& design, const TRunNumbers& runs) { return RunLengths(design, runs); },
        py::arg("design"), py::arg("runs"), "The steps of each of these runs.");
    py::class_<TStopFlag, std::shared_ptr<TStopFlag>> stopFlag(module, "StopFlag",
                                                               "Stops the runs of run_many calls given it, on any thread, and in "
                                                               "any process of this machine it is pickled to.");
    stopFlag
        .def(py::init<>())
        .def("stop", &TStopFlag::Stop)
        .def_property_readonly("stopped", &TStopFlag::Stopped)
        // A copy in another process of this machine is the same flag (see
        // TStopFlag); elsewhere, a flag of its own.
        .def(py::pickle([](TStopFlag& flag) { return py::make_tuple(flag.SharedName()); },
                        [](const py::tuple& state) {
                            return TStopFlag::Joined(state.size() == 1 ? state[0].cast<std::string>() : "");
                        }));

    py::class_<TRunGroup>(module, "RunGroup",
                          "The runs of one point of a design, by number, stepped together a segment at a time.")
        .def(py::init([](const TDesign& design, const TRunNumbers& runs, std::shared_ptr<TFieldMap> field) {
                 return GroupAt(design, NumbersOf(runs), std::move(field), 0);
             }),
             py::arg("design"), py::arg("runs"), py::arg("field") = nullptr)
        .def("advance", &AdvanceForPython, py::arg("steps"), py::arg("stop") = nullptr,
             "The developed counts of the next steps of every run (runs x steps; fewer steps at the end); a "
             "StopFlag set meanwhile stops them.")
        .def_property_readonly("step", &TRunGroup::Step, "Steps made by every run.")
        .def_property_readonly("steps", &TRunGroup::Steps, "Steps of a whole run.")
        .def_property_readonly("runs", &TRunGroup::Numbers, "The runs' numbers.")
        .def(py::pickle(
            [](const TRunGroup& group) {
                return py::make_tuple(group.Design(), group.Numbers(), group.Step(),
                                      std::const_pointer_cast<TFieldMap>(group.Map()));
            },
            [](const py::tuple& state) {
                return GroupAt(state[0].cast<TDesign>(), state[1].cast<std::vector<std::int64_t>>(),
                               state[3].cast<std::shared_ptr<TFieldMap>>(), state[2].cast<std::int64_t>());
            }));

    BindFieldMap(module);
#ifdef ORVANTA_PYTHON_MAPS
    BindMaps(module);
#else
    module.attr("HAS_MAPS") = false;
#endif

    py::class_<TPyModel> model(module, "Model");
    model.def(py::init([](const TRunSettings& run, std::shared_ptr<TFieldMap> field) {
                 const TWithoutGil released;  // a large grid's setup takes seconds
                 return std::make_unique<TPyModel>(run, std::move(field));
             }),
             py::arg("run"), py::arg("field") = nullptr)
        .def("tick", &TPyModel::Tick, "One tick; returns its developed count.")
        .def_property_readonly("step", ModelProperty([](const TCellModel& m) { return m.StepCount; }))
        .def_property_readonly("developed", ModelProperty([](const TCellModel& m) { return m.Developed(); }))
        .def_property_readonly("state", CellProperty<std::int32_t>([](const TCell& c) { return c.State(); }))
        .def_property_readonly("gray", CellProperty<std::int32_t>([](const TCell& c) { return c.Gray; }))
        .def_property_readonly("age", CellProperty<std::int32_t>([](const TCell& c) { return c.Age; }))
        .def_property_readonly("potential", CellProperty<long double>([](const TCell& c) { return c.Potential; }))
        .def("picture", &Picture, py::arg("scale") = 4)
        .def_property_readonly("run", &TPyModel::Settings)
        .def_property_readonly("field", [](const TPyModel& m) { return std::const_pointer_cast<TFieldMap>(m.Map()); })
        .def(py::pickle(
            // A run is reproducible: its settings, its field and how many
            // ticks it made give the same model, ticked again from its setup.
            [](TPyModel& m) {
                return py::make_tuple(m.Settings(), std::const_pointer_cast<TFieldMap>(m.Map()), m.Ticks());
            },
            [](const py::tuple& state) {
                const auto run = state[0].cast<TRunSettings>();
                auto field = state[1].cast<std::shared_ptr<TFieldMap>>();
                std::unique_ptr<TPyModel> copy;
                {
                    const TWithoutGil released;
                    copy = std::make_unique<TPyModel>(run, std::move(field));
                }
                copy->CatchUp(state[2].cast<std::int64_t>());
                return copy;
            }));

    PickleInEveryProtocol(module);  // after every class
}
