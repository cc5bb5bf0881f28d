/*
 * Builds a field's role and seed vectors and checks that a field can be run. FromMasks goes
 * through the sized constructor, so a map from either starts as all developable and unseeded, and
 * only then takes its marks. The fields are public and may be changed after construction, so
 * Validate checks size, edges, vector lengths and roles afresh. The two counts read the vectors as
 * they stand.
 */
#include "FieldMap.h"

#include "Errors.h"

#include <algorithm>
#include <string>

namespace orvanta {
namespace {

// Refuses a size that cannot be run, before anything is allocated for it.
void CheckSize(std::int64_t colCount, std::int64_t rowCount) {
    const auto side = [](std::int64_t count, const char* name) {
        if (count < 1 || count > LargestFieldSide)
            throw EFieldMapError(std::to_string(count) + " " + name + ": a field has 1 to " +
                                 std::to_string(LargestFieldSide) + " " + name);
    };
    side(colCount, "columns");
    side(rowCount, "rows");
    // Both sides can pass alone and still fail together: 50000 x 50000 is 2500000000 cells, above
    // 2147483647.
    if (colCount * rowCount > MostFieldCells)  // each side below 2^30: no overflow
        throw EFieldMapError(std::to_string(colCount) + " x " + std::to_string(rowCount) + " cells: a field has at most " +
                             std::to_string(MostFieldCells) + " cells");
}

}  // namespace

TFieldMap::TFieldMap(std::int32_t colCount, std::int32_t rowCount, TEdges edges)
    : ColCount(colCount), RowCount(rowCount), Edges(edges) {
    // Must come before CellCount(), which would turn a negative side into a huge unsigned size to
    // allocate.
    CheckSize(colCount, rowCount);
    Roles.assign(CellCount(), TCellRole::MayDevelop);
    Seeds.assign(CellCount(), 0);
}

TFieldMap TFieldMap::FromMasks(std::int32_t colCount, std::int32_t rowCount, TEdges edges,
                               std::span<const std::uint8_t> seeds, std::span<const std::uint8_t> outside,
                               std::span<const std::uint8_t> excluded) {
    // The constructor checks too, but the cell count below is needed first, to measure the masks
    // against.
    CheckSize(colCount, rowCount);
    const std::size_t cells = static_cast<std::size_t>(colCount) * static_cast<std::size_t>(rowCount);
    for (const auto& [mask, name] : {std::pair{seeds, "seed"}, {outside, "outside"}, {excluded, "excluded"}})
        if (!mask.empty() && mask.size() != cells)
            throw EFieldMapError("a mask of " + std::to_string(mask.size()) + " " + name + " marks for " +
                                 std::to_string(cells) + " cells");
    TFieldMap map(colCount, rowCount, edges);
    for (std::size_t index = 0; index < cells; ++index) {
        if (!outside.empty() && outside[index] != 0)
            map.Roles[index] = TCellRole::Outside;
        else if (!excluded.empty() && excluded[index] != 0)
            map.Roles[index] = TCellRole::Excluded;
        // Any non-zero mark is stored as 1, so masks marked with 1 or with 255 give maps that
        // compare equal.
        if (!seeds.empty()) map.Seeds[index] = seeds[index] != 0 ? 1 : 0;
    }
    return map;
}

void TFieldMap::Validate() const {
    CheckSize(ColCount, RowCount);
    if (Edges != TEdges::Torus && Edges != TEdges::Bounded)
        throw EFieldMapError("edges " + std::to_string(static_cast<int>(Edges)) + ": neither torus nor bounded");
    const std::string cells = std::to_string(CellCount()) + " cells";
    if (Roles.size() != CellCount())
        throw EFieldMapError(std::to_string(Roles.size()) + " roles for " + cells);
    if (Seeds.size() != CellCount())
        throw EFieldMapError(std::to_string(Seeds.size()) + " seed marks for " + cells);
    // The role's underlying type is unsigned, so this one comparison finds every value from 3 to
    // 255.
    const auto odd = std::find_if(Roles.begin(), Roles.end(), [](TCellRole role) { return role > TCellRole::Outside; });
    if (odd != Roles.end()) {
        // Turns the index back into column and row: with 5 columns, index 13 is cell (3, 2).
        // CheckSize has already ruled out a division by zero.
        const auto index = static_cast<std::size_t>(odd - Roles.begin());
        throw EFieldMapError("cell (" + std::to_string(index % static_cast<std::size_t>(ColCount)) + ", " +
                             std::to_string(index / static_cast<std::size_t>(ColCount)) + ") has role " +
                             std::to_string(static_cast<int>(*odd)) + ": 0 may develop, 1 excluded, 2 outside");
    }
}

std::size_t TFieldMap::PlantedSeedCount() const {
    std::size_t planted = 0;
    // Stops at the shorter vector, so a map whose lengths differ can be counted before it is
    // validated.
    for (std::size_t index = 0; index < Roles.size() && index < Seeds.size(); ++index)
        planted += (Seeds[index] != 0 && Roles[index] == TCellRole::MayDevelop) ? 1 : 0;
    return planted;
}

std::size_t TFieldMap::DevelopableCount() const {
    return static_cast<std::size_t>(std::count(Roles.begin(), Roles.end(), TCellRole::MayDevelop));
}

}  // namespace orvanta
