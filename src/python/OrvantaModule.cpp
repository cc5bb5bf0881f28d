// _orvanta: the model library for Python. The orvanta package (__init__.py)
// builds its functions on these.
#include "Design.h"
#include "Errors.h"
#include "Interrupts.h"
#include "ParameterText.h"
#include "Png.h"
#include "PyModel.h"
#include "Rounding.h"
#include "Runs.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace py = pybind11;
using namespace orvanta;
using namespace orvanta::batch;
using namespace orvanta::python;

namespace {

TRunSettings SettingsOf(const py::dict& run) {
    TRunSettings settings{};
    settings.Number = run["run"].cast<std::int64_t>();
    settings.Repetition = run["repetition"].cast<std::int32_t>();
    settings.Point = run["point"].cast<std::int64_t>();
    settings.Threshold = run["threshold"].cast<std::int32_t>();
    settings.Noise = run["noise"].cast<std::int32_t>();
    settings.DeathAge = run["die_with_age"].cast<std::int32_t>();
    settings.Aging = run["aging"].cast<bool>();
    settings.RandomCells = run["random_cells"].cast<bool>();
    settings.Size = run["size"].cast<std::int32_t>();
    settings.Steps = run["steps"].cast<std::int64_t>();
    settings.Seed = run["seed"].cast<std::uint64_t>();
    return settings;
}

TDesign DesignOf(const py::dict& design) {
    TDesign d;
    d.threshold = design["threshold"].cast<std::vector<std::int32_t>>();
    d.noise = design["noise"].cast<std::vector<std::int32_t>>();
    d.die_with_age = design["die_with_age"].cast<std::vector<std::int32_t>>();
    d.aging = design["aging"].cast<std::vector<bool>>();
    d.random_cells = design["random_cells"].cast<std::vector<bool>>();
    d.repetitions = design["repetitions"].cast<std::int32_t>();
    d.size = design["size"].cast<std::int32_t>();
    if (!design["steps"].is_none()) d.steps = design["steps"].cast<std::int64_t>();
    d.seed = design["seed"].cast<std::uint64_t>();
    return d;
}

py::dict DictOf(const TRunSettings& settings) {
    py::dict run;
    run["run"] = settings.Number;
    run["repetition"] = settings.Repetition;
    run["point"] = settings.Point;
    run["threshold"] = settings.Threshold;
    run["noise"] = settings.Noise;
    run["die_with_age"] = settings.DeathAge;
    run["aging"] = settings.Aging;
    run["random_cells"] = settings.RandomCells;
    run["size"] = settings.Size;
    run["steps"] = settings.Steps;
    run["seed"] = settings.Seed;
    return run;
}

py::array_t<std::int32_t> ArrayOf(std::vector<std::int32_t>&& values) {
    auto* held = new std::vector<std::int32_t>(std::move(values));
    const py::capsule owner(held, [](void* vector) { delete static_cast<std::vector<std::int32_t>*>(vector); });
    return py::array_t<std::int32_t>(static_cast<py::ssize_t>(held->size()), held->data(), owner);
}

// The developed counts of the design's runs by number, in the order asked
// for; without the GIL, on `threads` threads (0: every core). Ctrl-C stops
// them between steps and raises KeyboardInterrupt here.
std::vector<py::array_t<std::int32_t>> RunManyForPython(const py::dict& design, const std::vector<std::int64_t>& numbers,
                                                        unsigned threads) {
    const TDesign d = DesignOf(design);
    TSignalWatch watch;
    std::vector<std::vector<std::int32_t>> results;
    try {
        const py::gil_scoped_release released;
        const TCallersRounding rounding;
        results = RunMany(d, numbers, threads, watch);
    } catch (const EStopped&) {
        throw py::error_already_set();
    }
    std::vector<py::array_t<std::int32_t>> arrays;
    arrays.reserve(results.size());
    for (auto& result : results) arrays.push_back(ArrayOf(std::move(result)));
    return arrays;
}

// Reads the model under its lock, waiting for the lock without the GIL.
template <class Read>
auto ReadLocked(TPyModel& model, Read read) {
    const py::gil_scoped_release released;
    const auto locked = model.Locked();
    return read(*locked);
}

// A field of every cell as a columns x rows array: a[column, row], as the
// model indexes its cells.
template <class Value, class Field>
py::array_t<Value> CellField(TPyModel& model, Field field) {
    const auto [columns, rows] = ReadLocked(model, [](const TCellModel& m) { return std::pair(m.ColCount, m.RowCount); });
    py::array_t<Value> values({columns, rows});
    Value* out = values.mutable_data();
    ReadLocked(model, [&](const TCellModel& m) {
        for (std::int32_t column = 0; column < columns; ++column)
            for (std::int32_t row = 0; row < rows; ++row) *out++ = field(m.Cells[column][row]);
        return 0;
    });
    return values;
}

// The window's picture: rows x columns x RGB, `scale` pixels a side for a
// cell, each in the cell's gray.
py::array_t<std::uint8_t> Picture(TPyModel& model, int scale) {
    if (scale < 1) throw py::value_error("scale: not 1 or more");
    const std::vector<std::uint8_t> gray =
        ReadLocked(model, [scale](const TCellModel& m) { return CellsGrayPicture(m, scale); });
    const std::int32_t side = model.Settings().Size * scale;
    py::array_t<std::uint8_t> picture({side, side, 3});
    std::uint8_t* rgb = picture.mutable_data();
    for (const std::uint8_t level : gray) {
        *rgb++ = level;
        *rgb++ = level;
        *rgb++ = level;
    }
    return picture;
}

}  // namespace

