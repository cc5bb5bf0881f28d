/*
 * Turns the values of an initial map and an optional exclusion map into one byte a cell, and
 * refuses maps on which the model could not develop anything. A class list is parsed once into
 * ranges, and DevelopedCells then asks it about each value. CellRoles builds the masks and counts
 * them; the two checks at the end take those roles, with the same maps again for the wording of
 * their messages. The masks share one cell index, so they must be equal in size, except that an
 * empty Excluded stands for no exclusion map.
 */
#include "CellRoles.h"

#include "Agreement.h"
#include "MapErrors.h"
#include "Numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <set>

namespace orvanta::maps {
namespace {

// Beyond 2^53 neighbouring whole numbers share a double: 2^53 + 1 rounds to 2^53, so Contains
// could match a class that is not in the list.
constexpr std::int64_t LargestClass = std::int64_t{1} << 53;

// Strips spaces and tabs only. The result is a view into the caller's text, valid as long as that
// text is.
std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // Text of blanks alone has no first position, and substr would throw on npos.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Built by appending: GCC 12 warns wrongly of an overlap in "'" + text + "'".
std::string Quoted(std::string_view text) {
    std::string quoted(1, '\'');
    quoted.append(text);
    quoted += '\'';
    return quoted;
}

// Quotes the whole list, so that callers need to name only the item at fault.
[[noreturn]] void Refuse(std::string_view list, const std::string& what) {
    throw EBadMapInput("classes " + Quoted(list) + ": " + what);
}

// Reads the magnitude first and applies the sign last, so one limit holds on both sides: "-0x15"
// loses its sign, then its prefix, gives 21 in base 16 and returns -21.
std::int64_t ParseClass(std::string_view list, std::string_view item) {
    const std::string_view text = Trimmed(item);
    // Reached for a range with one end missing, such as "21:"; Parse refuses a wholly empty item
    // before it gets here.
    if (text.empty()) Refuse(list, "a range lacks a number");
    // A sign, then decimal digits or hexadecimal ones after $, x or 0x, as
    // every whole number of the command line.
    std::string_view digits = text;
    const bool negative = digits.front() == '-';
    if (negative || digits.front() == '+') digits.remove_prefix(1);
    int base = 10;
    for (const std::string_view prefix : {"0x", "0X", "$", "x", "X"})
        if (digits.starts_with(prefix)) {
            digits.remove_prefix(prefix.size());
            // One prefix at most is taken off: "0xx15" keeps "x15", which is then refused.
            base = 16;
            break;
        }
    std::int64_t value = 0;
    // from_chars accepts a minus itself, so "--5" would read as -5 and be negated to 5, and "0x-5"
    // would pass too.
    const bool signAfterSign = !digits.empty() && (digits.front() == '-' || digits.front() == '+');
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Numbers too large for 64 bits and those that fit but exceed 2^53 get the same message.
    if (error == std::errc::result_out_of_range ||
        (error == std::errc() && end == digits.data() + digits.size() && value > LargestClass))
        Refuse(list, Quoted(text) + " is beyond ±2^53");
    // The whole text must be used up: "21a" stops at the "a" and is refused.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || signAfterSign)
        Refuse(list, Quoted(text) + " is not a whole number (decimal, or hexadecimal after $, x or 0x)");
    return negative ? -value : value;
}

// The ranges sorted, those that overlap or touch joined: one list for one
// set of classes.
std::vector<std::pair<std::int64_t, std::int64_t>> Joined(std::vector<std::pair<std::int64_t, std::int64_t>> ranges) {
    // Sorted by their first class, a range can only meet the last one joined, so one pass is
    // enough.
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<std::int64_t, std::int64_t>> joined;
    for (const auto& range : ranges) {
        // Classes lie within ±2^53: the + 1 cannot overflow.
        if (!joined.empty() && range.first <= joined.back().second + 1) {
            // The larger end is kept because a range may lie inside the one before: 20:30 and
            // 22:24 stay 20:30. Ranges that only touch join as well: 21 and 22 become 21:22.
            joined.back().second = std::max(joined.back().second, range.second);
        } else {
            joined.push_back(range);
        }
    }
    return joined;
}

// Counts bytes equal to 1, while MayDevelop takes any byte other than 0; the two agree as long as
// masks hold only 0 and 1.
std::size_t Count(const std::vector<std::uint8_t>& mask) {
    return static_cast<std::size_t>(std::count(mask.begin(), mask.end(), std::uint8_t{1}));
}

// The cells that may develop: in the study area and not excluded; with
// `seeds`, those of them that start developed.
std::size_t MayDevelop(const TCellRoles& roles, bool seeds) {
    std::size_t count = 0;
    for (std::size_t cell = 0; cell < roles.Outside.size(); ++cell)
        count += !roles.Outside[cell] && (roles.Excluded.empty() || !roles.Excluded[cell]) &&
                 (!seeds || roles.Developed[cell]);
    return count;
}

// The distinct values of the study area's cells, for a class list that
// found none: at most a dozen, then "…".
std::string ValuesFound(const TRaster& raster) {
    std::set<double> values;
    bool more = false;
    // The scan ends at the thirteenth distinct value, which proves that there are more than twelve
    // without reading the rest of a large map. The twelve shown are thus the smallest of those met
    // so far, not necessarily of the whole map.
    for (std::size_t cell = 0; cell < raster.Values.size() && !more; ++cell)
        if (!raster.IsNoData[cell] && values.insert(raster.Values[cell]).second && values.size() > 12) more = true;
    std::string text;
    std::size_t shown = 0;
    for (const double value : values) {
        if (shown++ == 12) break;
        text += (text.empty() ? "" : ", ") + NumberText(value);
    }
    return text + (more ? ", …" : "");
}

}  // namespace

TClassList TClassList::Parse(std::string_view text) {
    TClassList list;
    list.Text_ = std::string(text);
    if (Trimmed(text).empty()) Refuse(text, "no class given");
    std::size_t start = 0;
    // The test is <= so that a comma at the end still yields an item: after "21," start equals the
    // size, the item is empty and the list is refused. Without that comma, start ends one past the
    // size and the loop stops.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = Trimmed(text.substr(start, comma - start));
        if (item.empty()) Refuse(text, "an empty item");
        const std::size_t colon = item.find(':');
        std::int64_t from = 0, to = 0;
        if (colon == std::string_view::npos) {
            from = to = ParseClass(text, item);
        } else {
            if (item.find(':', colon + 1) != std::string_view::npos)
                Refuse(text, Quoted(item) + " is not a class or a range FROM:TO");
            from = ParseClass(text, item.substr(0, colon));
            to = ParseClass(text, item.substr(colon + 1));
            if (to < from) Refuse(text, "the range " + Quoted(item) + " runs backwards");
        }
        list.Ranges_.emplace_back(from, to);
        start = comma + 1;
    }
    return list;
}

