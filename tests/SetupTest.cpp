#include "Errors.h"
#include "ModelStandIns.h"
#include "RoundingGuard.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvanta::testing {
namespace {

// Comparing with == is exact here: a seed is given 1.0, which has no rounding error.
std::int32_t CountCellsWithPotentialOne(const TCellModel& model) {
    return static_cast<std::int32_t>(std::count_if(model.Cells.data(), model.Cells.data() + model.Cells.size(),
                                                   [](const TCell& cell) { return cell.Potential == 1.0L; }));
}

bool PictureIsBlack(const TBitmapCanvas& canvas) {
    for (std::int32_t y = 0; y < canvas.Height(); ++y)
        for (std::int32_t x = 0; x < canvas.Width(); ++x)
            if (canvas.Pixel(x, y) != clBlack) return false;
    return true;
}

TEST(NewSetup, ResetsEveryCellSeedsTheCentreAndEmptiesTheChart) {
    TModelRig rig;
    rig.Model.CreateCells();
    // Dirty the model as a run would.
    for (std::int32_t c = 0; c < 101; c += 3) {
        // Columns 0, 3, ... 99 on the diagonal are dirtied. The centre (50, 50) is not among them,
        // so its potential of 1 afterwards can only come from seeding.
        TCell& cell = rig.Model.Cells[c][c];
        cell.SetState(1);
        cell.Birth = 7;
        cell.Age = 9;
        cell.Gray = 210;
        cell.Potential = 0.25L;
        rig.Model.Influence[c][c] = 0.5L;
        cell.Paint(rig.Canvas);
    }
    rig.Model.LastDeveloped = 77;
    // CreateCells has already used the chart and the random source; clearing the calls and noting
    // the reseeds leaves only what NewSetup does below.
    rig.Chart.Calls.clear();
    const std::uint32_t reseedsBefore = rig.Random.Reseeds;

    rig.Parameters.Death = "80";
    rig.Model.NewSetup();

    EXPECT_EQ(rig.Random.Reseeds, reseedsBefore + 1);
    EXPECT_TRUE(rig.Random.Ranges.empty()) << "no draws without random seeds";
    for (std::int32_t c = 0; c < 101; ++c) {
        for (std::int32_t r = 0; r < 101; ++r) {
            const TCell& cell = rig.Model.Cells[c][r];
            ASSERT_EQ(cell.State(), 0);
            ASSERT_EQ(cell.Gray, 0);
            ASSERT_EQ(cell.Birth, 0);
            ASSERT_EQ(rig.Model.Influence[c][r], 0.0L);
            // Half of 101 columns is 50.5, which gives 50 both to nearest-even and toward zero.
            ASSERT_EQ(cell.Potential, (c == 50 && r == 50) ? 1.0L : 0.0L) << c << "," << r;
        }
    }
    EXPECT_EQ(rig.Model.Cells[3][3].Age, 9) << "age is left for the next tick to set";
    EXPECT_EQ(rig.Model.LastDeveloped, 0);
    EXPECT_TRUE(PictureIsBlack(rig.Canvas));
    EXPECT_EQ(rig.Chart.Calls, (std::vector<std::string>{"RemoveAllItems", "AddMoveTo 0 0", "SetXRangeHigh 80"}));
}

TEST(NewSetup, RandomSeedsDrawColumnThenRowElevenTimes) {
    TModelRig rig;
    rig.Model.CreateCells();
    rig.Parameters.Rnd = true;
    // Eleven (column, row) draws: two repeats and one on the centre.
    rig.Random.Queued = {0, 0, 100, 100, 0, 0, 50, 50, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 100, 0};
    rig.Random.Ranges.clear();
    rig.Model.NewSetup();

    // Eleven pairs make 22 draws, each over the range 101, so that columns and rows run from 0 to
    // 100.
    EXPECT_EQ(rig.Random.Ranges, std::vector<std::int32_t>(22, 101));
    // (0, 0) is drawn twice, and (50, 50) is the centre that is seeded anyway, so eleven pairs
    // leave ten cells.
    EXPECT_EQ(CountCellsWithPotentialOne(rig.Model), 10);  // ten distinct cells, the centre among them
    for (auto [c, r] : {std::pair{0, 0}, {100, 100}, {50, 50}, {3, 4}, {13, 14}, {100, 0}})
        EXPECT_EQ(rig.Model.Cells[c][r].Potential, 1.0L);
    EXPECT_TRUE(PictureIsBlack(rig.Canvas)) << "seeds stay black until they develop";
}

TEST(NewSetup, ElevenDistinctSeedsAwayFromTheCentreGiveTwelve) {
    TModelRig rig;
    rig.Model.CreateCells();
    rig.Parameters.Rnd = true;
    // The pairs run from (0, 0) to (10, 20), all different and none the centre, which adds the
    // twelfth seed.
    for (std::int32_t i = 0; i < 11; ++i) rig.Random.Queued.insert(rig.Random.Queued.end(), {i, 2 * i});
    rig.Model.NewSetup();
    EXPECT_EQ(CountCellsWithPotentialOne(rig.Model), 12);
}

// The centre is rounded to nearest-even before the first tick and toward zero after it.
TEST(NewSetup, CentreColumnFollowsTheRoundingOfTheMoment) {
    // Half of 103 is 51.5: 52 to nearest-even, 51 toward zero. Half of 105 is 52.5, which gives 52
    // both ways, so only the row with 103 tells the two modes apart.
    struct {
        std::int32_t Columns, BeforeFirstTick, AfterFirstTick;
    } const cases[] = {{100, 50, 50}, {101, 50, 50}, {103, 52, 51}, {105, 52, 52}};
    for (const auto& c : cases) {
        // The tick of the previous case left truncation behind; the first setup of this one needs
        // rounding to nearest.
        const TRoundingGuard rounding;
        // A cell is four pixels wide and high, so 404 pixels give 101 rows and the centre row
        // stays 50 throughout.
        TModelRig rig(4 * c.Columns, 404);
        rig.Parameters.Probab = "100";  // nothing develops: the seed stays put
        rig.Model.CreateCells();
        EXPECT_EQ(rig.Model.Cells[c.BeforeFirstTick][50].Potential, 1.0L) << c.Columns << " columns";
        rig.Model.Timer1Timer();
        rig.Model.NewSetup();
        EXPECT_EQ(rig.Model.Cells[c.AfterFirstTick][50].Potential, 1.0L) << c.Columns << " columns";
        // With 103 columns the seed moves from 52 to 51; a count of one shows that the old one was
        // cleared.
        EXPECT_EQ(CountCellsWithPotentialOne(rig.Model), 1);
    }
}

TEST(NewSetup, InvalidDeathTextStopsAfterSeedingAndEmptyingTheChart) {
    TModelRig rig;
    rig.Model.CreateCells();
    rig.Model.Cells[10][10].SetState(1);
    rig.Chart.Calls.clear();
    // The second character is the letter O, not a zero.
    rig.Parameters.Death = "5O";
    // The inner catch checks the text and rethrows, so that EXPECT_THROW can check the type.
    EXPECT_THROW(
        {
            try {
                rig.Model.NewSetup();
            } catch (const EConvertError& error) {
                EXPECT_STREQ(error.what(), "'5O' is not a valid integer value");
                throw;
            }
        },
        EConvertError);
    EXPECT_EQ(rig.Model.Cells[10][10].State(), 0);
    EXPECT_EQ(rig.Model.Cells[50][50].Potential, 1.0L);
    // SetXRangeHigh is absent because the age text is converted only after the seeding and the
    // first two chart calls.
    EXPECT_EQ(rig.Chart.Calls, (std::vector<std::string>{"RemoveAllItems", "AddMoveTo 0 0"}));
}

TEST(NewSetup, AnEmptyFieldHasNoCellToSeed) {
    // Two pixels are half a cell, which rounds to even as 0 columns and 0 rows. Random seeds are
    // on, so setup must also cope with having no cell to draw, and the tick still counts a step.
    TModelRig rig(2, 2);
    rig.Parameters.Rnd = true;
    rig.Model.CreateCells();
    EXPECT_EQ(rig.Model.Cells.size(), 0u);
    rig.Model.Timer1Timer();
    EXPECT_EQ(rig.Run.Shown, std::vector<std::int32_t>{1});
}

}  // namespace
}  // namespace orvanta::testing
