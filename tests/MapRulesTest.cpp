// The rules on a map, on small fields drawn by hand (MapText.h): where seeds
// start, what outside and excluded cells do, and what lies beyond a bounded
// edge. Every case here also holds for the plain tick: ReferenceTickTest runs
// both on such fields.
#include "MapText.h"
#include "ModelStandIns.h"
#include "PlainTick.h"
#include "RoundingGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace orvanta::testing {
namespace {

bool IsPlusZero(long double value) { return RealBytes(value) == RealBytes(0.0L); }

std::int32_t DevelopedCells(const TCellModel& model) {
    std::int32_t count = 0;
    for (std::size_t i = 0; i < model.Cells.size(); ++i) count += model.Cells.data()[i].State();
    return count;
}

// A ring of outside cells, 4 cells from the centre of a 21 x 21 torus,
// around the seed: growth fills what lies inside and never gets past it. The
// same field without the ring is overgrown within as many ticks.
TEST(MapRules, AnOutsideRingStopsGrowth) {
    for (const bool ring : {true, false}) {
        const TRoundingGuard rounding;
        TFieldMap map(21, 21, TEdges::Torus);
        map.SetSeed(10, 10);
        const auto distance = [](std::int32_t c, std::int32_t r) { return std::max(std::abs(c - 10), std::abs(r - 10)); };
        for (std::int32_t r = 0; r < 21; ++r)
            for (std::int32_t c = 0; c < 21; ++c)
                if (ring && distance(c, r) == 4) map.SetRole(c, r, TCellRole::Outside);
        TModelRig rig(map, 5);
        rig.Parameters.Probab = "1";
        rig.Parameters.Death = "1000";
        rig.Model.CreateCells();
        bool grewBeyond = false;
        for (int tick = 1; tick <= 30; ++tick) {
            rig.Model.Timer1Timer();
            for (std::int32_t r = 0; r < 21; ++r) {
                for (std::int32_t c = 0; c < 21; ++c) {
                    const TCell& cell = rig.Model.Cells[c][r];
                    if (distance(c, r) > 4 && cell.State() == 1) grewBeyond = true;
                    if (!ring || distance(c, r) < 4) continue;
                    ASSERT_EQ(cell.State(), 0) << c << "," << r << " tick " << tick;
                    ASSERT_TRUE(IsPlusZero(cell.Potential)) << c << "," << r << " tick " << tick;
                    ASSERT_TRUE(IsPlusZero(rig.Model.Influence[c][r])) << c << "," << r << " tick " << tick;
                }
            }
        }
        EXPECT_EQ(grewBeyond, !ring);
        EXPECT_EQ(rig.Model.Developed(), ring ? 7 * 7 : 21 * 21);
    }
}

// The cell above the seed is excluded: it takes up a ninth of the seed like
// the others, passes a ninth of that on to its neighbours, and never
// develops, while growth goes on around it.
TEST(MapRules, AnExcludedCellNeverDevelopsButFeedsItsNeighboursAndTheyDevelop) {
    TModelRig rig(MapOfText({
        ".....",
        "..x..",
        "..*..",
        ".....",
        ".....",
    }));
    rig.Parameters.Noise = "0";
    rig.Parameters.Probab = "1";
    rig.Model.CreateCells();
    rig.Model.Timer1Timer();
    const long double ninth = 1.0L / 9.0L;  // rounded toward zero, as the tick did
    const long double excludedPotential = rig.Model.Cells[2][1].Potential;
    ASSERT_EQ(RealBytes(excludedPotential), RealBytes(ninth)) << "the excluded cell gathered";

    rig.Model.Timer1Timer();
    EXPECT_EQ(rig.Model.Cells[2][1].State(), 0);
    EXPECT_EQ(rig.Model.Developed(), 8) << "the seed and seven of its neighbours";
    // The top middle cell gathers from its developed neighbours and from the
    // excluded one below it, in visiting order; nothing lies above the edge.
    long double expected = 0.0L;
    for (const auto& [c, r] : {std::pair{1, 0}, {3, 0}, {1, 1}, {2, 1}, {3, 1}})
        expected += (c == 2 ? excludedPotential : (r == 1 ? ninth : 0.0L)) / 9.0L;
    EXPECT_EQ(RealBytes(rig.Model.Influence[2][0]), RealBytes(expected));

    for (int tick = 3; tick <= 12; ++tick) rig.Model.Timer1Timer();
    EXPECT_EQ(rig.Model.Developed(), 24) << "every cell but the excluded one";
    EXPECT_EQ(rig.Model.Cells[2][1].State(), 0);
    EXPECT_EQ(RealBytes(rig.Model.Cells[2][1].Potential), RealBytes(excludedPotential)) << "kept, never cleared";
}

// A negative threshold develops every undeveloped cell whose potential is 0
// or more; never an excluded or an outside one.
TEST(MapRules, ANegativeThresholdDevelopsEveryCellThatMayDevelopAndNoOther) {
    TModelRig rig(MapOfText({
        "..x#.",
        "#.xx*",
        "...#.",
    }));
    rig.Parameters.Probab = "-1";
    rig.Model.CreateCells();
    rig.Model.Timer1Timer();
    const TFieldMap& map = *rig.Model.FieldMap();
    for (std::int32_t r = 0; r < map.RowCount; ++r)
        for (std::int32_t c = 0; c < map.ColCount; ++c)
            EXPECT_EQ(rig.Model.Cells[c][r].State(), map.Role(c, r) == TCellRole::MayDevelop ? 1 : 0) << c << "," << r;
    EXPECT_EQ(rig.Model.Developed(), 9);
    EXPECT_EQ(rig.Chart.Calls.back(), "AddLine 0 0 1 9");
}

// A seed in the corner of a 4 x 3 field, no noise: on bounded edges three
// cells take up a ninth of it, on a torus eight (the field wraps across both
// edges).
TEST(MapRules, ACornerHasThreeNeighboursOnBoundedEdgesAndEightOnATorus) {
    using TCells = std::set<std::pair<std::int32_t, std::int32_t>>;
    struct {
        TEdges Edges;
        TCells Gathering;
    } const cases[] = {
        {TEdges::Bounded, {{1, 0}, {0, 1}, {1, 1}}},
        {TEdges::Torus, {{1, 0}, {3, 0}, {0, 1}, {1, 1}, {3, 1}, {0, 2}, {1, 2}, {3, 2}}},
    };
    for (const auto& c : cases) {
        const TRoundingGuard rounding;
        TModelRig rig(MapOfText({"*...", "....", "...."}, c.Edges));
        rig.Parameters.Noise = "0";
        rig.Model.CreateCells();
        rig.Model.Timer1Timer();
        TCells gathering;
        for (std::int32_t r = 0; r < 3; ++r) {
            for (std::int32_t col = 0; col < 4; ++col) {
                const long double influence = rig.Model.Influence[col][r];
                if (influence == 0.0L) continue;
                gathering.insert({col, r});
                EXPECT_EQ(RealBytes(influence), RealBytes(1.0L / 9.0L)) << "a ninth, however few the neighbours";
            }
        }
        EXPECT_EQ(gathering, c.Gathering);
        EXPECT_EQ(rig.Random.Ranges.size(), c.Gathering.size()) << "one draw a gathering cell";
    }
}

// Every cell developed: a corner of a bounded field counts three developed
// neighbours, an edge cell five, an inner cell eight; on a torus all count
// eight. And an outside neighbour counts as none.
TEST(MapRules, DevelopedNeighboursAreCountedWithinTheStudyArea) {
    struct {
        const char* Name;
        TFieldMap Map;
        std::vector<std::int32_t> Counts;  // of cells (0, 0), (1, 0), (1, 1), (2, 2)
    } const cases[] = {
        {"bounded", MapOfText({"....", "....", "...."}), {3, 5, 8, 5}},
        {"torus", MapOfText({"....", "....", "...."}, TEdges::Torus), {8, 8, 8, 8}},
        {"bounded, one outside", MapOfText({"....", "...#", "...."}), {3, 5, 8, 4}},
    };
    for (const auto& c : cases) {
        TModelRig rig(c.Map);
        rig.Model.CreateCells();
        for (std::size_t i = 0; i < rig.Model.Cells.size(); ++i)
            if (c.Map.Roles[i] != TCellRole::Outside) rig.Model.Cells.data()[i].SetState(1);
        const TPlainTick plain(&c.Map);
        std::vector<std::int32_t> counts;
        for (const auto& [col, r] : {std::pair{0, 0}, {1, 0}, {1, 1}, {2, 2}}) {
            std::int32_t count = 0;
            plain.CountDevelopedNeighbours(rig.Model.Cells, col, r, count);
            counts.push_back(count);
        }
        EXPECT_EQ(counts, c.Counts) << c.Name;
    }
}

TEST(MapRules, TheMapsSeedsTakeThePlaceOfTheCentreSeed) {
    // The centre of 6 x 5 is (3, 2): no seed there.
    TModelRig rig(MapOfText({
        "*.....",
        "...+..",
        "..*...",
        "....@.",
        ".....*",
    }));
    rig.Model.CreateCells();
    for (int setup = 0; setup < 2; ++setup) {
        if (setup == 1) {
            for (int tick = 0; tick < 4; ++tick) rig.Model.Timer1Timer();
            rig.Random.Ranges.clear();
            rig.Model.StepCount = 0;
            rig.Model.NewSetup();
        }
        const std::set<std::pair<std::int32_t, std::int32_t>> seeds{{0, 0}, {2, 2}, {5, 4}};
        for (std::int32_t r = 0; r < 5; ++r) {
            for (std::int32_t c = 0; c < 6; ++c) {
                const TCell& cell = rig.Model.Cells[c][r];
                EXPECT_EQ(RealBytes(cell.Potential), RealBytes(seeds.count({c, r}) ? 1.0L : 0.0L))
                    << c << "," << r << ": seeds on excluded and outside cells are not planted";
                EXPECT_EQ(cell.Gray, 0);
                EXPECT_EQ(cell.State(), 0);
            }
        }
        for (std::int32_t y = 0; y < rig.Canvas.Height(); ++y)
            for (std::int32_t x = 0; x < rig.Canvas.Width(); ++x) ASSERT_EQ(rig.Canvas.Pixel(x, y), clBlack);
        EXPECT_TRUE(rig.Random.Ranges.empty()) << "no random seeds asked for";
    }
    rig.Model.Timer1Timer();
    EXPECT_EQ(rig.Model.Developed(), 3) << "each seed develops in the first tick, as the centre seed does";
}

// Seven cells may develop. Each draw picks one of them by its place in pass
// order, from a range of seven.
TEST(MapRules, RandomSeedsArePlacesAmongTheCellsThatMayDevelop) {
    TModelRig rig(MapOfText({
        "#.x.#",
        "x..x#",
        "##.xx",
        "..xx#",
    }));
    rig.Parameters.Rnd = true;
    rig.Random.Queued = {6, 0, 3, 3, 2, 6, 0, 0, 1, 1, 5};
    rig.Model.CreateCells();
    EXPECT_EQ(rig.Random.Ranges, std::vector<std::int32_t>(11, 7));
    // Places 0 to 6: (1, 0), (3, 0), (1, 1), (2, 1), (2, 2), (0, 3), (1, 3).
    const std::set<std::pair<std::int32_t, std::int32_t>> seeds{{1, 0}, {3, 0}, {1, 1}, {2, 1}, {0, 3}, {1, 3}};
    for (std::int32_t r = 0; r < 4; ++r)
        for (std::int32_t c = 0; c < 5; ++c)
            EXPECT_EQ(rig.Model.Cells[c][r].Potential, seeds.count({c, r}) ? 1.0L : 0.0L) << c << "," << r;
}

// Over many setups every random seed lands on a cell that may develop, and
// every such cell is drawn.
TEST(MapRules, RandomSeedsLandOnlyOnCellsThatMayDevelop) {
    const TFieldMap map = MapOfText({
        "#..x#xx",
        "x#.x#.#",
        "##.xx##",
    });
    TModelRig rig(map, 17);
    rig.Parameters.Rnd = true;
    rig.Model.CreateCells();
    std::set<std::size_t> drawn;
    for (int setup = 0; setup < 100; ++setup) {
        rig.Model.NewSetup();
        for (std::size_t i = 0; i < map.CellCount(); ++i) {
            if (rig.Model.Cells.data()[i].Potential == 0.0L) continue;
            ASSERT_EQ(map.Roles[i], TCellRole::MayDevelop) << "cell " << i;
            drawn.insert(i);
        }
    }
    EXPECT_EQ(drawn.size(), map.DevelopableCount());
}

TEST(MapRules, WithoutACellThatMayDevelopNothingIsDrawnAndTheRunGoesOn) {
    TModelRig rig(MapOfText({"x#x", "#+#"}));
    rig.Parameters.Rnd = true;
    rig.Model.CreateCells();
    EXPECT_TRUE(rig.Random.Ranges.empty());
    for (int tick = 0; tick < 3; ++tick) rig.Model.Timer1Timer();
    EXPECT_EQ(rig.Model.Developed(), 0);
    EXPECT_EQ(rig.Model.StepCount, 3);
}

// Growth right up to outside cells, with noise: they never hold potential,
// gather or draw, and the count is that of the study area's developed cells.
TEST(MapRules, OutsideCellsHoldNoPotentialAndDrawNoNoise) {
    TFieldMap map(16, 12, TEdges::Torus);
    for (std::int32_t r = 0; r < 12; ++r)
        for (std::int32_t c = 0; c < 16; ++c)
            if ((c * 7 + r * 3) % 5 == 0) map.SetRole(c, r, TCellRole::Outside);
    map.SetSeed(3, 4);
    map.SetSeed(12, 9);
    TModelRig rig(map, 3);
    rig.Parameters.Rnd = true;
    rig.Parameters.Probab = "12";
    rig.Parameters.Noise = "60";
    rig.Parameters.Death = "9";
    rig.Model.CreateCells();
    for (int tick = 1; tick <= 40; ++tick) {
        rig.Random.Ranges.clear();
        rig.Model.Timer1Timer();
        std::size_t gathered = 0;
        for (std::size_t i = 0; i < map.CellCount(); ++i) {
            const TCell& cell = rig.Model.Cells.data()[i];
            const long double influence = rig.Model.Influence.data()[i];
            if (influence > 0.0L) ++gathered;
            if (map.Roles[i] != TCellRole::Outside) continue;
            ASSERT_EQ(cell.State(), 0) << "cell " << i << ", tick " << tick;
            ASSERT_TRUE(IsPlusZero(cell.Potential)) << "cell " << i << ", tick " << tick;
            ASSERT_TRUE(IsPlusZero(influence)) << "cell " << i << ", tick " << tick;
        }
        EXPECT_EQ(rig.Random.Ranges.size(), gathered) << "one draw a cell with influence, tick " << tick;
        EXPECT_EQ(rig.Model.Developed(), DevelopedCells(rig.Model)) << "tick " << tick;
    }
}

}  // namespace
}  // namespace orvanta::testing
