/*
 * Gives Python the map library's work: reading a raster, writing a GeoTIFF, comparing grids and
 * making a run's field from maps. BindMaps ties the Python names to the functions above it. Arrays
 * coming in are gathered into TRaster or TGeoGrid values, since the library's functions take
 * those, and vectors going out become NumPy arrays through Handed. Reading and writing the raster
 * data run without the GIL, so everything that touches a Python object is done before or after
 * that stretch. The library's errors pass through to the exceptions registered in BindMaps, except
 * for a bad class list in FieldOf, which is reworded there.
 */
#include "MapBinding.h"

#include "Agreement.h"
#include "CellModel.h"
#include "CellRoles.h"
#include "CoordinateSystem.h"
#include "FieldMap.h"
#include "MapErrors.h"
#include "ReadRaster.h"
#include "WithoutGil.h"
#include "WriteGeoTiff.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace py = pybind11;

namespace orvanta::python {
namespace {

using namespace orvanta::maps;
using TTransform = std::optional<std::array<double, 6>>;
using TValues = py::array_t<double, py::array::c_style | py::array::forcecast>;
using TMask = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;

// A vector's memory handed to NumPy without a copy, freed with the array.
template <class Value>
py::array_t<Value> Handed(std::vector<Value>&& values, std::int32_t rows, std::int32_t columns) {
    // The vector moves to the heap because its memory must outlive this call. The capsule owns it
    // and is passed as the array's base: NumPy keeps the base alive as long as the array or a view
    // of it, and without a base pybind11 would copy the data. No strides are given, so the values
    // are taken as row-major and must number rows * columns.
    auto* kept = new std::vector<Value>(std::move(values));
    const py::capsule free(kept, [](void* vector) { delete static_cast<std::vector<Value>*>(vector); });
    return py::array_t<Value>({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)}, kept->data(), free);
}

// None stands for no value, so a nodata of NaN still reaches Python as a float and is not mistaken
// for a missing one.
py::object Optional(const std::optional<double>& value) { return value ? py::cast(*value) : py::none(); }

// Reads with the GIL released, then builds the dict with it held. Without `field` the limits on
// cells and bytes per cell keep their defaults, so a raster can be read here that would be refused
// for a run.
py::dict Read(const std::filesystem::path& path, int band, std::optional<double> noData, bool field) {
    TReadOptions options;
    options.Band = band;
    options.NoData = noData;
    options.BandOptionName = "band=";
    options.NoDataOptionName = "nodata=";
    if (field) {  // a run's field is made of it: refused before allocating when it would not fit
        options.MaxCells = static_cast<std::uint64_t>(MostFieldCells);
        options.BytesPerCell = TCellModel::BytesPerCell();
    }
    // Declared outside the block so that it outlives the release of the GIL; the block's end takes
    // the GIL back before the first Python object is made below.
    TRaster raster;
    {
        const TWithoutGil released;
        raster = ReadRaster(path, options);
    }
    const TGeoGrid& grid = raster.Grid;
    py::dict read;
    read["path"] = raster.Path;
    read["band"] = raster.Band;
    read["band_count"] = raster.BandCount;
    read["type"] = std::string(CellTypeName(raster.Type));
    // None tells a raster without a transform from one whose transform happens to equal the
    // default held in the grid.
    read["transform"] = grid.Georeferenced ? py::cast(grid.Transform) : py::none();
    read["crs"] = grid.CoordinateSystem.empty() ? py::none() : py::cast(grid.CoordinateSystem);
    // A 64-bit band's nodata exactly, as a Python int, where no double holds it.
    read["declared_nodata"] = raster.DeclaredNoDataExact.empty() ? Optional(raster.DeclaredNoData)
                                                                 : py::int_(py::str(raster.DeclaredNoDataExact));
    read["given_nodata"] = Optional(raster.GivenNoData);
    read["files"] = raster.Files;
    read["warnings"] = raster.Warnings;
    // The cells leave the raster here and in the next entry, so nothing after this may read them
    // from it. `grid` refers to a part of the raster that is not moved, so its rows and columns
    // still hold.
    read["values"] = Handed(std::move(raster.Values), grid.Rows, grid.Columns);
    read["nodata_cells"] = Handed(std::move(raster.IsNoData), grid.Rows, grid.Columns);
    return read;
}

// The reverse of what Read reports: no transform means not georeferenced, with the grid's default
// transform left in place, and no coordinate system becomes the empty string that Read turns back
// into None.
TGeoGrid GridOf(std::int32_t columns, std::int32_t rows, const TTransform& transform, const std::optional<std::string>& crs) {
    TGeoGrid grid;
    grid.Columns = columns;
    grid.Rows = rows;
    grid.Georeferenced = transform.has_value();
    if (transform) grid.Transform = *transform;
    grid.CoordinateSystem = crs.value_or("");
    return grid;
}

// The nodata of a band of Value: a double, or for a 64-bit whole band a
// whole number of its own type (2**64 - 1 is no double's).
template <class Value>
auto NoDataOf(const py::object& noData) {
    using TNoData = std::conditional_t<sizeof(Value) == 8 && std::is_integral_v<Value>, Value, double>;
    // The cast happens in the band's own terms: for uint64, 2**64 - 1 stays exact, where a double
    // would round it to 2**64; for int16, -9999 is passed on as the double -9999.0. A value that
    // the chosen type cannot take raises from the cast, before any writing starts.
    return noData.is_none() ? std::optional<TNoData>() : std::optional<TNoData>(noData.cast<TNoData>());
}

// Value must already be the array's element type, which Write settles before calling; this step
// sees to the memory layout and the nodata.
template <class Value>
void WriteTyped(const std::filesystem::path& path, const TGeoGrid& grid, const py::array& values,
                const py::object& noData) {
    // A sliced, transposed or Fortran-ordered array is copied into row-major order here, while one
    // already in that order is used as it is. The span below needs one unbroken stretch, row after
    // row.
    const auto typed = py::array_t<Value, py::array::c_style>::ensure(values);
    if (!typed) throw py::value_error("values: not an array of one type");
    const std::span<const Value> cells(typed.data(), static_cast<std::size_t>(typed.size()));
    const auto bandNoData = NoDataOf<Value>(noData);
    // Made after the last use of Python objects and declared after `typed`, so it is destroyed
    // first: the GIL is back by the time `typed` gives up its reference to the array.
    const TWithoutGil released;
    WriteGeoTiff(path, grid, cells, bandNoData);
}

void Write(const std::filesystem::path& path, const py::array& values, const TTransform& transform,
           const std::optional<std::string>& crs, const py::object& noData) {
    if (values.ndim() != 2) throw py::value_error("values: not rows x columns");
    // NumPy's shape is (rows, columns) while GridOf takes columns first: an array of shape (3, 5)
    // makes a grid of 5 columns and 3 rows.
    const TGeoGrid grid = GridOf(static_cast<std::int32_t>(values.shape(1)), static_cast<std::int32_t>(values.shape(0)),
                                 transform, crs);
    // NumPy's equivalence of types: any descriptor of the machine's float64 is float64.
    if (py::isinstance<py::array_t<std::uint8_t>>(values)) return WriteTyped<std::uint8_t>(path, grid, values, noData);
    if (py::isinstance<py::array_t<std::uint16_t>>(values)) return WriteTyped<std::uint16_t>(path, grid, values, noData);
    if (py::isinstance<py::array_t<std::int16_t>>(values)) return WriteTyped<std::int16_t>(path, grid, values, noData);
    if (py::isinstance<py::array_t<std::uint32_t>>(values)) return WriteTyped<std::uint32_t>(path, grid, values, noData);
    if (py::isinstance<py::array_t<std::int32_t>>(values)) return WriteTyped<std::int32_t>(path, grid, values, noData);
    if (py::isinstance<py::array_t<std::uint64_t>>(values)) return WriteTyped<std::uint64_t>(path, grid, values, noData);
    if (py::isinstance<py::array_t<std::int64_t>>(values)) return WriteTyped<std::int64_t>(path, grid, values, noData);
    if (py::isinstance<py::array_t<float>>(values)) return WriteTyped<float>(path, grid, values, noData);
    if (py::isinstance<py::array_t<double>>(values)) return WriteTyped<double>(path, grid, values, noData);
    // Reached by types such as bool, int8, float16 or a byte-swapped float64. They are refused,
    // not converted, so the band's type is the one the caller chose.
    throw py::value_error("values: a GeoTIFF band holds uint8, uint16, int16, uint32, int32, uint64, int64, float32 "
                          "or float64 in this machine's byte order, not " +
                          py::str(static_cast<const py::object&>(values.dtype())).cast<std::string>());
}

// A raster of nothing but its grid, named for messages.
TRaster Named(const std::string& name, const py::tuple& grid) {
    // The tuple is in GridOf's order: columns, rows, transform or None, coordinate system or None.
    // The raster has no cells, so it serves for comparing grids and not for reading values.
    TRaster raster;
    raster.Path = name;
    raster.Grid = GridOf(grid[0].cast<std::int32_t>(), grid[1].cast<std::int32_t>(), grid[2].cast<TTransform>(),
                         grid[3].cast<std::optional<std::string>>());
    return raster;
}

// A raster of a map's cells (rows x columns), as CellRoles reads them.
TRaster Cells(const TValues& values, const TMask& noData) {
    // The dimensions are tested first: asking a flat array for shape(1) would raise pybind11's
    // index error in place of this message.
    if (values.ndim() != 2 || noData.ndim() != 2 || values.shape(0) != noData.shape(0) ||
        values.shape(1) != noData.shape(1))
        throw py::value_error("a map's values and nodata cells are rows x columns alike");
    TRaster raster;
    raster.Grid.Rows = static_cast<std::int32_t>(values.shape(0));
    raster.Grid.Columns = static_cast<std::int32_t>(values.shape(1));
    // TValues and TMask are dense and row-major by their flags, so a plain pointer range covers
    // the map: in 2 rows x 3 columns, the cell at row 1, column 2 is number 1 * 3 + 2 = 5. The
    // copy leaves the raster independent of the caller's arrays.
    raster.Values.assign(values.data(), values.data() + values.size());
    raster.IsNoData.assign(noData.data(), noData.data() + noData.size());
    return raster;
}

// A run's field of the maps, refused as orvanta-batch refuses it when no cell
// could develop, and the line refusing runs without random cells on it ("" when
// some cell starts developed). The names are the maps' in messages.
py::tuple FieldOf(const TValues& initialValues, const TMask& initialNoData, const std::string& initialName,
                  std::optional<double> noData, const std::optional<std::string>& classes,
                  const std::optional<TValues>& exclusionValues, const std::optional<TMask>& exclusionNoData,
                  const std::string& exclusionName, const std::string& edges) {
    TRaster initial = Cells(initialValues, initialNoData);
    initial.Path = initialName;
    initial.GivenNoData = noData;
    std::optional<TRaster> exclusion;
    if (exclusionValues && exclusionNoData) {
        exclusion = Cells(*exclusionValues, *exclusionNoData);
        exclusion->Path = exclusionName;
    }
    std::optional<TClassList> list;
    try {
        if (classes) list = TClassList::Parse(*classes);
    } catch (const EBadMapInput& error) {
        // Reworded to name the argument at fault, and so raised as a plain ValueError. Other
        // EBadMapInput errors from this function reach Python as MapError, which is a ValueError
        // too.
        throw py::value_error(std::string("developed: ") + error.what());
    }
    // Checked before the cells' roles are worked out, and it lets the choice of edges below treat
    // whatever is not "torus" as bounded.
    if (edges != "torus" && edges != "bounded") throw py::value_error("edges: '" + edges + "' is not 'torus' or 'bounded'");
    // A null pointer stands for no class list or no exclusion map. The pointers lead to locals of
    // this function, which last until it returns.
    const TCellRoles roles = CellRoles(initial, list ? &*list : nullptr, exclusion ? &*exclusion : nullptr);
    const TRoleOptionNames names{"initial", "exclude", "random_cells=True"};
    // Comes before the field is built, so maps that leave no cell to develop are refused without
    // making one.
    RequireCellsThatMayDevelop(roles, initial, exclusion ? &*exclusion : nullptr, names);
    // Held by a shared_ptr because the runs, groups and models made on the field take it as one
    // and share it.
    auto field = std::make_shared<TFieldMap>(TFieldMap::FromMasks(roles.Columns, roles.Rows,
                                                                  edges == "torus" ? TEdges::Torus : TEdges::Bounded,
                                                                  roles.Developed, roles.Outside, roles.Excluded));
    // The line about missing seeds is returned, not thrown: the field is still good for runs with
    // random cells, and whether a run has them is not known here.
    return py::make_tuple(field, NoSeedsRefusal(roles, initial, list ? &*list : nullptr,
                                                exclusion ? &*exclusion : nullptr, names));
}

// 1 where a map's cell holds a value of the classes (and holds data).
py::array_t<std::uint8_t> InClasses(const TValues& values, const TMask& noData, const std::string& classes) {
    // A list that does not parse is not caught here, so it reaches Python as MapError without the
    // "developed: " that FieldOf puts in front.
    const TClassList list = TClassList::Parse(classes);
    const TRaster raster = Cells(values, noData);
    return Handed(DevelopedCells(raster, &list), raster.Grid.Rows, raster.Grid.Columns);
}

// Undoes CellTypeName by comparing with its answer for each type listed, so the "type" that Read
// reports can be passed back unchanged. The match is exact, case included.
ECellType TypeNamed(const std::string& name) {
    for (const ECellType type : {ECellType::Byte, ECellType::Int8, ECellType::UInt16, ECellType::Int16,
                                 ECellType::UInt32, ECellType::Int32, ECellType::UInt64, ECellType::Int64,
                                 ECellType::Float32, ECellType::Float64})
        if (CellTypeName(type) == name) return type;
    throw py::value_error("'" + name + "' is not a type of a raster band");
}

// The nodata value of an output map ("probability": Float32, "state": Byte)
// made over an input of this type and nodata, as orvanta-batch chooses it.
double OutputNoDataOf(const std::string& kind, const std::string& type, std::optional<double> noData) {
    // The type and the nodata are all that is filled in. The nodata goes in as the declared one,
    // unlike in FieldOf, where it is the given one.
    TRaster input;
    input.Type = TypeNamed(type);
    input.DeclaredNoData = noData;
    if (kind == "probability") return ProbabilityMapNoData(input);
    if (kind == "state") return StateMapNoData(input);
    throw py::value_error("'" + kind + "' is not 'probability' or 'state'");
}

}  // namespace