// A fraction inside a range is no class: 21.5 is not in 21:24. NaN fails the comparisons and is in
// no list.
bool TClassList::Contains(double value) const {
    return std::any_of(Ranges_.begin(), Ranges_.end(), [value](const auto& range) {
        return value >= static_cast<double>(range.first) && value <= static_cast<double>(range.second) &&
               value == std::trunc(value);
    });
}

// Compares the joined forms, so order, repeats and the way ranges are split do not count.
bool TClassList::SameClassesAs(const TClassList& other) const { return Joined(Ranges_) == Joined(other.Ranges_); }

std::vector<std::uint8_t> DevelopedCells(const TRaster& initial, const TClassList* classes) {
    std::vector<std::uint8_t> developed(initial.Values.size());
    for (std::size_t cell = 0; cell < developed.size(); ++cell) {
        const double value = initial.Values[cell];
        developed[cell] = !initial.IsNoData[cell] && (classes ? classes->Contains(value) : value != 0.0);
    }
    return developed;
}

std::vector<std::uint8_t> OutsideCells(const TRaster& initial) { return initial.IsNoData; }

std::vector<std::uint8_t> ExcludedCells(const TRaster& exclusion) {
    std::vector<std::uint8_t> excluded(exclusion.Values.size());
    for (std::size_t cell = 0; cell < excluded.size(); ++cell)
        excluded[cell] = !exclusion.IsNoData[cell] && exclusion.Values[cell] != 0.0;
    return excluded;
}

TCellRoles CellRoles(const TRaster& initial, const TClassList* classes, const TRaster* exclusion) {
    TCellRoles roles;
    roles.Columns = initial.Grid.Columns;
    roles.Rows = initial.Grid.Rows;
    roles.Developed = DevelopedCells(initial, classes);
    roles.Outside = OutsideCells(initial);
    if (exclusion) {
        // Must come before the mask is used: MayDevelop reads Excluded with the indices of
        // Outside.
        RequireSameGrid(initial, *exclusion);
        roles.Excluded = ExcludedCells(*exclusion);
    }
    roles.DevelopedCount = Count(roles.Developed);
    roles.OutsideCount = Count(roles.Outside);
    roles.ExcludedCount = Count(roles.Excluded);
    return roles;
}

void RequireCellsThatMayDevelop(const TCellRoles& roles, const TRaster& initial, const TRaster* exclusion,
                                const TRoleOptionNames& names) {
    // Tested first, so that the next refusal can blame the exclusion map: once some cell is in the
    // study area, none may develop only if all of those are excluded.
    if (roles.OutsideCount == roles.Outside.size()) {
        const std::optional<double> noData = initial.NoData();
        throw EBadMapInput(names.Initial + ": " + initial.Path + ": every cell holds no data" +
                           (noData ? " (nodata " + NumberText(*noData) + ")" : std::string()) +
                           ", so no cell is in the study area");
    }
    if (MayDevelop(roles, false) == 0)
        throw EBadMapInput(names.Exclude + ": " + (exclusion ? exclusion->Path : std::string()) +
                           " excludes every cell of the study area of " + initial.Path + ": no cell may develop");
}

std::string NoSeedsRefusal(const TCellRoles& roles, const TRaster& initial, const TClassList* classes,
                           const TRaster* exclusion, const TRoleOptionNames& names) {
    std::string why;
    // DevelopedCount takes no notice of exclusion, hence the second test. With five developed
    // cells, all excluded, the count is 5 but MayDevelop gives 0. Developed cells are never
    // nodata, so exclusion is then the only cause.
    if (roles.DevelopedCount == 0)
        why = initial.Path + " has no developed cell (" +
              (classes ? "classes " + classes->Text() : std::string("every value but 0")) +
              "; its values: " + ValuesFound(initial) + ")";
    else if (MayDevelop(roles, true) == 0)
        why = "every developed cell of " + initial.Path + " is excluded by " +
              (exclusion ? exclusion->Path : std::string());
    // The refusal is returned and not thrown, which leaves it to the caller whether a run without
    // random cells is wanted.
    if (why.empty()) return why;
    return names.Initial + ": " + why + ": a run without random cells would never develop (" + names.RandomCellsOn +
           " starts every run from random seeds)";
}

}  // namespace orvanta::maps
