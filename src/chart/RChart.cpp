#include "RChart.h"

#include "AxisTicks.h"
#include "ScreenPixels.h"

#include <QFont>
#include <QFontMetricsF>
#include <QtMath>
#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>

namespace orvanta {

void TScale::SetRangeLow(double low) {
    RangeLow_ = low;
    if (std::fabs(RangeHigh_ - low) < MinRange_) RangeHigh_ = low + MinRange_;
    Chart_.RepaintNow();
}

void TScale::SetRangeHigh(double high) {
    RangeHigh_ = high;
    if (std::fabs(RangeLow_ - high) < MinRange_) RangeLow_ = high - MinRange_;
    Chart_.RepaintNow();
}

TRChart::TRChart(QWidget* parent) : QWidget(parent), DataColor(Qt::black), WindColor_(palette().color(QPalette::Button)) {
    setObjectName(QStringLiteral("RChart1"));
    setFocusPolicy(Qt::NoFocus);
    // The whole control is painted from our own picture on every paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TRChart::AddItem(TChartItem::TKind kind, double x1, double y1, double x2, double y2) {
    Items_.push_back({kind, ActiveLayer_, DataColor, x1, y1, x2, y2});
}

void TRChart::ClearGraf() {
    Items_.clear();
    ItemsInPicture_ = 0;
    ItemsToErase_ = true;  // at the next repaint
}

void TRChart::MoveTo(double x, double y) { AddItem(TChartItem::TKind::MoveTo, x, y, x, y); }

void TRChart::Line(double x1, double y1, double x2, double y2) { AddItem(TChartItem::TKind::Line, x1, y1, x2, y2); }

void TRChart::SetActiveLayer(int layer) {
    if (layer != 1 && layer != 2) return;
    ActiveLayer_ = layer;
    if (AutoRedraw) RepaintNow();
}

// Items lie in the plotting area only, so with AutoRedraw on (where only the
// plotting area is drawn afresh) and off (the whole chart) the same repaint
// brings the screen up to date.
void TRChart::ShowGraf() { RepaintNow(); }

// The screen is brought up to date where it differs from the picture: on a
// running chart that is the one segment added since the last repaint. It is
// shown at once together with whatever else of the window waits to be shown
// (a running window's cells and step label): one trip to the display server.
void TRChart::RepaintNow() {
    ++PaintCount_;
    Stale_ += ComposePicture();
    if (Stale_.isEmpty() || !isVisible()) return;
    update(Stale_);
    QEvent showNow(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window(), &showNow);
}

void TRChart::RepaintAll() {
    PictureHasBackground_ = false;
    Stale_ = rect();
    RepaintNow();
}

QRect TRChart::PlottingArea() const {
    return QRect(QPoint(LRim, TRim), QPoint(width() - RRim - ShadowWidth, height() - BRim - ShadowWidth));
}

qreal TRChart::DeviceRatio() const { return devicePixelRatioF(); }

// A control's pixel p covers the screen's pixels from round(p * ratio) on.
QRect TRChart::DeviceArea() const {
    const QRect area = PlottingArea();
    const qreal ratio = DeviceRatio();
    return QRect(QPoint(qRound(area.left() * ratio), qRound(area.top() * ratio)),
                 QPoint(qRound((area.right() + 1) * ratio) - 1, qRound((area.bottom() + 1) * ratio) - 1));
}

int TRChart::DeviceLineWidth() const { return std::max(1, qRound(DeviceRatio())); }

namespace {

// Whole pixels in the current rounding direction, kept well inside int.
int WholePixel(double v) { return static_cast<int>(std::lrint(std::clamp(v, -1e9, 1e9))); }

// Where a data value falls between two pixel borders of an axis.
double Mapped(double value, const TScale& scale, double from, double to) {
    const double low = scale.RangeLow(), high = scale.RangeHigh();
    if (!IsHuge(value) && !IsHuge(low) && !IsHuge(high)) return from + (to - from) * (value - low) / (high - low);
    // The differences or the product could overflow, which while rounding
    // toward zero would not even show as infinity: the fraction first, on halves.
    return from + (to - from) * ((value / 2 - low / 2) / (high / 2 - low / 2));
}

}  // namespace

QPoint TRChart::ToPixel(int layer, double x, double y) const {
    const TScale& sx = layer == 2 ? Scale2X : Scale1X;
    const TScale& sy = layer == 2 ? Scale2Y : Scale1Y;
    const QRect area = PlottingArea();
    return {WholePixel(Mapped(x, sx, area.left(), area.right())), WholePixel(Mapped(y, sy, area.bottom(), area.top()))};
}

// The same mapping on the screen's pixels: a line DeviceLineWidth() wide starts
// at the returned pixel, so at ratio 1 this is ToPixel.
QPoint TRChart::ToDevicePixel(int layer, double x, double y) const {
    const TScale& sx = layer == 2 ? Scale2X : Scale1X;
    const TScale& sy = layer == 2 ? Scale2Y : Scale1Y;
    const QRect area = DeviceArea();
    const int inset = DeviceLineWidth() - 1;
    return {WholePixel(Mapped(x, sx, area.left(), area.right() - inset)),
            WholePixel(Mapped(y, sy, area.bottom() - inset, area.top()))};
}

void TRChart::paintEvent(QPaintEvent* event) {
    Stale_ += ComposePicture();
    QPainter painter(this);
    DrawScreenPixels(painter, Picture_, event->region());
    Stale_ -= event->region();
}

void TRChart::hideEvent(QHideEvent* event) {
    Stale_ = rect();
    QWidget::hideEvent(event);
}

void TRChart::resizeEvent(QResizeEvent* event) {
    Stale_ = rect();
    QWidget::resizeEvent(event);
}

// Brings Picture_ up to date with the background and every item; returns the
// part of the control (in its own pixels) that changed.
QRect TRChart::ComposePicture() {
    QRect changed;
    const bool newBackground = ComposeBackground() || Picture_.size() != Background_.size();
    if (newBackground || !PictureHasBackground_) {
        Picture_ = Background_.copy();
        PictureHasBackground_ = true;
        ItemsInPicture_ = 0;
        ItemsArea_ = QRect();
        ItemsToErase_ = false;
        LinesOnScreen_ = 0;
        // Items lie in the plotting area alone: where only they went, the rest
        // of the picture is as it was.
        changed = newBackground ? Picture_.rect() : DeviceArea();
        DrawItems(0);
    } else {
        if (ItemsToErase_) changed = EraseItems();
        changed |= DrawItems(ItemsInPicture_);
    }
    if (changed.isEmpty()) return {};
    const qreal ratio = DeviceRatio();
    return QRectF(changed.x() / ratio, changed.y() / ratio, changed.width() / ratio, changed.height() / ratio)
        .toAlignedRect();
}

// Redraws the background when the size, the screen's scale or an axis changed;
// returns whether it did.
bool TRChart::ComposeBackground() {
    const qreal ratio = DeviceRatio();
    std::vector<double> key = {double(width()),    double(height()),    ratio,
                               Scale1X.RangeLow(), Scale1X.RangeHigh(), Scale1Y.RangeLow(),
                               Scale1Y.RangeHigh(), double(WindColor_.rgb())};
    if (key == BackgroundKey_ && !Background_.isNull()) return false;
    BackgroundKey_ = std::move(key);
    Background_ = QImage(QSize(qCeil(width() * ratio), qCeil(height() * ratio)), QImage::Format_RGB32);
    Background_.fill(WindColor_);
    const TLabelsOfAxes labels{AxisLabels(Scale1X), AxisLabels(Scale1Y)};
    {
        QPainter painter(&Background_);  // in the screen's pixels
        DrawFrameAndTicks(painter, labels);
    }
    Background_.setDevicePixelRatio(ratio);
    {
        QPainter painter(&Background_);  // in the control's pixels; text drawn at the screen's resolution
        DrawLabelsAndTitle(painter, labels);
    }
    return true;
}

// Puts the background back where the removed items were drawn; returns that part.
QRect TRChart::EraseItems() {
    const QRect erased = ItemsArea_;
    const auto wordsPerLine = static_cast<std::size_t>(Picture_.bytesPerLine()) / 4;
    const auto* const background = reinterpret_cast<const std::uint32_t*>(Background_.constBits());
    auto* const picture = reinterpret_cast<std::uint32_t*>(Picture_.bits());
    for (int y = erased.top(); y <= erased.bottom(); ++y) {
        const std::size_t line = static_cast<std::size_t>(y) * wordsPerLine;
        std::copy(background + line + erased.left(), background + line + erased.right() + 1, picture + line + erased.left());
    }
    ItemsArea_ = QRect();
    ItemsToErase_ = false;
    LinesOnScreen_ = 0;
    return erased;
}

namespace {

// Cuts the segment to the rectangle [left, right] x [top, bottom] (Liang-Barsky).
// Returns false when nothing of it lies inside.
bool ClipSegment(double& x1, double& y1, double& x2, double& y2, double left, double top, double right, double bottom) {
    double t0 = 0.0, t1 = 1.0;
    const double dx = x2 - x1, dy = y2 - y1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x1 - left, right - x1, y1 - top, bottom - y1};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
        } else {
            const double t = q[i] / p[i];
            if (p[i] < 0.0)
                t0 = std::max(t0, t);
            else
                t1 = std::min(t1, t);
        }
    }
    if (t0 > t1) return false;
    const double nx1 = x1 + t0 * dx, ny1 = y1 + t0 * dy;
    x2 = x1 + t1 * dx;
    y2 = y1 + t1 * dy;
    x1 = nx1;
    y1 = ny1;
    return true;
}

}  // namespace

