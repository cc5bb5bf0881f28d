// A chart of the window's size on the screen, with the window's axes after
// start-up and its red pen.
#pragma once

#include "RChart.h"

#include <QTest>
#include <gtest/gtest.h>

namespace orvanta::testing {

struct TChartRig {
    TChartRig() {
        Chart.resize(369, 320);
        Chart.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&Chart));
        Chart.Scale1X.SetRangeLow(0.0);
        Chart.Scale1X.SetRangeHigh(50.0);
        Chart.Scale1Y.SetRangeLow(0.0);
        Chart.Scale1Y.SetRangeHigh(10301.0);
        Chart.DataColor = Qt::red;
    }
    // The colour of a pixel of the latest picture, in the screen's pixels.
    QRgb At(int x, int y) const { return Chart.Picture().pixel(x, y) & 0xFFFFFF; }
    TRChart Chart;
};

}  // namespace orvanta::testing
