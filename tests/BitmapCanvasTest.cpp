#include "BitmapCanvas.h"
#include "cell_P.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvanta::testing {
namespace {

TEST(BitmapCanvas, RectangleOutlinesWithPenFillsWithBrushAndExcludesRightAndBottom) {
    TBitmapCanvas canvas(8, 8);
    canvas.Fill(clBlack);
    canvas.SetPenColor(clRed);
    canvas.SetBrushColor(clWhite);
    canvas.Rectangle(1, 2, 6, 6);  // x 1..5, y 2..5
    const char* const expected[] = {
        "........", "........", ".RRRRR..", ".RWWWR..", ".RWWWR..", ".RRRRR..", "........", "........",
    };
    for (std::int32_t y = 0; y < 8; ++y) {
        for (std::int32_t x = 0; x < 8; ++x) {
            const char want = expected[y][x];
            const TColor color = want == 'R' ? clRed : want == 'W' ? clWhite : clBlack;
            EXPECT_EQ(canvas.Pixel(x, y), color) << x << "," << y;
        }
    }
}

TEST(BitmapCanvas, RectanglesAreClippedToThePicture) {
    TBitmapCanvas canvas(4, 4);
    canvas.Fill(clBlack);
    canvas.SetPenColor(clWhite);
    canvas.SetBrushColor(clWhite);
    canvas.Rectangle(-10, 2, 100, 100);
    canvas.Rectangle(3, 3, 3, 9);  // empty
    EXPECT_EQ(canvas.Pixel(0, 1), clBlack);
    EXPECT_EQ(canvas.Pixel(0, 2), clWhite);
    EXPECT_EQ(canvas.Pixel(3, 3), clWhite);
}

// The canvas skips squares already in their colour; anything else drawn over a
// square must make it paint again.
TEST(BitmapCanvas, RepaintingASquareAfterOtherDrawingRestoresIt) {
    TBitmapCanvas canvas(8, 8);
    canvas.Fill(clBlack);
    TCell cell(2, 2, 2);
    cell.Gray = 255;
    cell.Paint(canvas);
    canvas.SetPenColor(clRed);
    canvas.SetBrushColor(clRed);
    canvas.Rectangle(1, 1, 3, 3);  // not a whole square
    cell.Paint(canvas);
    canvas.Rectangle(-2, 3, 2, 9);  // over the square's edge, partly off the picture
    cell.Paint(canvas);
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t x = 0; x < 4; ++x) EXPECT_EQ(canvas.Pixel(x, y), clWhite) << x << "," << y;

    canvas.Fill(clBlack);
    cell.Paint(canvas);
    EXPECT_EQ(canvas.Pixel(3, 3), clWhite);
    EXPECT_EQ(canvas.Pixel(4, 4), clBlack);
}

TEST(BitmapCanvas, SquaresOnARaggedEdgeArePaintedToo) {
    TBitmapCanvas canvas(6, 6);  // one whole tile, then two pixels
    canvas.Fill(clBlack);
    TCell edge(6, 6, 2);
    edge.Gray = 255;
    edge.Paint(canvas);
    EXPECT_EQ(canvas.Pixel(4, 4), clWhite);
    EXPECT_EQ(canvas.Pixel(5, 5), clWhite);
    EXPECT_EQ(canvas.Pixel(3, 3), clBlack);
}

// The window repaints just what changed: each run of squares written in a band
// of square rows, not the box around all of them.
TEST(BitmapCanvas, ChangedAreasAreTheRunsOfSquaresWritten) {
    using TArea = TBitmapCanvas::TArea;
    const auto same = [](const std::vector<TArea>& areas, const std::vector<TArea>& expected) {
        if (areas.size() != expected.size()) return false;
        for (std::size_t i = 0; i < areas.size(); ++i)
            if (areas[i].Left != expected[i].Left || areas[i].Top != expected[i].Top ||
                areas[i].Right != expected[i].Right || areas[i].Bottom != expected[i].Bottom)
                return false;
        return true;
    };
    TBitmapCanvas canvas(26, 16);  // 6 whole squares and 2 pixels across, 4 down
    EXPECT_TRUE(same(canvas.TakeChangedAreas(), {{0, 0, 26, 16}})) << "a new picture is all new";
    EXPECT_TRUE(canvas.TakeChangedAreas().empty());

    const auto paint = [&](std::int32_t column, std::int32_t row, std::int32_t gray) {
        TCell cell(4 * column + 2, 4 * row + 2, 2);
        cell.Gray = gray;
        cell.Paint(canvas);
    };
    paint(0, 1, 100);
    paint(1, 1, 100);
    paint(4, 1, 100);
    paint(4, 2, 100);
    paint(5, 3, 0);
    paint(2, 0, 255);  // the picture starts white: no change
    EXPECT_TRUE(same(canvas.TakeChangedAreas(), {{0, 4, 8, 8}, {16, 4, 20, 8}, {16, 8, 20, 12}, {20, 12, 24, 16}}));

    canvas.SetPenColor(clRed);
    canvas.SetBrushColor(clRed);
    canvas.Rectangle(23, 5, 26, 7);  // across the ragged edge
    EXPECT_TRUE(same(canvas.TakeChangedAreas(), {{20, 4, 26, 8}}));

    canvas.Fill(clBlack);
    EXPECT_TRUE(same(canvas.TakeChangedAreas(), {{0, 0, 26, 16}}));
}

}  // namespace
}  // namespace orvanta::testing