// Draws the items from `first` on into Picture_, in the screen's pixels; returns
// the rectangle they touched.
QRect TRChart::DrawItems(std::size_t first) {
    const QRect area = DeviceArea();
    const int lineWidth = DeviceLineWidth();
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    const auto wordsPerLine = static_cast<std::size_t>(Picture_.bytesPerLine()) / 4;
    auto* const pixels = reinterpret_cast<std::uint32_t*>(Picture_.bits());
    // One point of a line: a square lineWidth pixels wide, cut at the area.
    const auto plot = [&](int x, int y, std::uint32_t argb) {
        const int x0 = std::max(x, area.left()), x1 = std::min(x + lineWidth - 1, area.right());
        const int y0 = std::max(y, area.top()), y1 = std::min(y + lineWidth - 1, area.bottom());
        if (x0 > x1 || y0 > y1) return;
        for (int py = y0; py <= y1; ++py)
            for (int px = x0; px <= x1; ++px) pixels[static_cast<std::size_t>(py) * wordsPerLine + px] = argb;
        left = std::min(left, x0);
        right = std::max(right, x1);
        top = std::min(top, y0);
        bottom = std::max(bottom, y1);
    };

    for (std::size_t i = first; i < Items_.size(); ++i) {
        const TChartItem& item = Items_[i];
        if (item.Kind != TChartItem::TKind::Line) continue;
        ++LinesOnScreen_;
        const QPoint a = ToDevicePixel(item.Layer, item.X1, item.Y1);
        const QPoint b = ToDevicePixel(item.Layer, item.X2, item.Y2);
        double x1 = a.x(), y1 = a.y(), x2 = b.x(), y2 = b.y();
        // Far-off ends are cut a line's width outside the area first, so that
        // the walk below stays short; the pixels inside are not affected.
        if (!ClipSegment(x1, y1, x2, y2, area.left() - lineWidth, area.top() - lineWidth, area.right() + 1,
                         area.bottom() + 1))
            continue;
        const std::uint32_t argb = item.Color.rgb();
        int x = static_cast<int>(std::lrint(x1)), y = static_cast<int>(std::lrint(y1));
        const int xEnd = static_cast<int>(std::lrint(x2)), yEnd = static_cast<int>(std::lrint(y2));
        // Bresenham, both ends included; equal ends set that one point.
        const int dx = std::abs(xEnd - x), dy = -std::abs(yEnd - y);
        const int stepX = x < xEnd ? 1 : -1, stepY = y < yEnd ? 1 : -1;
        int error = dx + dy;
        while (true) {
            plot(x, y, argb);
            if (x == xEnd && y == yEnd) break;
            const int twice = 2 * error;
            if (twice >= dy) {
                error += dy;
                x += stepX;
            }
            if (twice <= dx) {
                error += dx;
                y += stepY;
            }
        }
    }
    ItemsInPicture_ = Items_.size();
    if (left > right) return {};
    const QRect drawn(QPoint(left, top), QPoint(right, bottom));
    ItemsArea_ |= drawn;
    return drawn;
}

