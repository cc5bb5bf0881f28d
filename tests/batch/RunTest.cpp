// A run of a sweep on the field of a map.
#include "Errors.h"
#include "Run.h"

#include <gtest/gtest.h>

#include <cfenv>

namespace orvanta::batch {
namespace {

TRunSettings ARun(bool randomCells) {
    TRunSettings run{};
    run.Number = 3;
    run.Threshold = 15;
    run.Noise = 27;
    run.DeathAge = 40;
    run.Aging = true;
    run.RandomCells = randomCells;
    run.Size = 31;
    run.Steps = 60;
    run.Seed = 2026;
    return run;
}

// A torus map on which every cell may develop, seeded at the centre alone,
// is the window's field: the run is the same, step for step. (The centre of
// 31 cells is 15.5 rounded to nearest-even: 16.)
TEST(RunOnMap, AMapOfTheTorusWithItsCentreSeedRunsAsTheTorus) {
    const TRunSettings run = ARun(false);
    TFieldMap map(run.Size, run.Size, TEdges::Torus);
    map.SetSeed(16, 16);
    const std::vector<std::int32_t> onTorus = RunOne(run);
    EXPECT_EQ(RunOne(run, nullptr, &map), onTorus);
    map.Edges = TEdges::Bounded;
    EXPECT_NE(RunOne(run, nullptr, &map), onTorus) << "growth reaches the edges within 60 steps";
    std::fesetround(FE_TONEAREST);
}

// The same map and run give the same steps, whether streamed or collected,
// and the model the run leaves is the map's.
TEST(RunOnMap, ARunOnAMapIsReproducibleAndKeepsTheMap) {
    const TRunSettings run = ARun(true);
    TFieldMap map(40, 9);
    for (std::int32_t column = 0; column < 40; ++column) map.SetRole(column, 4, TCellRole::Excluded);
    map.SetSeed(3, 2);
    std::vector<std::int32_t> streamed;
    StreamRunOnMap(map, run, nullptr, [&streamed](std::int32_t developed) { streamed.push_back(developed); });
    EXPECT_EQ(RunOne(run, nullptr, &map), streamed);
    EXPECT_EQ(streamed.size(), 60u);

    const TRunModel model(run, &map);
    ASSERT_NE(model.Model().FieldMap(), nullptr);
    EXPECT_EQ(*model.Model().FieldMap(), map);
    EXPECT_EQ(model.Model().ColCount, 40);
    EXPECT_EQ(model.Model().RowCount, 9);
    std::fesetround(FE_TONEAREST);
}

TEST(RunOnMap, AMapThatCannotBeRunIsRefusedWithItsReason) {
    TFieldMap map(4, 4);
    map.Roles.pop_back();
    try {
        TRunModel model(ARun(false), &map);
        ADD_FAILURE() << "no failure";
    } catch (const EFieldMapError& error) {
        EXPECT_EQ(error.Message(), "field map: 15 roles for 16 cells");
    }
}

}  // namespace
}  // namespace orvanta::batch
