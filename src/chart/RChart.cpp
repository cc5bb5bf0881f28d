#include "RChart.h"

#include <QFont>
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
    Items_.reserve(static_cast<std::size_t>(AllocSize));
}

void TRChart::AddItem(TChartItem::TKind kind, double x1, double y1, double x2, double y2) {
    // The list grows in blocks of AllocSize items.
    if (Items_.size() == Items_.capacity()) Items_.reserve(Items_.size() + static_cast<std::size_t>(AllocSize));
    Items_.push_back({kind, ActiveLayer_, DataColor, PenStyle, LineWidth, x1, y1, x2, y2});
}

void TRChart::ClearGraf() {
    Items_.clear();
    ItemsInPicture_ = 0;
    PictureHasBackground_ = false;  // composed anew at the next repaint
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
// running chart that is the one segment added since the last repaint.
void TRChart::RepaintNow() {
    ++PaintCount_;
    Stale_ += ComposePicture();
    if (!Stale_.isEmpty()) repaint(Stale_);
}

void TRChart::RepaintAll() {
    PictureHasBackground_ = false;
    Stale_ = rect();
    RepaintNow();
}

QRect TRChart::PlottingArea() const {
    return QRect(QPoint(LRim, TRim), QPoint(width() - RRim - ShadowWidth, height() - BRim - ShadowWidth));
}

QPoint TRChart::ToPixel(int layer, double x, double y) const {
    const TScale& sx = layer == 2 ? Scale2X : Scale1X;
    const TScale& sy = layer == 2 ? Scale2Y : Scale1Y;
    const QRect area = PlottingArea();
    const double px = area.left() + (area.right() - area.left()) * (x - sx.RangeLow()) / (sx.RangeHigh() - sx.RangeLow());
    const double py = area.bottom() - (area.bottom() - area.top()) * (y - sy.RangeLow()) / (sy.RangeHigh() - sy.RangeLow());
    // Whole pixels in the current rounding direction, kept well inside int.
    const auto whole = [](double v) { return static_cast<int>(std::lrint(std::clamp(v, -1e9, 1e9))); };
    return {whole(px), whole(py)};
}

void TRChart::paintEvent(QPaintEvent* event) {
    Stale_ += ComposePicture();
    QPainter painter(this);
    for (const QRect& rect : event->region()) painter.drawImage(rect, Picture_, rect);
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
// part of it that changed.
QRect TRChart::ComposePicture() {
    if (ComposeBackground() || !PictureHasBackground_ || Picture_.size() != Background_.size()) {
        Picture_ = Background_.copy();
        PictureHasBackground_ = true;
        ItemsInPicture_ = 0;
        LinesOnScreen_ = 0;
        return Picture_.rect() | DrawItems(0);
    }
    return DrawItems(ItemsInPicture_);
}

// Redraws the background when the size or an axis changed; returns whether it did.
bool TRChart::ComposeBackground() {
    std::vector<double> key = {double(width()),    double(height()),    Scale1X.RangeLow(), Scale1X.RangeHigh(),
                               Scale1Y.RangeLow(), Scale1Y.RangeHigh(), double(WindColor_.rgb())};
    if (key == BackgroundKey_ && !Background_.isNull()) return false;
    BackgroundKey_ = std::move(key);
    Background_ = QImage(size(), QImage::Format_RGB32);
    Background_.fill(WindColor_);
    QPainter painter(&Background_);
    const QRect area = PlottingArea();
    painter.fillRect(area, ChartColor_);
    painter.setPen(ChartFrameColor_);
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    DrawAxes(painter);
    DrawTitle(painter);
    return true;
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

// Draws the items from `first` on into Picture_; returns the rectangle they touched.
QRect TRChart::DrawItems(std::size_t first) {
    const QRect area = PlottingArea();
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    const auto bytesPerLine = static_cast<std::size_t>(Picture_.bytesPerLine()) / 4;
    auto* const pixels = reinterpret_cast<std::uint32_t*>(Picture_.bits());
    const auto plot = [&](int x, int y, std::uint32_t argb) {
        if (!area.contains(x, y)) return;
        pixels[static_cast<std::size_t>(y) * bytesPerLine + static_cast<std::size_t>(x)] = argb;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    };

    for (std::size_t i = first; i < Items_.size(); ++i) {
        const TChartItem& item = Items_[i];
        if (item.Kind != TChartItem::TKind::Line) continue;
        ++LinesOnScreen_;
        const QPoint a = ToPixel(item.Layer, item.X1, item.Y1);
        const QPoint b = ToPixel(item.Layer, item.X2, item.Y2);
        double x1 = a.x(), y1 = a.y(), x2 = b.x(), y2 = b.y();
        // Far-off ends are cut a pixel outside the area first, so that the
        // walk below stays short; the pixels inside are not affected.
        if (!ClipSegment(x1, y1, x2, y2, area.left() - 1, area.top() - 1, area.right() + 1, area.bottom() + 1))
            continue;
        const std::uint32_t argb = item.Color.rgb();
        int x = static_cast<int>(std::lrint(x1)), y = static_cast<int>(std::lrint(y1));
        const int xEnd = static_cast<int>(std::lrint(x2)), yEnd = static_cast<int>(std::lrint(y2));
        // Bresenham, both ends included; equal ends set that one pixel.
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
    return left > right ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

namespace {

// The axes' labels and the title: Tahoma, 11 pixels high.
QFont ChartFont() {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    return font;
}

// The tick step for an axis: the smallest of 1, 2, 5 times a power of ten whose
// ticks lie at least minSpacing pixels apart, but never so large that fewer than
// minTicks ticks remain.
double TickStep(double low, double high, double pixels, double minSpacing, int minTicks) {
    const double span = high - low;
    if (!(span > 0.0) || !std::isfinite(span)) return 0.0;
    const auto ticksWith = [&](double step) { return std::floor(high / step) - std::ceil(low / step) + 1.0; };
    double best = 0.0;
    for (int exponent = static_cast<int>(std::floor(std::log10(span))) + 1; exponent > -320; --exponent) {
        for (const double mantissa : {5.0, 2.0, 1.0}) {
            const double step = mantissa * std::pow(10.0, exponent);
            if (!(step > 0.0)) return best;
            if (ticksWith(step) < minTicks) continue;
            if (best != 0.0 && step * pixels / span < minSpacing) return best;
            best = step;
        }
    }
    return best;
}

// A label with the decimals the step needs and no trailing zeros.
QString TickLabel(double value, double step) {
    const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 15);
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    if (text == QLatin1String("-0")) text = QStringLiteral("0");
    return text;
}

}  // namespace

void TRChart::DrawAxes(QPainter& painter) {
    const QRect area = PlottingArea();
    painter.setFont(ChartFont());
    painter.setPen(ScaleColor_);
    const QFontMetrics metrics(painter.font());
    constexpr int TickLength = 4;  // short ticks

    const auto eachTick = [](const TScale& scale, double pixels, double minSpacing, auto&& draw) {
        const double low = std::min(scale.RangeLow(), scale.RangeHigh());
        const double high = std::max(scale.RangeLow(), scale.RangeHigh());
        const double step = TickStep(low, high, pixels, minSpacing, MinTicks);
        if (step == 0.0) return;
        const double first = std::ceil(low / step);
        for (int i = 0; i < 200; ++i) {
            const double value = (first + i) * step;
            if (value > high + step * 1e-9) break;
            draw(value, step);
        }
    };

    if (Scale1X.Visible()) {
        eachTick(Scale1X, area.width(), 40.0, [&](double value, double step) {
            const int x = ToPixel(1, value, Scale1Y.RangeLow()).x();
            painter.drawLine(x, area.bottom() + 1, x, area.bottom() + TickLength);
            const QString label = TickLabel(value, step);
            const int width = metrics.horizontalAdvance(label);
            painter.drawText(x - width / 2, area.bottom() + TickLength + 2 + metrics.ascent(), label);
        });
    }
    if (Scale1Y.Visible()) {
        eachTick(Scale1Y, area.height(), 30.0, [&](double value, double step) {
            const int y = ToPixel(1, Scale1X.RangeLow(), value).y();
            painter.drawLine(area.left() - TickLength, y, area.left() - 1, y);
            const QString label = TickLabel(value, step);
            const int width = metrics.horizontalAdvance(label);
            painter.drawText(area.left() - TickLength - 2 - width, y + metrics.ascent() / 2 - 1, label);
        });
    }
}

void TRChart::DrawTitle(QPainter& painter) {
    const QFont font = ChartFont();
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QRect area = PlottingArea();
    const int right = area.right() + CaptionPosX;
    const int top = area.top() + CaptionPosY;
    // Right-aligned at the anchor, on a transparent background.
    painter.drawText(QRect(0, top, right + 1, QFontMetrics(font).height()), Qt::AlignRight | Qt::AlignTop, Caption_);
}

}  // namespace orvanta