namespace {

// The axes' labels and the title: Tahoma, 11 pixels high.
QFont ChartFont() {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    return font;
}

constexpr int TickLength = 4;         // short ticks, in the control's pixels
constexpr double MinXTickSpacing = 40.0;
constexpr double MinYTickSpacing = 30.0;

}  // namespace

std::vector<TRChart::TAxisLabel> TRChart::AxisLabels(const TScale& scale) const {
    const bool horizontal = &scale == &Scale1X;
    if (!scale.Visible() || (!horizontal && &scale != &Scale1Y)) return {};
    const QRect area = PlottingArea();
    const QFontMetricsF metrics(ChartFont());
    const double pixels = horizontal ? area.right() - area.left() : area.bottom() - area.top();
    std::vector<TAxisLabel> labels;
    for (const TAxisTick& tick : ChooseAxisTicks(scale.RangeLow(), scale.RangeHigh(), pixels,
                                                 horizontal ? MinXTickSpacing : MinYTickSpacing, horizontal, metrics)) {
        const double width = metrics.horizontalAdvance(tick.Label);
        QRectF box;
        if (horizontal) {
            const double x = Mapped(tick.Value, scale, area.left(), area.right()) + 0.5;
            box = QRectF(x - width / 2, area.bottom() + TickLength + 2, width, metrics.height());
        } else {
            const double y = Mapped(tick.Value, scale, area.bottom(), area.top()) + 0.5;
            box = QRectF(area.left() - TickLength - 2 - width, y - metrics.height() / 2, width, metrics.height());
        }
        labels.push_back({tick.Value, tick.Label, box});
    }
    return labels;
}

