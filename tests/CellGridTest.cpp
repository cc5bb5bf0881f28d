/*
 * Checks how the model's grid is sized, laid out, painted and joined at its edges. Each test
 * builds its own rigs or canvases, so no state passes between them. Tests that need the model's
 * cells call CreateCells first, then set cell fields directly and read back pixels, counts or
 * influence. No tick runs here: the neighbour rules are driven through TPlainTick on the model's
 * own cells.
 */
#include "ModelStandIns.h"
#include "PlainTick.h"

#include <gtest/gtest.h>

namespace orvanta::testing {
namespace {

TEST(GridSizing, PanelPixelsOverFourRoundToNearestEven) {
    // Halves go to the even count: 402 / 4 = 100.5 gives 100, but 406 / 4 = 101.5 gives 102. One
    // pixel gives no cell at all.
    struct {
        std::int32_t Pixels, Cells;
    } const cases[] = {{404, 101}, {402, 100}, {405, 101}, {406, 102}, {410, 102}, {6, 2}, {1, 0}};
    for (const auto& c : cases) {
        TModelRig rig(c.Pixels, 404);
        EXPECT_EQ(rig.Model.ColCount, c.Cells) << c.Pixels << " px wide";
        TModelRig tall(404, c.Pixels);
        EXPECT_EQ(tall.Model.RowCount, c.Cells) << c.Pixels << " px high";
    }
}

TEST(CellGrid, CellsAreIndexedColumnThenRowAndTileThePicture) {
    TModelRig rig;
    rig.Model.CreateCells();
    ASSERT_EQ(rig.Model.Cells.size(), 101u * 101u);
    for (std::int32_t c : {0, 1, 50, 100}) {
        for (std::int32_t r : {0, 7, 100}) {
            const TCell& cell = rig.Model.Cells[c][r];
            EXPECT_EQ(cell.PositionX(), 4 * c + 2);
            EXPECT_EQ(cell.PositionY(), 4 * r + 2);
            EXPECT_EQ(cell.Size(), 2);
        }
    }
    // The last cell covers pixels 400 to 403 and nothing beyond the picture.
    rig.Model.Cells[100][100].Gray = 255;
    rig.Model.Cells[100][100].Paint(rig.Canvas);
    EXPECT_EQ(rig.Canvas.Pixel(400, 400), clWhite);
    EXPECT_EQ(rig.Canvas.Pixel(403, 403), clWhite);
    EXPECT_EQ(rig.Canvas.Pixel(399, 403), clBlack);
}

TEST(CellPaint, UsesTheLowByteOfGray) {
    struct {
        std::int32_t Gray;
        // Values outside 0 to 255 wrap modulo 256: 300 - 256 = 44, and -995 + 4 * 256 = 29.
        std::uint8_t Level;
    } const cases[] = {{0, 0}, {255, 255}, {256, 0}, {-1, 255}, {300, 44}, {-995, 29}};
    for (const auto& c : cases) {
        TBitmapCanvas canvas(12, 12);
        canvas.Fill(RGB(1, 2, 3));
        TCell cell(6, 6, 2);
        cell.Gray = c.Gray;
        cell.Paint(canvas);
        EXPECT_EQ(canvas.PenWidth(), 0);
        for (std::int32_t y = 0; y < 12; ++y) {
            for (std::int32_t x = 0; x < 12; ++x) {
                // Centre 6 and size 2 cover pixels 4 to 7; the rest must keep the fill colour.
                const bool inside = x >= 4 && x < 8 && y >= 4 && y < 8;
                ASSERT_EQ(canvas.Pixel(x, y), inside ? GrayColor(c.Level) : RGB(1, 2, 3))
                    << "Gray " << c.Gray << " at " << x << "," << y;
            }
        }
    }
}

TEST(Torus, CornerNeighboursWrapToTheOppositeEdges) {
    TModelRig rig;
    rig.Model.CreateCells();
    const std::int32_t last = 100;
    // With 101 cells a side, index -1 wraps to 100, so all five touch (0, 0).
    for (auto [c, r] : {std::pair{last, last}, {last, 0}, {0, last}, {1, 1}, {last, 1}})
        rig.Model.Cells[c][r].SetState(1);
    rig.Model.Cells[0][0].SetState(1);  // the cell itself does not count
    const TPlainTick torus;
    std::int32_t count = 0;
    torus.CountDevelopedNeighbours(rig.Model.Cells, 0, 0, count);
    EXPECT_EQ(count, 5);

    for (auto [c, r] : {std::pair{last, last}, {last, 0}, {0, last}, {1, 1}})
        rig.Model.Cells[c][r].Potential = 0.9L;
    rig.Model.Cells[0][0].Potential = 0.5L;  // nor does its potential
    torus.GatherInfluence(rig.Model.Cells, rig.Model.Influence, 0, 0);
    // Each potential is divided by 9 before it is added; summing first could change the last bits,
    // which this comparison would catch.
    EXPECT_EQ(RealBytes(rig.Model.Influence[0][0]),
              RealBytes(0.9L / 9.0L + 0.9L / 9.0L + 0.9L / 9.0L + 0.9L / 9.0L));
}

}  // namespace
}  // namespace orvanta::testing
