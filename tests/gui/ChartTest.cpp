/*
 * Checks the chart's axis ranges, tick labels, pixels, repaint counts and item list, on a bare
 * chart and inside the whole window. MoveTo and Line only add items; the picture changes at a
 * repaint, which a range setter, ShowGraf or SetActiveLayer(1) brings about. Tests that read
 * pixels after drawing therefore call SetActiveLayer(1) first. The window tests make the steps
 * themselves and compare the items, which hold a run's counts, with the number of lines the latest
 * repaint drew.
 */
#include "AxisTicks.h"
#include "ChartRig.h"
#include "RChart.h"
#include "RoundingGuard.h"
#include "WindowRig.h"

#include <QExposeEvent>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <string>
#include <cmath>
#include <functional>

namespace orvanta::testing {
namespace {

// Without the alpha byte, which has to be masked off a pixel before it is compared with these.
constexpr QRgb Red = 0xFF0000, Black = 0x000000, White = 0xFFFFFF;

TEST(ChartAxis, SettingAnEndKeepsTheOtherAtLeastMinRangeAway) {
    struct {
        double Low, High;       // before
        bool SetHigh;           // which end is set
        double Value;
        double NewLow, NewHigh;  // after
    } const cases[] = {
        {0.0, 1.0, true, 50.0, 0.0, 50.0},
        {0.0, 50.0, true, 0.0, -1e-10, 0.0},    // "die with age :" 0 at "new Setup"
        {0.0, 50.0, true, 5e-11, 5e-11 - 1e-10, 5e-11},
        {0.0, 50.0, true, -20.0, 0.0, -20.0},    // an end below the other is kept
        {0.0, 50.0, false, 50.0, 50.0, 50.0 + 1e-10},
        {0.0, 50.0, false, 49.0, 49.0, 50.0},
        {0.0, 50.0, true, 1e-10, 0.0, 1e-10},  // exactly MinRange apart is far enough
    };
    // Only the distance between the ends counts, not their order: with the low end at 0, a high
    // end of 5e-11 is too near and pushes the low end to -5e-11, while -20 is 20 away and leaves
    // it at 0. The end that moves is the one not being set.
    for (const auto& c : cases) {
        TRChart chart;
        chart.Scale1X.SetRangeLow(c.Low);
        chart.Scale1X.SetRangeHigh(c.High);
        if (c.SetHigh)
            chart.Scale1X.SetRangeHigh(c.Value);
        else
            chart.Scale1X.SetRangeLow(c.Value);
        // Compared exactly, which is why the table writes 5e-11 - 1e-10 as a subtraction: the
        // expected value is then rounded as the chart's own is.
        EXPECT_EQ(chart.Scale1X.RangeLow(), c.NewLow) << c.Value;
        EXPECT_EQ(chart.Scale1X.RangeHigh(), c.NewHigh) << c.Value;
    }
}

TEST(ChartAxis, NewSetupWithDeathZeroPutsTheLowEndJustBelow) {
    TWindowRig rig;
    rig.Form->E_death->setText("0");
    QTest::mouseClick(rig.Form->B_setup, Qt::LeftButton);
    // The high end takes the typed 0 and so meets the low end, which has to give way by 1e-10; the
    // axis keeps a width to map values on.
    EXPECT_EQ(rig.Form->RChart1->Scale1X.RangeHigh(), 0.0);
    EXPECT_EQ(rig.Form->RChart1->Scale1X.RangeLow(), -1e-10);
}

TEST(ChartPicture, PlottingAreaIsWhiteWithABlackFrameOnItsBorder) {
    TChartRig rig;
    // Both corners belong to the area: 300 columns by 261 rows in a chart of 369 x 320. The frame
    // takes the outermost pixels of the area itself, so white begins at (51, 21).
    EXPECT_EQ(rig.Chart.PlottingArea(), QRect(QPoint(50, 20), QPoint(349, 280)));
    for (int x : {50, 120, 349}) {
        EXPECT_EQ(rig.At(x, 20), Black) << x;
        EXPECT_EQ(rig.At(x, 280), Black) << x;
    }
    for (int y : {20, 150, 280}) {
        EXPECT_EQ(rig.At(50, y), Black) << y;
        EXPECT_EQ(rig.At(349, y), Black) << y;
    }
    EXPECT_EQ(rig.At(51, 21), White);
    EXPECT_EQ(rig.At(348, 279), White);
    EXPECT_NE(rig.At(350, 150), White) << "outside is the window's colour";
    EXPECT_NE(rig.At(49, 150), Black);
}

TEST(ChartPicture, SegmentsLandWhereTheMappingPutsThem) {
    TChartRig rig;
    rig.Chart.MoveTo(0, 0);
    rig.Chart.Line(0, 0, 1, 0);           // a zero count lies on the bottom border
    rig.Chart.Line(10, 5000, 20, 5000);   // horizontal
    rig.Chart.Line(30, 0, 30, 10301);     // vertical, from bottom to top border
    rig.Chart.Line(40, 2000, 40, 2000);   // both ends on one pixel
    rig.Chart.SetActiveLayer(1);

    // 300 columns have 299 gaps between them, and 261 rows 260. The value 10 falls on 50 + 59.8,
    // column 110; the count 5000 on 280 - 126.2, row 154. Rows are counted downwards, hence the
    // minus.
    const auto column = [](double x) { return static_cast<int>(std::lrint(50 + 299 * x / 50)); };
    const auto row = [](double y) { return static_cast<int>(std::lrint(280 - 260 * y / 10301)); };
    for (int x = column(0); x <= column(1); ++x) EXPECT_EQ(rig.At(x, 280), Red) << x;
    for (int x = column(10); x <= column(20); ++x) EXPECT_EQ(rig.At(x, row(5000)), Red) << x;
    // Both end pixels are drawn and nothing beyond them: the line covers columns 110 to 170, so
    // 109 and 171 must be free of red.
    EXPECT_NE(rig.At(column(10) - 1, row(5000)), Red);
    EXPECT_NE(rig.At(column(20) + 1, row(5000)), Red);
    for (int y = 20; y <= 280; ++y) EXPECT_EQ(rig.At(column(30), y), Red) << y;
    EXPECT_EQ(rig.At(column(40), row(2000)), Red);
    EXPECT_NE(rig.At(column(40) + 1, row(2000)), Red);
    // The move-to is an item as well, but no line.
    EXPECT_EQ(rig.Chart.LinesOnScreen(), 4);
}

TEST(ChartPicture, NothingIsDrawnOutsideThePlottingArea) {
    TChartRig rig;
    rig.Chart.Line(-10, -5000, 80, 20000);
    rig.Chart.Line(0, 100, 300, 100);  // far past the right end
    // These ends map to pixel positions near 6e300, far beyond an int, so the line has to be cut
    // to the plotting area before its ends become whole pixels.
    rig.Chart.Line(-1e300, 1e300, 1e300, -1e300);
    rig.Chart.SetActiveLayer(1);
    const QImage& picture = rig.Chart.Picture();
    int redInside = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if ((picture.pixel(x, y) & 0xFFFFFF) != Red) continue;
            ASSERT_TRUE(rig.Chart.PlottingArea().contains(x, y)) << x << "," << y;
            ++redInside;
        }
    }
    // The line at count 100, cut at the right end, alone fills one row from column 50 to 349,
    // which is 300 pixels. Fewer would mean that lines were dropped instead of clipped.
    EXPECT_GT(redInside, 299);
}

