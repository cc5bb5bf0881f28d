// What the model needs from maps, as plain bytes a cell (row by row from the
// top row, as TRaster's values): which cells start developed, which lie
// outside the study area, which may never develop.
#pragma once

#include "Raster.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::maps {

// The classes of a land-cover map that count as developed: whole numbers and
// inclusive ranges separated by commas, "21:24,30" (spaces around items are
// allowed). Numbers are decimal or hexadecimal after $, x or 0x, with an
// optional sign, at most 2^53 in size (every such class is exact as a
// cell's value).
class TClassList {
public:
    // Throws EBadMapInput naming the text and what is wrong with it (an empty
    // list or item, a range that runs backwards, a number that is not whole).
    static TClassList Parse(std::string_view text);

    bool Contains(double value) const;
    // Whether both lists hold the same classes, however they are written:
    // 21:24, 21,22,23,24 and 24,23,22,21 are one list.
    bool SameClassesAs(const TClassList& other) const;
    const std::vector<std::pair<std::int64_t, std::int64_t>>& Ranges() const { return Ranges_; }
    // The list as parsed, for messages and manifests.
    const std::string& Text() const { return Text_; }

private:
    std::vector<std::pair<std::int64_t, std::int64_t>> Ranges_;
    std::string Text_;
};

// 1 where the initial map's cell starts developed: a value in `classes`, or
// without classes any value other than 0; never a nodata cell.
std::vector<std::uint8_t> DevelopedCells(const TRaster& initial, const TClassList* classes = nullptr);

// 1 where the initial map holds no data: outside the study area.
std::vector<std::uint8_t> OutsideCells(const TRaster& initial);

// 1 where the exclusion map's value is other than 0 (water, protected land).
// A nodata cell is not excluded: a rasterised layer of protected areas often
// holds nodata everywhere else, and only the initial map decides where the
// study area ends.
std::vector<std::uint8_t> ExcludedCells(const TRaster& exclusion);

// The three together, counted. Excluded is empty without an exclusion map,
// which must lie on the initial map's grid (EBadMapInput otherwise). The
// masks are independent facts: a cell may start developed and be excluded.
struct TCellRoles {
    std::int32_t Columns = 0;
    std::int32_t Rows = 0;
    std::vector<std::uint8_t> Developed;
    std::vector<std::uint8_t> Outside;
    std::vector<std::uint8_t> Excluded;
    std::size_t DevelopedCount = 0;
    std::size_t OutsideCount = 0;
    std::size_t ExcludedCount = 0;
};

TCellRoles CellRoles(const TRaster& initial, const TClassList* classes = nullptr, const TRaster* exclusion = nullptr);

// How a caller's user names the options that a refusal of the roles speaks
// of: orvanta-batch's "--initial", "--exclude" and "--random-cells on", the
// Python package's "initial", "exclude" and "random_cells=True".
struct TRoleOptionNames {
    std::string Initial;
    std::string Exclude;
    std::string RandomCellsOn;
};

// The rules that no run on a map's roles is made in vain, one home for
// orvanta-batch and the Python package. Throws EBadMapInput, one line naming
// the option and the files, when no cell could ever develop: every cell of
// the initial map holds no data (no study area), or the exclusion map
// excludes every cell of the study area. `roles` are CellRoles' of the maps.
void RequireCellsThatMayDevelop(const TCellRoles& roles, const TRaster& initial, const TRaster* exclusion,
                                const TRoleOptionNames& names);

// "" when some cell starts developed where it may develop. Otherwise the
// line that refuses runs without random cells on these roles, which would
// never develop: the initial map holds no developed cell (of `classes`, the
// values it holds listed), or the exclusion map excludes each of them.
std::string NoSeedsRefusal(const TCellRoles& roles, const TRaster& initial, const TClassList* classes,
                           const TRaster* exclusion, const TRoleOptionNames& names);

}  // namespace orvanta::maps