void BindMaps(py::module_& module) {
    // Derived from ValueError, so Python code that catches ValueError also catches a map that
    // cannot be used.
    py::register_exception<EBadMapInput>(module, "MapError", PyExc_ValueError);
    // pybind11 asks the translator registered last first. This one handles EMapOutputError alone;
    // any other exception leaves the rethrow uncaught, and pybind11 then tries the translators
    // registered earlier.
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const EMapOutputError& e) {
            PyErr_SetString(PyExc_OSError, e.what());
        }
    });
    // The module sets this to false when it is built without maps, so Python can test it before
    // calling the functions below.
    module.attr("HAS_MAPS") = true;
    module.def("read_raster", &Read, py::arg("path"), py::arg("band") = 0, py::arg("nodata") = py::none(),
               py::arg("field") = false,
               "One band of a raster GDAL reads (0: its only band): a dict of its values (float64, rows x columns), "
               "nodata_cells, type, transform (None without one), crs (WKT or None), declared and given nodata. "
               "field: refused before allocating when a run's field of it would not fit in memory.");
    // `transform`, `crs` and `nodata` have no defaults: a caller without one must say so by
    // passing None.
    module.def("write_geotiff", &Write, py::arg("path"), py::arg("values"), py::arg("transform"), py::arg("crs"),
               py::arg("nodata"),
               "values (rows x columns, of one of a band's types) as a GeoTIFF over the grid, written whole or not "
               "at all.");
    module.def(
        "grid_difference",
        [](const std::string& firstName, const py::tuple& first, const std::string& secondName,
           const py::tuple& second) { return GridDifference(Named(firstName, first), Named(secondName, second)); },
        py::arg("first_name"), py::arg("first"), py::arg("second_name"), py::arg("second"),
        "'' when two grids (columns, rows, transform or None, crs or None) lie on one grid, else one line naming "
        "both and what differs.");
    module.def("coordinate_system", &CoordinateSystemWkt, py::arg("text"),
               "A coordinate system as GDAL reads it (WKT, 'EPSG:5070', ...) as WKT2 (2019).");
    // `nodata`, `classes` and both exclusion arrays may be None, which arrives as an empty
    // optional, but each has to be passed.
    module.def("field_map", &FieldOf, py::arg("initial"), py::arg("initial_nodata"), py::arg("initial_name"),
               py::arg("nodata"), py::arg("classes"), py::arg("exclusion"), py::arg("exclusion_nodata"),
               py::arg("exclusion_name"), py::arg("edges"),
               "A run's field from an initial map (and its developed classes) and an exclusion map, each values "
               "and nodata cells rows x columns, named for messages: the cells' roles as orvanta-batch takes "
               "them, and the line refusing runs without random cells on it ('' when some cell starts developed). "
               "MapError when no cell could develop, as orvanta-batch refuses it.");
    module.def("cells_in_classes", &InClasses, py::arg("values"), py::arg("nodata_cells"), py::arg("classes"),
               "1 where a cell of a map (values and nodata cells, rows x columns) holds a value of the classes "
               "('21:24,30'), as an initial map's developed classes are read.");
    module.def("output_nodata", &OutputNoDataOf, py::arg("kind"), py::arg("type"), py::arg("nodata"),
               "The nodata of a 'probability' or 'state' map made over an input of this band type and nodata.");
}

}  // namespace orvanta::python
