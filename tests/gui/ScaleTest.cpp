// The window at any display scale (QT_SCALE_FACTOR; CTest runs this suite at
// 1.25, 1.5, 2 and 3 as well): lines, frames and text are drawn in the screen's
// own pixels, and the panel's edge meets the cells without a gap.
#include "ChartRig.h"
#include "WindowRig.h"

#include <QPixmap>
#include <QtMath>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace orvanta::testing {
namespace {

// Walks from `from` in steps of (dx, dy) while the pixel has the colour;
// returns how many it passed.
int RunOf(const QImage& image, QPoint from, int dx, int dy, QRgb color) {
    int count = 0;
    for (QPoint at = from; image.rect().contains(at) && (image.pixel(at) & 0xFFFFFF) == (color & 0xFFFFFF);
         at += QPoint(dx, dy))
        ++count;
    return count;
}

TEST(Crisp, TheChartFrameIsEquallyWideOnEverySide) {
    const TChartRig rig;
    const TRChart& chart = rig.Chart;
    const QImage& picture = chart.Picture();
    const qreal ratio = picture.devicePixelRatio();
    const QPoint centre = QPointF(chart.PlottingArea().center() * ratio).toPoint();
    const int left = RunOf(picture, centre, -1, 0, 0xFFFFFF), right = RunOf(picture, centre, 1, 0, 0xFFFFFF);
    const int up = RunOf(picture, centre, 0, -1, 0xFFFFFF), down = RunOf(picture, centre, 0, 1, 0xFFFFFF);
    const int frame = RunOf(picture, centre - QPoint(left, 0), -1, 0, 0x000000);
    EXPECT_EQ(frame, std::max(1, qRound(ratio))) << "scale " << ratio;
    EXPECT_EQ(RunOf(picture, centre + QPoint(right, 0), 1, 0, 0x000000), frame);
    EXPECT_EQ(RunOf(picture, centre - QPoint(0, up), 0, -1, 0x000000), frame);
    EXPECT_EQ(RunOf(picture, centre + QPoint(0, down), 0, 1, 0x000000), frame);
}

// The chart on the screen is its picture, pixel for pixel, after a line drawn
// a segment a repaint as a run draws it.
TEST(Crisp, TheChartShowsItsPictureOnePixelForOne) {
    TChartRig rig;
    rig.DrawLikeARun(50, 997);
    const QImage shown = rig.Chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // At a fractional scale the picture may have a column or row more than the
    // screen shows of the control.
    const QRect both = shown.rect() & rig.Chart.Picture().rect();
    EXPECT_EQ(PictureDifference(shown.copy(both), rig.Chart.Picture().copy(both)), "")
        << "at scale " << rig.Chart.Picture().devicePixelRatio();
}

// Text composed at the control's resolution and then scaled up would show as
// blocks of k x k equal pixels; drawn at the screen's resolution it does not.
TEST(Crisp, TheChartsTextIsDrawnAtTheScreensResolution) {
    const TChartRig rig;
    const TRChart& chart = rig.Chart;
    const QImage& picture = chart.Picture();
    const int k = qRound(picture.devicePixelRatio());
    if (k < 2 || picture.devicePixelRatio() != k) GTEST_SKIP() << "needs a whole scale of 2 or more";
    const QRect title(QPoint(150 * k, 2 * k), QPoint(349 * k, 18 * k));  // where the title stands
    int unevenBlocks = 0, darkPixels = 0;
    for (int y = title.top(); y + k - 1 <= title.bottom(); y += k) {
        for (int x = title.left(); x + k - 1 <= title.right(); x += k) {
            bool even = true;
            for (int dy = 0; dy < k; ++dy)
                for (int dx = 0; dx < k; ++dx) {
                    even = even && picture.pixel(x + dx, y + dy) == picture.pixel(x, y);
                    darkPixels += qGray(picture.pixel(x + dx, y + dy)) < 128;
                }
            unevenBlocks += !even;
        }
    }
    EXPECT_GT(darkPixels, 100) << "the title is there";
    EXPECT_GT(unevenBlocks, 20);
}

// From the middle of the panel outward on each side: the cells (all black
// before the first tick), then the two lines of the edge, then the window's
// background; never a pixel of background between the cells and the edge.
TEST(Crisp, ThePanelsEdgeMeetsTheCellsWithoutAGap) {
    TWindowRig rig;
    rig.Form->Timer1->SetEnabled(false);
    rig.Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.Form.get()));
    const QImage shot = rig.Form->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = shot.devicePixelRatio();
    const QRect panel = rig.Form->ZeichenPanel->geometry().translated(
        rig.Form->ZeichenPanel->parentWidget()->mapTo(rig.Form.get(), QPoint(0, 0)));
    const QRgb background = rig.Form->palette().color(QPalette::Window).rgb();
    // Off the seed in the centre, on the panel's diagonal.
    const QPoint inside = ((QPointF(panel.topLeft()) + QPointF(100, 150)) * ratio).toPoint();
    const double edge = 2 * ratio;
    for (const QPoint direction : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)}) {
        const int cells = RunOf(shot, inside, direction.x(), direction.y(), 0x000000);
        QPoint at = inside + direction * cells;
        int edgePixels = 0;
        while (shot.rect().contains(at) && (shot.pixel(at) & 0xFFFFFF) != (background & 0xFFFFFF)) {
            ++edgePixels;
            at += direction;
        }
        EXPECT_GE(edgePixels, std::floor(edge)) << "towards " << direction.x() << "," << direction.y();
        EXPECT_LE(edgePixels, std::ceil(edge)) << "towards " << direction.x() << "," << direction.y();
    }
}

// The cells reach the screen as sharp blocks: every screen pixel of the cell
// image shows the picture's pixel under its centre, also after ticks have
// changed parts of it.
TEST(Crisp, TheCellImageShowsThePictureInSharpBlocks) {
    TWindowRig rig;
    rig.Form->Timer1->SetEnabled(false);
    rig.Form->Cb_rnd->setChecked(true);
    rig.Form->B_setupClick(nullptr);
    rig.Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.Form.get()));
    for (int tick = 0; tick < 30; ++tick) {
        rig.Tick();
        QApplication::processEvents();
    }
    const QImage shot = rig.Form->CellImage->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = shot.devicePixelRatio();
    const TBitmapCanvas& picture = rig.Form->CellImage->Canvas();
    // The visible part (the panel's edge hides the picture beyond 400 pixels)
    // as the screen should show it.
    QImage expected(qFloor(400 * ratio), qFloor(400 * ratio), QImage::Format_RGB32);
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            expected.setPixel(x, y, picture.Pixel(static_cast<int>(std::floor((x + 0.5) / ratio)),
                                                  static_cast<int>(std::floor((y + 0.5) / ratio))));
    EXPECT_EQ(PictureDifference(shot.copy(expected.rect()), expected), "") << "at scale " << ratio;
}

}  // namespace
}  // namespace orvanta::testing
