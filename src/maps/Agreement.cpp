/*
 * Compares the grids of two rasters and words what differs as one line of text. GridDifference
 * gathers up to three complaints, on size, geotransform and coordinate system, and joins them;
 * RequireSameGrid throws that line when it is not empty. Exact comparisons come first, and the
 * tolerance test or OGR's own comparison is reached when they do not settle the matter.
 */
#include "Agreement.h"

#include "GdalSession.h"
#include "MapErrors.h"
#include "Numbers.h"

#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

namespace orvanta::maps {
namespace {

constexpr std::array<std::string_view, 6> TermNames{
    "x of the top-left corner", "x step a column", "x step a row (rotation)",
    "y of the top-left corner", "y step a column (rotation)", "y step a row"};

// How far apart the two transforms put the point at (column, row), in the
// cells of the first.
double Distance(const TGeoTransform& a, const TGeoTransform& b, double column, double row) {
    // The terms are subtracted before they are multiplied, so large origins shared by both
    // transforms cancel early. With equal origins and x steps of 28.5 and 28.499999999274539,
    // column 10000 gives a dx of about 7.3·10^-6 map units.
    const double dx = (a[0] - b[0]) + column * (a[1] - b[1]) + row * (a[2] - b[2]);
    const double dy = (a[3] - b[3]) + column * (a[4] - b[4]) + row * (a[5] - b[5]);
    // The shorter side of a cell: the unit the tolerance is measured in.
    const double side = std::min(std::hypot(a[1], a[4]), std::hypot(a[2], a[5]));
    // A first transform whose shorter side has no length gives infinity here, or NaN when the two
    // points coincide; SamePlace refuses both.
    return std::hypot(dx, dy) / side;
}

// The difference of two affine maps is largest at a corner of the grid.
bool SamePlace(const TGeoTransform& a, const TGeoTransform& b, std::int32_t columns, std::int32_t rows) {
    if (a == b) return true;
    const double c = columns, r = rows;
    // The corners are outer edges, not cell centres: a grid of 100 columns is tested at columns 0
    // and 100.
    for (const auto& [column, row] : std::array<std::array<double, 2>, 4>{{{0, 0}, {c, 0}, {0, r}, {c, r}}}) {
        const double distance = Distance(a, b, column, row);
        if (!(distance <= GridTolerance)) return false;  // NaN too
    }
    return true;
}

std::string SystemName(const std::string& wkt) {
    if (wkt.empty()) return "none";
    OGRSpatialReference system;
    if (system.importFromWkt(wkt.c_str()) != OGRERR_NONE) return "one GDAL cannot read";
    const char* name = system.GetName();
    return name ? std::string("'") + name + "'" : "one without a name";
}

bool SameSystem(const std::string& first, const std::string& second) {
    // No system agrees with no system and differs from any given one, and empty text does not get
    // as far as the parser.
    if (first.empty() || second.empty()) return first.empty() && second.empty();
    if (first == second) return true;
    OGRSpatialReference a, b;
    // With this option OGR leaves the order in which data axes map to the system's axes out of the
    // comparison, so two systems that differ in that alone are the same.
    const char* const options[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", nullptr};
    // Texts that differ, one of which OGR cannot parse, count as different systems.
    return a.importFromWkt(first.c_str()) == OGRERR_NONE && b.importFromWkt(second.c_str()) == OGRERR_NONE &&
           a.IsSame(&b, options);
}

}  // namespace

std::string GridDifference(const TRaster& first, const TRaster& second) {
    detail::UseGdal();
    // Has to live until the last SameSystem and SystemName call below, because parsing WKT there
    // can raise GDAL messages.
    detail::TGdalMessages quiet;
    const TGeoGrid &a = first.Grid, &b = second.Grid;
    std::vector<std::string> differences;
    if (a.Columns != b.Columns || a.Rows != b.Rows)
        differences.push_back("size " + std::to_string(a.Columns) + " × " + std::to_string(a.Rows) + " against " +
                              std::to_string(b.Columns) + " × " + std::to_string(b.Rows) + " cells");
    if (a.Georeferenced && b.Georeferenced) {
        // The larger count on each axis makes the tested corners span both grids when their sizes
        // differ.
        if (!SamePlace(a.Transform, b.Transform, std::max(a.Columns, b.Columns), std::max(a.Rows, b.Rows))) {
            std::string terms;
            // Terms are picked by exact inequality, so once the grids are too far apart, a term
            // that differs in its last bit is listed too.
            for (std::size_t term = 0; term < 6; ++term)
                if (a.Transform[term] != b.Transform[term])
                    terms += std::string(terms.empty() ? "" : ", ") + std::string(TermNames[term]) + " " +
                             NumberText(a.Transform[term]) + " against " + NumberText(b.Transform[term]);
            differences.push_back("geotransform: " + terms);
        }
        if (!SameSystem(a.CoordinateSystem, b.CoordinateSystem))
            differences.push_back("coordinate system " + SystemName(a.CoordinateSystem) + " against " +
                                  SystemName(b.CoordinateSystem));
    }
    if (differences.empty()) return "";
    std::string line = first.Path + " and " + second.Path + " do not lie on one grid: ";
    for (std::size_t i = 0; i < differences.size(); ++i) line += (i ? "; " : "") + differences[i];
    return line;
}

void RequireSameGrid(const TRaster& first, const TRaster& second) {
    if (std::string difference = GridDifference(first, second); !difference.empty()) throw EBadMapInput(difference);
}

}  // namespace orvanta::maps