// Ticks are spaced by the widest label as well as by a least distance, so the
// labels never overlap, whatever the range, and each stands by its tick. The
// window draws rounding toward zero from its first tick on (where an overflow
// gives the largest real instead of infinity), so both modes are tried.
TEST(ChartAxis, LabelsNeverOverlapOnAnyRange) {
    struct {
        const char* Range;
        double Low, High;
    } const cases[] = {
        {"a run", 0, 50},
        {"the counts", 0, 10301},
        {"die with age 0", -1e-10, 0},
        {"tiny", 1e-300, 3e-300},
        {"tiny far from 0", 1e10, 1e10 + 1e-4},
        {"huge", 0, 1e300},
        {"huge both ways", -1e308, 1e308},
        {"negative", -2147483648.0, -2147483000.0},
        {"reversed", 50, -7},
        {"long numbers", 123456789, 987654321},
        {"fractions", 0.1, 0.7},
    };
    for (const int rounding : {FE_TONEAREST, FE_TOWARDZERO}) {
        for (const auto& c : cases) {
            // Made before the rig and so destroyed after it: the chart is built, scaled and
            // labelled in the rounding mode under test.
            const TRoundingGuard guard(rounding);
            const std::string context = std::string(c.Range) + (rounding == FE_TONEAREST ? "" : ", toward zero");
            TChartRig rig;
            const QRect area = rig.Chart.PlottingArea();
            for (TScale* scale : {&rig.Chart.Scale1X, &rig.Chart.Scale1Y}) {
                scale->SetRangeLow(c.Low);
                scale->SetRangeHigh(c.High);
                const bool horizontal = scale == &rig.Chart.Scale1X;
                auto labels = rig.Chart.AxisLabels(*scale);
                EXPECT_FALSE(labels.empty()) << context;
                // In the order they stand on the axis: left to right, bottom to top.
                std::sort(labels.begin(), labels.end(), [&](const auto& a, const auto& b) {
                    // Rows grow downwards, so the lowest label on the Y axis has the largest top
                    // and comes first.
                    return horizontal ? a.Box.left() < b.Box.left() : a.Box.top() > b.Box.top();
                });
                for (std::size_t i = 0; i < labels.size(); ++i) {
                    const QRectF& box = labels[i].Box;
                    const std::string label = context + ": " + labels[i].Text.toStdString();
                    EXPECT_LE(labels[i].Text.size(), 22) << label;
                    // The boxes are in real coordinates, where the area's last pixel reaches to
                    // right() + 1 or bottom() + 1; a label centred on the last tick may lie within
                    // that pixel.
                    if (horizontal)
                        EXPECT_TRUE(box.center().x() >= area.left() && box.center().x() <= area.right() + 1) << label;
                    else
                        EXPECT_TRUE(box.center().y() >= area.top() && box.center().y() <= area.bottom() + 1) << label;
                    if (i == 0) continue;
                    const QRectF& before = labels[i - 1].Box;
                    // Two neighbours with the same text would mean too few decimals for the step
                    // between their ticks.
                    EXPECT_NE(labels[i - 1].Text, labels[i].Text) << label;
                    if (horizontal)
                        EXPECT_LT(before.right(), box.left()) << label;
                    else
                        EXPECT_LT(box.bottom(), before.top()) << label;
                }
            }
        }
    }
}

