// A chart of the window's size on the screen, with the window's axes after
// start-up and its red pen; and where two of its pictures differ.
#pragma once

#include "Differences.h"
#include "RChart.h"

#include <QTest>
#include <gtest/gtest.h>

#include <string>

namespace orvanta::testing {

// Empty when the two pictures are equal; else how many pixels differ and the
// first (in the screen's pixels), or their sizes.
inline std::string PictureDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.format() != QImage::Format_RGB32 || b.format() != QImage::Format_RGB32)
        return a == b ? std::string() : "pictures of another size or kind";
    return PixelDifference(reinterpret_cast<const std::uint32_t*>(a.constBits()), std::size_t(a.bytesPerLine()) / 4,
                           reinterpret_cast<const std::uint32_t*>(b.constBits()), std::size_t(b.bytesPerLine()) / 4,
                           a.width(), a.height());
}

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
    // A line drawn as a run draws it, a segment a repaint, and shown: the
    // segment of step n ends at the count n x spread modulo 10301.
    void DrawLikeARun(int steps, int spread) {
        Chart.MoveTo(0, 0);
        double last = 0;
        for (int step = 1; step <= steps; ++step) {
            const double developed = (step * spread) % 10301;
            Chart.SetActiveLayer(1);
            Chart.Line(step - 1, last, step, developed);
            last = developed;
        }
        Chart.SetActiveLayer(1);
    }
    // The colour of a pixel of the latest picture, in the screen's pixels.
    QRgb At(int x, int y) const { return Chart.Picture().pixel(x, y) & 0xFFFFFF; }
    TRChart Chart;
};

}  // namespace orvanta::testing
