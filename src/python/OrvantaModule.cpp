// _orvanta: the model library for Python. The orvanta package (__init__.py)
// builds its functions on these.
#include "Design.h"
#include "Errors.h"
#include "ParameterText.h"
#include "Png.h"
#include "Run.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <thread>

namespace py = pybind11;
using namespace orvanta;
using namespace orvanta::batch;

namespace {

// The model switches its thread to rounding toward zero at its first tick;
// Python's own arithmetic in the calling thread must not notice.
class TCallersRounding {
public:
    TCallersRounding() : Rounding_(std::fegetround()) {}
    ~TCallersRounding() { std::fesetround(Rounding_); }

private:
    int Rounding_;
};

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

// Runs the design's runs by number, on `threads` threads (0: every core),
// without the GIL; the developed counts of each, in the order asked for.
std::vector<py::array_t<std::int32_t>> RunMany(const py::dict& design, const std::vector<std::int64_t>& numbers,
                                               unsigned threads) {
    const TDesign d = DesignOf(design);
    std::vector<std::vector<std::int32_t>> results(numbers.size());
    {
        py::gil_scoped_release released;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const auto workers = static_cast<unsigned>(
            std::clamp<std::size_t>(threads ? threads : cores, 1, std::max<std::size_t>(1, numbers.size())));
        std::atomic<std::size_t> next{0};
        const auto work = [&] {
            for (std::size_t i = next++; i < numbers.size(); i = next++) results[i] = RunOne(d.Run(numbers[i]));
        };
        const TCallersRounding rounding;
        if (workers == 1) {
            work();
        } else {
            std::vector<std::thread> pool;
            for (unsigned t = 0; t < workers; ++t) pool.emplace_back(work);
            for (std::thread& worker : pool) worker.join();
        }
    }
    std::vector<py::array_t<std::int32_t>> arrays;
    arrays.reserve(results.size());
    for (auto& result : results) arrays.push_back(ArrayOf(std::move(result)));
    return arrays;
}

// A model of one run for step-by-step work.
class TPyModel {
public:
    explicit TPyModel(const py::dict& run) : Settings_(SettingsOf(run)) {
        const TCallersRounding rounding;
        Model_ = std::make_unique<TRunModel>(Settings_);
    }

    std::int32_t Tick() {
        const TCallersRounding rounding;
        py::gil_scoped_release released;
        return Model_->Tick();
    }
    std::int32_t Step() const { return Model_->Model().StepCount; }
    std::int32_t Developed() const { return Model_->Model().Developed(); }

    // A cell field as a columns x rows array: a[column, row], as the model
    // indexes its cells.
    template <class Field>
    py::array_t<std::int32_t> CellField(Field field) const {
        const TCellModel& model = Model_->Model();
        py::array_t<std::int32_t> values({model.ColCount, model.RowCount});
        auto out = values.mutable_unchecked<2>();
        for (std::int32_t column = 0; column < model.ColCount; ++column)
            for (std::int32_t row = 0; row < model.RowCount; ++row) out(column, row) = field(model.Cells[column][row]);
        return values;
    }

    // The window's picture: rows x columns x RGB, `scale` pixels a side for a
    // cell, each in the cell's gray.
    py::array_t<std::uint8_t> Picture(int scale) const {
        if (scale < 1) throw py::value_error("scale: not 1 or more");
        const TCellModel& model = Model_->Model();
        const std::vector<std::uint8_t> gray = CellsGrayPicture(model, scale);
        py::array_t<std::uint8_t> picture({model.RowCount * scale, model.ColCount * scale, 3});
        std::uint8_t* rgb = picture.mutable_data();
        for (const std::uint8_t level : gray) {
            *rgb++ = level;
            *rgb++ = level;
            *rgb++ = level;
        }
        return picture;
    }

    const TRunSettings& Settings() const { return Settings_; }

private:
    TRunSettings Settings_;
    std::unique_ptr<TRunModel> Model_;
};

}  // namespace

PYBIND11_MODULE(_orvanta, module) {
    module.doc() = "Orvanta's model library (see the orvanta package)";

    module.def(
        "parameter_to_int",
        [](const std::string& text) {
            try {
                return ParameterToInt(text);
            } catch (const EConvertError& error) {
                throw py::value_error(error.Message());
            }
        },
        "A field's text read by the window's integer rule; ValueError with its message.");

    module.def(
        "run_settings",
        [](const py::dict& design, std::int64_t number) { return DictOf(DesignOf(design).Run(number)); },
        "The run of the design with this number.");
    module.def(
        "validate",
        [](const py::dict& design) {
            try {
                const TDesign d = DesignOf(design);
                d.Validate();
                return d.RunCount();
            } catch (const EBadInput& error) {
                throw py::value_error(error.what());
            }
        },
        "Checks the design; returns its number of runs.");
    module.def("run_many", &RunMany, py::arg("design"), py::arg("runs"), py::arg("threads") = 0,
               "The developed counts of the design's runs by number, on threads (0: every core).");

    py::class_<TPyModel>(module, "Model")
        .def(py::init<const py::dict&>())
        .def("tick", &TPyModel::Tick, "One tick; returns its developed count.")
        .def_property_readonly("step", &TPyModel::Step)
        .def_property_readonly("developed", &TPyModel::Developed)
        .def_property_readonly("state", [](const TPyModel& m) { return m.CellField([](const TCell& c) { return c.State(); }); })
        .def_property_readonly("gray", [](const TPyModel& m) { return m.CellField([](const TCell& c) { return c.Gray; }); })
        .def_property_readonly("age", [](const TPyModel& m) { return m.CellField([](const TCell& c) { return c.Age; }); })
        .def("picture", &TPyModel::Picture, py::arg("scale") = 4)
        .def_property_readonly("run", [](const TPyModel& m) { return DictOf(m.Settings()); });
}