TEST(ChartAxis, LabelsHaveTheDecimalsTheirStepNeeds) {
    struct {
        double Value, Step;
        const char* Label;
    } const cases[] = {{50, 10, "50"},     {0.5, 0.1, "0.5"},        {0.25, 0.05, "0.25"},   {-5e-11, 5e-11, "-5e-11"},
                       {0, 1e-11, "0"},    {2e299, 1e299, "2e299"}, {1e10 + 2e-5, 1e-5, "1.000000000000002e10"},
                       {-20, 20, "-20"}};
    // The step sets the decimals, not the value: 0.25 by steps of 0.05 needs two. In exponent form
    // they are counted from the value's leading digit: from 1e10 down to a step of 1e-5 is 15
    // places, hence 1.000000000000002e10. Zero stays a plain 0 however small the step.
    for (const auto& c : cases) EXPECT_EQ(AxisTickLabel(c.Value, c.Step).toStdString(), c.Label) << c.Value;
}

TEST(ChartPicture, TitleEndsAtTheTopRightAnchorAndAxesAreLabelled) {
    TChartRig rig;
    const QImage& picture = rig.Chart.Picture();
    // True if at least one pixel is darker than grey 100; smoothed text need not contain pure
    // black. The areas are given as left, top, width and height, and stay clear of the black
    // frame, which would count as dark.
    const auto darkIn = [&](QRect area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (qGray(picture.pixel(x, y)) < 100) return true;
        return false;
    };
    EXPECT_TRUE(darkIn({300, 4, 50, 12})) << "title left of x 349, from y 4";
    // Columns 350 to 368, up to the chart's right edge.
    EXPECT_FALSE(darkIn({350, 0, 19, 19})) << "nothing right of the anchor";
    EXPECT_TRUE(darkIn({40, 282, 300, 30})) << "X axis ticks and labels";
    EXPECT_TRUE(darkIn({0, 20, 49, 261})) << "Y axis ticks and labels";
}

