// A field map is checked before anything is allocated for it, and a model
// refuses one that cannot be run with a message that says what is wrong.
#include "Errors.h"
#include "FieldMap.h"
#include "MapText.h"
#include "ModelStandIns.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <functional>

namespace orvanta::testing {
namespace {

// The message of the EFieldMapError that `make` throws, or "" if none.
std::string FieldMapError(const std::function<void()>& make) {
    try {
        make();
    } catch (const EFieldMapError& error) {
        return error.Message();
    }
    return "";
}

TEST(FieldMap, SizesOutOfRangeAreRefusedBeforeAllocating) {
    struct {
        std::int32_t Columns, Rows;
        const char* Message;
    } const cases[] = {
        {0, 5, "field map: 0 columns: a field has 1 to 536870911 columns"},
        {5, -1, "field map: -1 rows: a field has 1 to 536870911 rows"},
        {INT32_MIN, 1, "field map: -2147483648 columns: a field has 1 to 536870911 columns"},
        {536870912, 1, "field map: 536870912 columns: a field has 1 to 536870911 columns"},
        {1, INT32_MAX, "field map: 2147483647 rows: a field has 1 to 536870911 rows"},
        // Each side in range, the cells not: 2^31 of them would need 200 GB
        // and overflow the model's counts.
        {65536, 32768, "field map: 65536 x 32768 cells: a field has at most 2147483647 cells"},
        {536870911, 536870911, "field map: 536870911 x 536870911 cells: a field has at most 2147483647 cells"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FieldMapError([&] { TFieldMap map(c.Columns, c.Rows); }), c.Message) << c.Columns << " x " << c.Rows;
        TFieldMap filledByHand;
        filledByHand.ColCount = c.Columns;
        filledByHand.RowCount = c.Rows;
        EXPECT_EQ(FieldMapError([&] { filledByHand.Validate(); }), c.Message) << c.Columns << " x " << c.Rows;
    }
}

TEST(FieldMap, PartsThatDoNotFitTogetherAreRefused) {
    struct {
        const char* Name;
        std::function<void(TFieldMap&)> Spoil;
        const char* Message;
    } const cases[] = {
        {"too few roles", [](TFieldMap& m) { m.Roles.pop_back(); }, "field map: 11 roles for 12 cells"},
        {"too many seed marks", [](TFieldMap& m) { m.Seeds.push_back(0); }, "field map: 13 seed marks for 12 cells"},
        {"no seed marks", [](TFieldMap& m) { m.Seeds.clear(); }, "field map: 0 seed marks for 12 cells"},
        {"a role of no kind", [](TFieldMap& m) { m.SetRole(2, 1, static_cast<TCellRole>(3)); },
         "field map: cell (2, 1) has role 3: 0 may develop, 1 excluded, 2 outside"},
        {"edges of no kind", [](TFieldMap& m) { m.Edges = static_cast<TEdges>(2); },
         "field map: edges 2: neither torus nor bounded"},
        {"a size that does not match", [](TFieldMap& m) { m.ColCount = 3; }, "field map: 12 roles for 9 cells"},
    };
    for (const auto& c : cases) {
        TFieldMap map(4, 3);
        c.Spoil(map);
        EXPECT_EQ(FieldMapError([&] { map.Validate(); }), c.Message) << c.Name;
        EXPECT_EQ(FieldMapError([&] { TModelRig refused(map); }), c.Message) << c.Name << ", given to a model";
    }
}

TEST(FieldMap, ALargestSideWithOneRowIsAccepted) {
    // Only the size is checked here: the map's cells would take a gigabyte.
    TFieldMap map;
    map.ColCount = LargestFieldSide;
    map.RowCount = 1;
    EXPECT_EQ(FieldMapError([&] { map.Validate(); }), "field map: 0 roles for 536870911 cells");
}

TEST(FieldMap, CellsLieRowByRowFromTheTopAsARasterBandIsRead) {
    const TFieldMap map = MapOfText({
        ".x#",
        "*+@",
    });
    ASSERT_EQ(map.ColCount, 3);
    ASSERT_EQ(map.RowCount, 2);
    EXPECT_EQ(map.Index(0, 0), 0u);
    EXPECT_EQ(map.Index(2, 0), 2u);
    EXPECT_EQ(map.Index(0, 1), 3u);
    EXPECT_EQ(map.Roles, (std::vector<TCellRole>{TCellRole::MayDevelop, TCellRole::Excluded, TCellRole::Outside,
                                                  TCellRole::MayDevelop, TCellRole::Excluded, TCellRole::Outside}));
    EXPECT_EQ(map.Seeds, (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(map.PlantedSeedCount(), 1u) << "a seed is planted only where the cell may develop";
    EXPECT_EQ(map.DevelopableCount(), 2u);
    EXPECT_EQ(map.Edges, TEdges::Bounded) << "a map's default";
}

// What a reader of rasters checks against the memory there is: the model
// takes no more than it says, and not much less (every cell a seed).
TEST(FieldMap, AModelOnAMapTakesTheMemoryItSaysItTakes) {
    TFieldMap map(1000, 600);
    std::fill(map.Seeds.begin(), map.Seeds.end(), std::uint8_t{1});
    const auto allocated = [] {
        const struct mallinfo2 info = ::mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    const std::size_t before = allocated();
    TFakeParameters parameters;
    TRecordingChart chart;
    TRepeatableRandom random;
    TRecordingRun run;
    TCellModel model(map, TModelPorts{parameters, chart, random, run});
    model.CreateCells();
    const std::size_t taken = allocated() - before;
    if (taken == 0) GTEST_SKIP() << "the allocator does not say what it gave";
    const std::size_t said = map.CellCount() * TCellModel::BytesPerCell();
    EXPECT_LE(taken, said + 16 * std::size_t{2 << 20}) << "said " << said;
    EXPECT_GE(taken, said - said / 20) << "said " << said;
}

// The masks a raster reader makes: the initial map's developed cells and
// nodata, and the exclusion map's cells other than 0.
TEST(FieldMap, MasksGiveRolesWithOutsideFirstAndKeepEverySeedMark) {
    const std::vector<std::uint8_t> developed{1, 0, 1, 0, 0, 1};
    const std::vector<std::uint8_t> nodata{0, 0, 0, 1, 1, 0};
    const std::vector<std::uint8_t> excluded{0, 1, 1, 0, 1, 7};
    const TFieldMap map = TFieldMap::FromMasks(3, 2, TEdges::Bounded, developed, nodata, excluded);
    EXPECT_EQ(map, MapOfText({"*x+", "##+"}));
    EXPECT_EQ(map.PlantedSeedCount(), 1u);

    const TFieldMap withoutExclusion = TFieldMap::FromMasks(3, 2, TEdges::Torus, developed, nodata);
    EXPECT_EQ(withoutExclusion, MapOfText({"*.*", "##*"}, TEdges::Torus));
    EXPECT_EQ(TFieldMap::FromMasks(2, 1, TEdges::Bounded, {}, {}), TFieldMap(2, 1)) << "no mask, no mark";

    EXPECT_EQ(FieldMapError([&] { TFieldMap::FromMasks(2, 3, TEdges::Bounded, developed, nodata, {}); }), "");
    EXPECT_EQ(FieldMapError([&] { TFieldMap::FromMasks(3, 2, TEdges::Bounded, developed, nodata, {excluded.data(), 5}); }),
              "field map: a mask of 5 excluded marks for 6 cells");
    EXPECT_EQ(FieldMapError([&] { TFieldMap::FromMasks(0, 2, TEdges::Bounded, {}, {}); }),
              "field map: 0 columns: a field has 1 to 536870911 columns");
}

}  // namespace
}  // namespace orvanta::testing
