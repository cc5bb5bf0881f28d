// From maps to the cells' roles: class lists as users write them, nodata as
// outside, exclusions.
#include "MapsTest.h"

#include "CellRoles.h"
#include "ReadRaster.h"

#include <cmath>

namespace orvanta::maps::testing {
namespace {

using TRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Follows a user's class list from its text to the flags a run starts from. TClassList::Parse is
// judged by the ranges it yields, by membership and by sameness, and its lists then pick the
// developed cells out of a raster while a second raster marks exclusions. Small() supplies a
// six-cell map whose results can be counted by hand, and the tests on real rasters hold the same
// rules against their raw values. Finished roles go to RequireCellsThatMayDevelop first, and to
// NoSeedsRefusal only where that refused nothing.
TEST(ClassListTest, ReadsRangesAndLists) {
    const struct {
        const char* Text;
        TRanges Ranges;
    } cases[] = {
        {"21:24,30", {{21, 24}, {30, 30}}},
        {" 21 : 24 , 30 ", {{21, 24}, {30, 30}}},
        {"0", {{0, 0}}},
        {"-5:-1,+3", {{-5, -1}, {3, 3}}},
        {"90,95,21:24", {{90, 90}, {95, 95}, {21, 24}}},
        {"7:7", {{7, 7}}},
        // Hexadecimal as every whole number of the command line takes it.
        {"0x15:$18,x1E", {{21, 24}, {30, 30}}},
        {"-0X5:+X5", {{-5, 5}}},
        {"0x20000000000000", {{9007199254740992, 9007199254740992}}},
        {"-9007199254740992:9007199254740992", {{-9007199254740992, 9007199254740992}}},
    };
    // The ranges keep the order they were written in, neither sorted nor merged: 90,95,21:24
    // leaves 21:24 last. A single class is a range whose two ends are equal, as 30 gives {30, 30}.
    for (const auto& c : cases) EXPECT_EQ(TClassList::Parse(c.Text).Ranges(), c.Ranges) << c.Text;
}

// Beyond 2^53 a double no longer holds every whole number: 9007199254740993 would round to
// 9007199254740992, which is a class of its own and is accepted.
TEST(ClassListTest, RefusesNonsenseSayingWhat) {
    const struct {
        const char* Text;
        const char* Says;
    } cases[] = {
        {"", "no class given"},
        {"  ", "no class given"},
        {"21,,30", "an empty item"},
        {"21,", "an empty item"},
        {",21", "an empty item"},
        {"24:21", "the range '24:21' runs backwards"},
        {"urban", "'urban' is not a whole number"},
        {"2.5", "'2.5' is not a whole number"},
        {"0x", "'0x' is not a whole number (decimal, or hexadecimal after $, x or 0x)"},
        {"0x1G", "'0x1G' is not a whole number"},
        {"0x-1", "'0x-1' is not a whole number"},
        {"$", "'$' is not a whole number"},
        {"0x20000000000001", "is beyond ±2^53"},
        {"1:2:3", "'1:2:3' is not a class or a range FROM:TO"},
        {"21:", "a range lacks a number"},
        {":24", "a range lacks a number"},
        {"+", "'+' is not a whole number"},
        {"--1", "'--1' is not a whole number"},
        {"9007199254740993", "is beyond ±2^53"},
        {"99999999999999999999", "is beyond ±2^53"},
    };
    for (const auto& c : cases) {
        const std::string message = MessageOf<EBadMapInput>([&] { TClassList::Parse(c.Text); });
        // A search from position 0 backwards can match only at the start, so the message must
        // begin by quoting the list exactly as typed, blanks included. A list wrongly accepted
        // gives an empty message and fails here too.
        EXPECT_EQ(message.rfind(std::string("classes '") + c.Text + "': ", 0), 0u) << message;
        EXPECT_NE(message.find(c.Says), std::string::npos) << c.Text << ": " << message;
    }
}

TEST(ClassListTest, HoldsWholeValuesInItsRanges) {
    const TClassList list = TClassList::Parse("21:24,30");
    for (double value : {21.0, 22.0, 24.0, 30.0}) EXPECT_TRUE(list.Contains(value)) << value;
    // 21.5 lies between the ends of 21:24 and still misses: a range stands for its whole numbers,
    // not for the interval. Infinity and 1e300 are beyond std::int64_t, where a plain cast from
    // double is undefined, so Contains has to cope with them before any such cast.
    for (double value : {20.0, 25.0, 29.0, 31.0, 21.5, -21.0, std::nan(""), HUGE_VAL, 1e300})
        EXPECT_FALSE(list.Contains(value)) << value;
}

// One set of classes, however it is written; a class more or less is another.
TEST(ClassListTest, ListsOfTheSameClassesAreTheSame) {
    const struct {
        const char *A, *B;
        bool Same;
    } cases[] = {
        {"21:24", "21,22,23,24", true},
        {"21:24", "24,23,22,21", true},
        {"21:24", "21:22,23:24", true},
        {"21:24", "22:24,21:23", true},
        {"21:24", "21,21:24,24", true},
        {"21:24,30", "30, 21 : 24", true},
        {"-9007199254740992:9007199254740992", "1:9007199254740992,-9007199254740992:0", true},
        {"21:24", "21:23", false},
        {"21:24", "21:25", false},
        {"21:24", "21,22,24", false},
        {"21:24", "21:24,30", false},
        {"21:22,24", "21:24", false},
    };
    for (const auto& c : cases) {
        // Asked both ways round, because a check that one list merely covers the other would say
        // yes to 21:24 against 21:23 and no the other way.
        EXPECT_EQ(TClassList::Parse(c.A).SameClassesAs(TClassList::Parse(c.B)), c.Same) << c.A << " against " << c.B;
        EXPECT_EQ(TClassList::Parse(c.B).SameClassesAs(TClassList::Parse(c.A)), c.Same) << c.B << " against " << c.A;
    }
}

// Three columns, two rows: 0, 5, nodata / 21, nodata, 11.
TRaster Small() {
    TRaster raster;
    raster.Path = "small";
    raster.Grid.Columns = 3;
    raster.Grid.Rows = 2;
    // One entry a cell, row by row, in step with IsNoData. The nodata cells hold 9 and -9, values
    // a class list can name, so a test can tell whether a cell was judged by its flag or by its
    // value.
    raster.Values = {0, 5, 9, 21, -9, 11};
    raster.IsNoData = {0, 0, 1, 0, 1, 0};
    return raster;
}

TEST(CellRolesTest, NodataIsOutsideAndNeverDevelopedNorExcluded) {
    const TRaster map = Small();
    // Without classes, every value with data other than 0 is developed: here 5, 21 and 11.
    EXPECT_EQ(DevelopedCells(map), (std::vector<std::uint8_t>{0, 1, 0, 1, 0, 1}));
    // The list names 9 and -9 as well, yet only the cell of 21 comes out developed: the nodata
    // flag wins over a matching class.
    const TClassList classes = TClassList::Parse("21:24,9,-9");
    EXPECT_EQ(DevelopedCells(map, &classes), (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(OutsideCells(map), (std::vector<std::uint8_t>{0, 0, 1, 0, 1, 0}));
    EXPECT_EQ(ExcludedCells(map), (std::vector<std::uint8_t>{0, 1, 0, 1, 0, 1}));
    // The map is its own exclusion here, so the cell of 21 is developed and excluded at once and
    // enters both counts; the counts may overlap. The three excluded cells are those of 5, 21 and
    // 11.
    const TCellRoles roles = CellRoles(map, &classes, &map);
    EXPECT_EQ(roles.DevelopedCount, 1u);
    EXPECT_EQ(roles.OutsideCount, 2u);
    EXPECT_EQ(roles.ExcludedCount, 3u);
    // Without an exclusion map the vector is empty rather than six zeros, so it must not be
    // indexed by cell before that is checked.
    EXPECT_EQ(CellRoles(map).Excluded, std::vector<std::uint8_t>{});
}

TEST_F(MapsTest, TheIslandsDevelopedClassesWaterAndSea) {
    TReadOptions options;
    options.NoData = 0;  // the sea around the island
    const TRaster land = ReadRaster(Real("lc.tif"), options);
    const TClassList developed = TClassList::Parse("21:24");
    const TClassList water = TClassList::Parse("11,90,95");
    // An exclusion map of water and wetlands made from the land cover.
    TRaster exclusion = land;
    // The copy keeps the grid and the nodata flags of land; only its values are rewritten. Class 0
    // is not in water, so the sea gets 0.0 and is excluded neither by value nor by flag.
    for (std::size_t cell = 0; cell < land.Values.size(); ++cell)
        exclusion.Values[cell] = water.Contains(land.Values[cell]) ? 1.0 : 0.0;
    const TCellRoles roles = CellRoles(land, &developed, &exclusion);
    std::size_t sea = 0, urban = 0, wet = 0;
    for (double value : land.Values) {
        sea += value == 0.0;
        urban += value >= 21.0 && value <= 24.0;
        wet += water.Contains(value);
    }
    EXPECT_EQ(roles.OutsideCount, sea);
    EXPECT_EQ(roles.DevelopedCount, urban);
    EXPECT_EQ(roles.ExcludedCount, wet);
    // Without these floors the equalities above could agree as 0 against 0 and prove nothing.
    EXPECT_GT(urban, 10u);
    EXPECT_GT(sea, 1000u);
}

TEST_F(MapsTest, ElevationsNodataNeverStartsDevelopedNorIsExcluded) {
    const TRaster elevation = ReadRaster(Real("elev.tif"));  // -32768 outside Luxembourg
    const TCellRoles roles = CellRoles(elevation, nullptr, &elevation);
    for (std::size_t cell = 0; cell < elevation.Values.size(); ++cell) {
        // By value alone -32768 would count as developed, not being 0, so the flag must keep it
        // out. The equality also needs every cell with data to have a height other than 0.
        EXPECT_EQ(roles.Developed[cell], !elevation.IsNoData[cell]) << cell;
        EXPECT_EQ(roles.Outside[cell], elevation.IsNoData[cell]) << cell;
        EXPECT_EQ(roles.Excluded[cell], !elevation.IsNoData[cell]) << cell;
    }
}

TEST_F(MapsTest, AnExclusionMapOnAnotherGridIsRefused) {
    const TRaster land = ReadRaster(Real("lc.tif")), elevation = ReadRaster(Real("elev.tif"));
    // Roles are matched by cell index, which means the same place in both maps only when they
    // share one grid.
    const std::string message = MessageOf<EBadMapInput>([&] { CellRoles(land, nullptr, &elevation); });
    EXPECT_NE(message.find("do not lie on one grid"), std::string::npos) << message;
}

// Maps on which runs would be made in vain, refused in one wording with the
// caller's names of its options; runs from random seeds alone are allowed
// where the study area has a cell that may develop.
TEST(CellRolesTest, MapsWhereNoCellCouldDevelopAreRefusedInOneWording) {
    const TRoleOptionNames names{"--initial", "--exclude", "--random-cells on"};
    const TRaster map = Small();
    // The flags alone put all six cells outside; -9 is declared because the expected message
    // quotes it.
    TRaster nowhere = Small();
    nowhere.IsNoData.assign(6, 1);
    nowhere.DeclaredNoData = -9;
    TRaster everything = Small();  // excludes every cell
    everything.Path = "everything";
    everything.Values.assign(6, 1);
    everything.IsNoData.assign(6, 0);
    TRaster developedOnly = Small();  // excludes the one cell of class 21
    developedOnly.Path = "town";
    developedOnly.Values = {0, 0, 0, 1, 0, 0};
    const TClassList none = TClassList::Parse("200:210"), town = TClassList::Parse("21");
    // An empty text means no refusal. Where Refused is set, NoSeeds is not compared. The values
    // quoted for the list 200:210 are those of cells with data, in ascending order: 0, 5, 11, 21,
    // without 9 and -9.
    const struct {
        const TRaster* Initial;
        const TClassList* Classes;
        const TRaster* Exclusion;
        std::string Refused;  // whatever the random cells
        std::string NoSeeds;  // without random cells
    } cases[] = {
        {&nowhere, nullptr, nullptr,
         "--initial: small: every cell holds no data (nodata -9), so no cell is in the study area", ""},
        {&map, nullptr, &everything,
         "--exclude: everything excludes every cell of the study area of small: no cell may develop", ""},
        {&map, &none, nullptr, "",
         "--initial: small has no developed cell (classes 200:210; its values: 0, 5, 11, 21): a run without random "
         "cells would never develop (--random-cells on starts every run from random seeds)"},
        {&map, &town, &developedOnly, "",
         "--initial: every developed cell of small is excluded by town: a run without random cells would never "
         "develop (--random-cells on starts every run from random seeds)"},
        {&map, &town, nullptr, "", ""},
        {&map, nullptr, &developedOnly, "", ""},  // 5 and 11 start developed too
    };
    for (const auto& c : cases) {
        const TCellRoles roles = CellRoles(*c.Initial, c.Classes, c.Exclusion);
        // MessageOf gives an empty text when nothing is thrown, so one comparison serves refused
        // and allowed rows alike.
        EXPECT_EQ(MessageOf<EBadMapInput>([&] { RequireCellsThatMayDevelop(roles, *c.Initial, c.Exclusion, names); }),
                  c.Refused);
        if (c.Refused.empty()) {
            // This refusal is returned, not thrown, which leaves it to the caller whether random
            // seeds make it irrelevant.
            EXPECT_EQ(NoSeedsRefusal(roles, *c.Initial, c.Classes, c.Exclusion, names), c.NoSeeds);
        }
    }
}

}  // namespace
}  // namespace orvanta::maps::testing