TEST(ChartRepaints, EachOperationRepaintsAsPromised) {
    TChartRig rig;
    struct {
        const char* Operation;
        std::function<void(TRChart&)> Call;
        int Repaints;
    } const cases[] = {
        {"ClearGraf", [](TRChart& c) { c.ClearGraf(); }, 0},
        {"MoveTo", [](TRChart& c) { c.MoveTo(0, 0); }, 0},
        {"Line", [](TRChart& c) { c.Line(0, 0, 1, 1); }, 0},
        {"DataColor", [](TRChart& c) { c.DataColor = Qt::red; }, 0},
        {"RangeHigh", [](TRChart& c) { c.Scale1X.SetRangeHigh(50); }, 1},
        {"RangeLow unchanged", [](TRChart& c) { c.Scale1Y.SetRangeLow(0); }, 1},
        {"layer 1", [](TRChart& c) { c.SetActiveLayer(1); }, 1},
        {"layer 1 again", [](TRChart& c) { c.SetActiveLayer(1); }, 1},
        {"layer 3", [](TRChart& c) { c.SetActiveLayer(3); }, 0},
        {"redraw", [](TRChart& c) { c.ShowGraf(); }, 1},
    };
    for (const auto& c : cases) {
        // The rig has already caused repaints, so only the difference counts. It is read right
        // after the call: a repaint merely queued for the event loop would be missed. The cases
        // share one chart and run in order, so "layer 1 again" really sets the layer that is
        // already active.
        const int before = rig.Chart.PaintCount();
        c.Call(rig.Chart);
        EXPECT_EQ(rig.Chart.PaintCount() - before, c.Repaints) << c.Operation;
    }
    // Layer 3 was refused: it neither repainted nor replaced the active layer.
    EXPECT_EQ(rig.Chart.ActiveLayer(), 1);
}

TEST(ChartItems, EveryItemKeepsTheLayerAndColourItWasAddedWith) {
    TChartRig rig;
    rig.Chart.SetActiveLayer(2);
    rig.Chart.DataColor = Qt::blue;
    rig.Chart.Line(0, 0, 1, 1);
    rig.Chart.SetActiveLayer(1);
    rig.Chart.DataColor = Qt::red;
    rig.Chart.MoveTo(0, 0);
    // Changing the layer or the colour adds no item and leaves earlier items as they were.
    ASSERT_EQ(rig.Chart.Items().size(), 2u);
    EXPECT_EQ(rig.Chart.Items()[0].Layer, 2);
    EXPECT_EQ(rig.Chart.Items()[0].Color, QColor(Qt::blue));
    EXPECT_EQ(rig.Chart.Items()[1].Layer, 1);
    EXPECT_EQ(rig.Chart.Items()[1].Kind, TChartItem::TKind::MoveTo);
}