PYBIND11_MODULE(_orvanta, module) {
    module.doc() = "Orvanta's model library (see the orvanta package)";
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const EOrvantaError& e) {
            PyErr_SetString(PyExc_ValueError, e.Message().c_str());
        } catch (const EBadInput& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });

    module.def("parameter_to_int", &ParameterToInt,
               "A field's text read by the window's integer rule; ValueError with its message.");
    module.def(
        "run_settings", [](const py::dict& design, std::int64_t number) { return DictOf(DesignOf(design).Run(number)); },
        "The run of the design with this number.");
    module.def(
        "validate",
        [](const py::dict& design) {
            const TDesign d = DesignOf(design);
            d.Validate();
            return d.RunCount();
        },
        "Checks the design; returns its number of runs.");
    module.def("run_many", &RunManyForPython, py::arg("design"), py::arg("runs"), py::arg("threads") = 0,
               "The developed counts of the design's runs by number, on threads (0: every core).");

    py::class_<TPyModel>(module, "Model")
        .def(py::init([](const py::dict& run) { return std::make_unique<TPyModel>(SettingsOf(run)); }))
        .def("tick", &TPyModel::Tick, "One tick; returns its developed count.")
        .def_property_readonly("step", [](TPyModel& m) { return ReadLocked(m, [](const TCellModel& c) { return c.StepCount; }); })
        .def_property_readonly("developed", [](TPyModel& m) { return ReadLocked(m, [](const TCellModel& c) { return c.Developed(); }); })
        .def_property_readonly("state", [](TPyModel& m) { return CellField<std::int32_t>(m, [](const TCell& c) { return c.State(); }); })
        .def_property_readonly("gray", [](TPyModel& m) { return CellField<std::int32_t>(m, [](const TCell& c) { return c.Gray; }); })
        .def_property_readonly("age", [](TPyModel& m) { return CellField<std::int32_t>(m, [](const TCell& c) { return c.Age; }); })
        .def_property_readonly("potential", [](TPyModel& m) { return CellField<long double>(m, [](const TCell& c) { return c.Potential; }); })
        .def("picture", &Picture, py::arg("scale") = 4)
        .def_property_readonly("run", [](const TPyModel& m) { return DictOf(m.Settings()); })
        .def(py::pickle(
            // A run is reproducible: its settings and how many ticks it made
            // give the same model, ticked again from its setup.
            [](TPyModel& m) { return py::make_tuple(DictOf(m.Settings()), m.Ticks()); },
            [](const py::tuple& state) {
                auto model = std::make_unique<TPyModel>(SettingsOf(state[0].cast<py::dict>()));
                model->CatchUp(state[1].cast<std::int64_t>());
                return model;
            }));
}
