/*
 * Gives Python a sweep's design and the settings of one run. Text goes through the setter in the
 * field table, which keeps Python's parsing equal to the command line's; checking is a separate
 * step, made by validate and again by the calls that count rows, move the design to a field, try a
 * range or hand out a run. Both classes pickle as flat tuples that are written and read by
 * position, so StateOf and its reader must change together.
 */
#include "DesignBinding.h"


#include "Design.h"
#include "FieldMap.h"
#include "OutputSize.h"
#include "Runs.h"

#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <sstream>

namespace py = pybind11;

namespace orvanta::python {

using batch::TDesign;
using batch::TRunSettings;

namespace {

// A linear search by exact name. The reference points into the table itself, so the caller uses
// the entry's Set without a copy.
const batch::TDesignField& FieldNamed(std::string_view name) {
    const auto field = std::find_if(batch::DesignFields.begin(), batch::DesignFields.end(),
                                    [name](const batch::TDesignField& f) { return f.Name == name; });
    if (field == batch::DesignFields.end()) throw py::value_error(std::string(name) + ": not a field of a design");
    return *field;
}

// A parameter's list of values by its name: threshold, noise or die_with_age.
std::vector<std::int32_t>& ValuesNamed(TDesign& d, std::string_view name) {
    // The reference is into `d`: writing through it changes that design, and it must not outlive
    // it.
    if (name == "threshold") return d.threshold;
    if (name == "noise") return d.noise;
    if (name == "die_with_age") return d.die_with_age;
    throw py::value_error(std::string(name) + ": not threshold, noise or die_with_age");
}

// Whether every value from `low` to `high` (texts, each read by the field's
// rule) can stand in the field's list, the design's other fields as they
// are: a calibration's prior, a sensitivity analysis's bounds. Validate
// refuses a value only at or beyond an end of a range of good ones, or at 0
// (a die-with-age divides by it): 0, when the range holds it, and the two
// ends are checked for all. EFieldError naming the field otherwise; for 0,
// naming the range and the bound to move.
void CheckRange(const TDesign& d, std::string_view field, std::string_view low, std::string_view high) {
    // All trials are made on a copy, so the caller's design keeps its values whether or not a
    // check throws. `values` refers to the copy's own list and so shows what each Set puts there.
    TDesign corners = d;
    std::vector<std::int32_t>& values = ValuesNamed(corners, field);
    FieldNamed(field).Set(corners, low);
    // Copied out at once, because the next Set works on the same list and front() is then read as
    // the high value.
    const std::int32_t from = values.front();
    FieldNamed(field).Set(corners, high);
    const std::int32_t to = values.front();
    // With -2 and 5 the range holds 0, so 0 is tried alone before the ends; with 1 and 5 this
    // block is skipped. Trying it alone lets the message speak of the range instead of a value the
    // caller never wrote.
    if (from <= 0 && 0 <= to) {
        values = {0};
        try {
            corners.Validate();
        } catch (const batch::EFieldError& error) {
            // An error about another field has nothing to do with the range, so it goes on
            // unchanged; only one about this field is reworded.
            if (error.Field() != field) throw;
            throw batch::EFieldError(error.Field(), "(" + std::to_string(from) + ", " + std::to_string(to) +
                                                        ") holds 0 (" + error.Reason() +
                                                        "): the low bound must be at least 1, or the high "
                                                        "bound at most -1");
        }
    }
    // Both ends stand in the list together, so a single Validate judges them, with the other
    // fields as the design has them.
    values = {from, to};
    corners.Validate();
}

// The rows of the design's runs, as orvanta-batch counts them before a sweep.
double ExpectedRows(const TDesign& d) {
    // Comes first so that a design that cannot run throws before RunCount and the estimate are
    // worked out from it.
    d.Validate();
    return batch::ExpectOutput(d, batch::TShardRuns(batch::TShard{}, d.RunCount()), 0, 1).Rows;
}

// A design on a map's field: its size 0 and the field as orvanta-batch's
// design on that map holds it, so that its runs (and their rows' size) are
// the program's.
TDesign OnField(TDesign d, const TFieldMap& field) {
    // Only outside cells leave the study area; excluded ones still count. A field of 10 x 8 cells
    // with 12 outside gives 80 - 12 = 68.
    const auto outside = std::count(field.Roles.begin(), field.Roles.end(), TCellRole::Outside);
    d.size = 0;
    d.map = batch::TMapField{field.ColCount, field.RowCount,
                             static_cast<std::int64_t>(field.CellCount()) - static_cast<std::int64_t>(outside),
                             field.Edges};
    // Runs once size and map are both in place, so what is checked is the design as returned. `d`
    // is a copy, and the Python object it came from stays as it was.
    d.Validate();
    return d;
}

// The order of these items is the pickle's format, which DesignOf reads by index, and __repr__
// prints the same tuple. The map comes last and is None for a design without a field.
py::tuple StateOf(const TDesign& d) {
    py::object map = py::none();
    if (d.map)
        map = py::make_tuple(d.map->columns, d.map->rows, d.map->study_area,
                             d.map->edges == TEdges::Torus ? "torus" : "bounded");
    return py::make_tuple(d.threshold, d.noise, d.die_with_age, d.aging, d.random_cells, d.repetitions, d.size,
                          d.steps, d.seed, map);
}

// Assigns the fields directly, since they arrive as values and not as texts for Set. Nothing is
// validated here: a design pickled before it was complete comes back just as it was.
TDesign DesignOf(const py::tuple& state) {
    TDesign d;
    d.threshold = state[0].cast<std::vector<std::int32_t>>();
    d.noise = state[1].cast<std::vector<std::int32_t>>();
    d.die_with_age = state[2].cast<std::vector<std::int32_t>>();
    d.aging = state[3].cast<std::vector<bool>>();
    d.random_cells = state[4].cast<std::vector<bool>>();
    d.repetitions = state[5].cast<std::int32_t>();
    d.size = state[6].cast<std::int32_t>();
    d.steps = state[7].cast<std::optional<std::int64_t>>();
    d.seed = state[8].cast<std::uint64_t>();
    // A tuple of nine items is read too, as a design without a field, just like one whose tenth
    // item is None.
    if (state.size() > 9 && !state[9].is_none()) {  // a design on a map's field
        const auto map = state[9].cast<py::tuple>();
        d.map = batch::TMapField{map[0].cast<std::int32_t>(), map[1].cast<std::int32_t>(), map[2].cast<std::int64_t>(),
                                 map[3].cast<std::string>() == "torus" ? TEdges::Torus : TEdges::Bounded};
    }
    return d;
}

// Eleven items in the order SettingsOf passes them on.
py::tuple StateOf(const TRunSettings& r) {
    return py::make_tuple(r.Number, r.Point, r.Repetition, r.Threshold, r.Noise, r.DeathAge, r.Aging, r.RandomCells,
                          r.Size, r.Steps, r.Seed);
}

// The braces fill the settings by position. Neighbours often share a type (threshold, noise and
// death age are all 32-bit), so two swapped items would compile and silently change the run.
TRunSettings SettingsOf(const py::tuple& state) {
    return TRunSettings{state[0].cast<std::int64_t>(), state[1].cast<std::int64_t>(), state[2].cast<std::int32_t>(),
                        state[3].cast<std::int32_t>(), state[4].cast<std::int32_t>(), state[5].cast<std::int32_t>(),
                        state[6].cast<bool>(),         state[7].cast<bool>(),         state[8].cast<std::int32_t>(),
                        state[9].cast<std::int64_t>(), state[10].cast<std::uint64_t>()};
}

}  // namespace

// Arguments and results are converted when a method is called, so FieldMap, which on_field takes
// and which is bound elsewhere, has to be registered by then, not before this function.
void BindDesign(py::module_& module) {
    module.def("parse_choice", &batch::ParseChoice, py::arg("text"), py::arg("field"),
               "on, off or both read as orvanta-batch reads them: [True], [False] or [False, True].");

    py::class_<TDesign> design(module, "Design",
                        "A sweep's design, as orvanta-batch's: set its fields from text by the command line's rules "
                        "(set), then validate(); errors are ValueError naming the field.");
    // Reading a list property makes a new Python list, so appending to it leaves the design
    // unchanged. Threshold, noise and die_with_age change through set; aging and random_cells may
    // also be assigned as whole lists.
    design.def(py::init<>())
        .def(
            "set", [](TDesign& d, std::string_view field, std::string_view text) { FieldNamed(field).Set(d, text); },
            py::arg("field"), py::arg("text"), "Sets a field from its text, as orvanta-batch's option of that name.")
        .def("validate", &TDesign::Validate, "ValueError naming the first field that cannot be run.")
        .def_readonly("threshold", &TDesign::threshold)
        .def_readonly("noise", &TDesign::noise)
        .def_readonly("die_with_age", &TDesign::die_with_age)
        .def_readwrite("aging", &TDesign::aging)
        .def_readwrite("random_cells", &TDesign::random_cells)
        .def_readonly("repetitions", &TDesign::repetitions)
        .def_readonly("size", &TDesign::size)
        .def_readonly("steps", &TDesign::steps)
        .def_readonly("seed", &TDesign::seed)
        .def("on_field", &OnField, py::arg("field"),
             "The same design on a map's field (a FieldMap): size 0 and the field's columns, rows, study area and "
             "edges, as orvanta-batch's design on that map.")
        .def_property_readonly("run_count", &TDesign::RunCount)
        .def_property_readonly("expected_rows", &ExpectedRows,
                               "The rows of every run together (a real: it may pass 2**63); ValueError for a design "
                               "that cannot run.")
        .def("check_range", &CheckRange, py::arg("field"), py::arg("low"), py::arg("high"),
             "ValueError naming the field (threshold, noise or die_with_age) unless every value from low to high, "
             "texts read by the field's rule, can run with the design's other fields.")
        .def(
            "run",
            [](const TDesign& d, std::int64_t number) {
                // The number is checked as a list of one, by the same function that checks the
                // runs of a whole batch, and before Run is asked for it.
                CheckRuns(d, std::span(&number, 1));
                return d.Run(number);
            },
            py::arg("number"), "The run with this number (ValueError for a design that cannot run, or no such run).")
        .def(py::self == py::self)
        .def(py::pickle([](const TDesign& d) { return StateOf(d); }, [](const py::tuple& s) { return DesignOf(s); }))
        .def("__repr__", [](const TDesign& d) {
            // Python formats the tuple, so steps that were not set show as None.
            std::ostringstream text;
            text << "Design(" << py::str(StateOf(d)).cast<std::string>() << ")";
            return text.str();
        });

    // Has no constructor for Python: objects come from Design.run or from a pickle, and their
    // fields are read-only.
    py::class_<TRunSettings> settings(module, "RunSettings", "One run of a design.");
    settings.def_readonly("run", &TRunSettings::Number)
        .def_readonly("point", &TRunSettings::Point)
        .def_readonly("repetition", &TRunSettings::Repetition)
        .def_readonly("threshold", &TRunSettings::Threshold)
        .def_readonly("noise", &TRunSettings::Noise)
        .def_readonly("die_with_age", &TRunSettings::DeathAge)
        .def_readonly("aging", &TRunSettings::Aging)
        .def_readonly("random_cells", &TRunSettings::RandomCells)
        .def_readonly("size", &TRunSettings::Size)
        .def_readonly("steps", &TRunSettings::Steps)
        .def_readonly("seed", &TRunSettings::Seed)
        .def(py::pickle([](const TRunSettings& r) { return StateOf(r); },
                        [](const py::tuple& s) { return SettingsOf(s); }));
}

}  // namespace orvanta::python