TEST(DevelopmentChart, DefaultRunLeavesFiftySegmentsAndShowsFortyNine) {
    TWindowRig rig;
    rig.Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.Form.get()));
    rig.Form->Timer1->SetEnabled(false);  // ticks come from the test alone
    QTest::mouseClick(rig.Form->B_setup, Qt::LeftButton);
    TRChart& chart = *rig.Form->RChart1;
    EXPECT_EQ(chart.Scale1X.RangeLow(), 0.0);
    EXPECT_EQ(chart.Scale1X.RangeHigh(), 50.0);
    EXPECT_EQ(chart.Scale1Y.RangeLow(), 0.0);
    // One for each of the 101 x 101 cells and 100 to spare: 10301, the range the chart rig uses
    // too.
    EXPECT_EQ(chart.Scale1Y.RangeHigh(), 101.0 * 101.0 + 100.0);
    ASSERT_EQ(chart.Items().size(), 1u);
    EXPECT_EQ(chart.Items()[0].Kind, TChartItem::TKind::MoveTo);

    const int paintsBefore = chart.PaintCount();
    EXPECT_EQ(rig.RunWhileEnabled(1000), 50);
    EXPECT_EQ(chart.PaintCount() - paintsBefore, 50) << "one repaint per tick";
    ASSERT_EQ(chart.Items().size(), 51u);
    // A step repaints first and adds its segment afterwards, as DrawLikeARun does, so the repaint
    // of tick 50 shows segments 1 to 49 and the last one waits for another repaint.
    EXPECT_EQ(chart.LinesOnScreen(), 49);
    // Item 0 is the move-to, so the item at index n is the segment of step n, from n - 1 to n.
    const TChartItem& first = chart.Items()[1];
    EXPECT_EQ(first.X1, 0.0);
    EXPECT_EQ(first.Y1, 0.0);
    EXPECT_EQ(first.X2, 1.0);
    EXPECT_EQ(first.Color, QColor(Qt::red));
    const TChartItem& last = chart.Items()[50];
    EXPECT_EQ(last.X2, 50.0);
    // Each segment starts from the count where the one before ended.
    EXPECT_EQ(last.Y1, chart.Items()[49].Y2);

    // Gives a repaint that was only queued the chance to happen; the count must stay the same.
    TWindowRig::RunEventLoop(50);
    EXPECT_EQ(chart.LinesOnScreen(), 49) << "nothing but the window system repaints the chart now";
    // The window system asks: an expose of the window (uncovered, mapped again)
    // repaints the chart, and all fifty are drawn.
    QExposeEvent expose(QRegion(QRect(QPoint(0, 0), rig.Form->windowHandle()->size())));
    // sendEvent delivers the event before it returns, so the result can be read on the next line.
    QCoreApplication::sendEvent(rig.Form->windowHandle(), &expose);
    EXPECT_EQ(chart.LinesOnScreen(), 50);

    QTest::mouseClick(rig.Form->B_setup, Qt::LeftButton);
    ASSERT_EQ(chart.Items().size(), 1u);
    EXPECT_EQ(chart.Items()[0].Kind, TChartItem::TKind::MoveTo);
}

TEST(DevelopmentChart, StepsPastTwoHundredNinetyNineAddNothing) {
    TWindowRig rig;
    // A death age far above 301 keeps the run from ending before the chart is full.
    rig.Form->E_death->setText("100000");
    QTest::mouseClick(rig.Form->B_setup, Qt::LeftButton);
    for (int tick = 0; tick < 301; ++tick) rig.Tick();
    const TRChart& chart = *rig.Form->RChart1;
    // The move-to and 299 segments; ticks 300 and 301 added none.
    EXPECT_EQ(chart.Items().size(), 300u);
    EXPECT_EQ(chart.Items().back().X2, 299.0);
    // Two more ticks have run since the last segment, yet the count still has to be the one
    // charted at step 299.
    EXPECT_EQ(rig.Form->Model().LastDeveloped, static_cast<std::int32_t>(chart.Items().back().Y2));
}

// Repaints draw only the segments added since the last one; the picture must
// be the one a full composition gives.
TEST(ChartPicture, DrawingSegmentByStepGivesTheFullPicture) {
    TChartRig rig;
    // The axis ends at 50, so segments 51 to 60 lie beyond it and the step-by-step drawing has to
    // clip as the full one does.
    rig.DrawLikeARun(60, 173);
    // A copy of the pixels, since Picture() returns a reference to an image that later repaints
    // change.
    const QImage stepByStep = rig.Chart.Picture().copy();
    rig.Chart.RepaintAll();
    EXPECT_EQ(PictureDifference(stepByStep, rig.Chart.Picture()), "");

    rig.Chart.Scale1X.SetRangeHigh(100.0);  // a new range moves every segment
    EXPECT_NE(PictureDifference(stepByStep, rig.Chart.Picture()), "");
    rig.Chart.ClearGraf();
    // ClearGraf does not repaint, so the old lines stay in the picture until this call.
    rig.Chart.SetActiveLayer(1);
    EXPECT_EQ(rig.Chart.LinesOnScreen(), 0);
    // Step 10 ended at the count 10 x 173 = 1730. On the axis to 100 that is column 80, row 236, a
    // pixel the line had covered.
    EXPECT_EQ(rig.At(rig.Chart.ToPixel(1, 10, 1730).x(), rig.Chart.ToPixel(1, 10, 1730).y()), White);
    // Emptied, the chart erased its segments alone: what is left is its background.
    const QImage emptied = rig.Chart.Picture().copy();
    rig.Chart.RepaintAll();
    EXPECT_EQ(PictureDifference(emptied, rig.Chart.Picture()), "");
}

}  // namespace
}  // namespace orvanta::testing