// The frame on the border of the plotting area and the short ticks outside it,
// in the screen's pixels: every line is DeviceLineWidth() wide on every side.
void TRChart::DrawFrameAndTicks(QPainter& painter, const TLabelsOfAxes& labels) const {
    const QRect area = DeviceArea();
    const int line = DeviceLineWidth();
    const int tickLength = std::max(1, qRound(TickLength * DeviceRatio()));
    painter.fillRect(area, ChartColor_);
    painter.fillRect(QRect(area.left(), area.top(), area.width(), line), ChartFrameColor_);
    painter.fillRect(QRect(area.left(), area.bottom() - line + 1, area.width(), line), ChartFrameColor_);
    painter.fillRect(QRect(area.left(), area.top(), line, area.height()), ChartFrameColor_);
    painter.fillRect(QRect(area.right() - line + 1, area.top(), line, area.height()), ChartFrameColor_);
    for (const TAxisLabel& label : labels.X) {
        const int x = ToDevicePixel(1, label.Value, Scale1Y.RangeLow()).x();
        painter.fillRect(QRect(x, area.bottom() + 1, line, tickLength), ScaleColor_);
    }
    for (const TAxisLabel& label : labels.Y) {
        const int y = ToDevicePixel(1, Scale1X.RangeLow(), label.Value).y();
        painter.fillRect(QRect(area.left() - tickLength, y, tickLength, line), ScaleColor_);
    }
}

// The axes' labels and the title, in the control's pixels.
void TRChart::DrawLabelsAndTitle(QPainter& painter, const TLabelsOfAxes& labels) const {
    const QFont font = ChartFont();
    painter.setFont(font);
    painter.setPen(ScaleColor_);
    const QFontMetricsF metrics(font);
    for (const auto* axis : {&labels.X, &labels.Y})
        for (const TAxisLabel& label : *axis)
            painter.drawText(QPointF(label.Box.left(), label.Box.top() + metrics.ascent()), label.Text);

    // The title ends at the anchor, on a transparent background.
    painter.setPen(Qt::black);
    const QRect area = PlottingArea();
    const int right = area.right() + CaptionPosX;
    const int top = area.top() + CaptionPosY;
    painter.drawText(QRect(0, top, right + 1, QFontMetrics(font).height()), Qt::AlignRight | Qt::AlignTop, Caption_);
}

}  // namespace orvanta
