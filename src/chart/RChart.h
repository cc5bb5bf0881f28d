// TRChart: a small line-chart control. It keeps an ordered list of drawing
// items, draws them through one of two layers of axes, and repaints when the
// operations that promise a repaint are called.
#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace orvanta {

class TRChart;

// One axis: the data values at its two ends. Setting an end repaints the chart.
class TScale {
public:
    TScale(TRChart& chart, bool visible) : Chart_(chart), Visible_(visible) {}

    double RangeLow() const { return RangeLow_; }
    double RangeHigh() const { return RangeHigh_; }
    double MinRange() const { return MinRange_; }
    bool Visible() const { return Visible_; }

    // A new end is stored; if it lies closer than MinRange to the other end, the
    // other end moves to exactly MinRange away. Either call repaints the chart.
    void SetRangeLow(double low);
    void SetRangeHigh(double high);

private:
    TRChart& Chart_;
    double RangeLow_ = 0.0;
    double RangeHigh_ = 1.0;
    double MinRange_ = 1e-10;
    bool Visible_;
};

// Every line is drawn solid, one control's pixel wide.
struct TChartItem {
    enum class TKind { MoveTo, Line };
    TKind Kind;
    int Layer;
    QColor Color;
    double X1, Y1, X2, Y2;  // a move-to item uses the first point only
};

class TRChart : public QWidget {
public:
    explicit TRChart(QWidget* parent = nullptr);

    // Operations that add or remove items never repaint.
    void ClearGraf();
    void MoveTo(double x, double y);
    void Line(double x1, double y1, double x2, double y2);

    // Layers 1 and 2; any other value is ignored. With AutoRedraw on, selecting
    // a layer repaints the whole chart, even the layer already selected.
    void SetActiveLayer(int layer);
    int ActiveLayer() const { return ActiveLayer_; }

    // Draws the plotting area afresh (with AutoRedraw off, the whole chart).
    void ShowGraf();

    QColor DataColor;
    bool AutoRedraw = true;

    TScale Scale1X{*this, true};
    TScale Scale1Y{*this, true};
    TScale Scale2X{*this, false};
    TScale Scale2Y{*this, false};

    const std::vector<TChartItem>& Items() const { return Items_; }

    // The plotting area in the control's pixels, both borders included.
    QRect PlottingArea() const;
    // Where a point of a layer falls, in the control's pixels.
    QPoint ToPixel(int layer, double x, double y) const;

    // A label of a visible axis of layer 1 as it is drawn: its text and its box
    // in the control's pixels.
    struct TAxisLabel {
        double Value;
        QString Text;
        QRectF Box;
    };
    std::vector<TAxisLabel> AxisLabels(const TScale& scale) const;

    // For tests and benchmarks: the repaints the operations made, and how many
    // line items the picture on screen holds.
    int PaintCount() const { return PaintCount_; }
    int LinesOnScreen() const { return LinesOnScreen_; }
    // The chart's picture as the latest repaint composed it, in the screen's
    // pixels (its device pixel ratio says how many a control's pixel has).
    const QImage& Picture() const { return Picture_; }

    // Brings the chart on the screen up to date now, before returning.
    void RepaintNow();
    // Composes the whole picture afresh and repaints all of it now.
    void RepaintAll();

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void AddItem(TChartItem::TKind kind, double x1, double y1, double x2, double y2);
    QRect ComposePicture();
    bool ComposeBackground();
    QRect EraseItems();
    QRect DrawItems(std::size_t first);
    struct TLabelsOfAxes {
        std::vector<TAxisLabel> X, Y;
    };
    void DrawFrameAndTicks(QPainter& painter, const TLabelsOfAxes& labels) const;
    void DrawLabelsAndTitle(QPainter& painter, const TLabelsOfAxes& labels) const;

    // The picture is composed in the screen's pixels, DeviceRatio() of them to
    // a control's pixel: lines, frame and text are as sharp as the screen allows.
    qreal DeviceRatio() const;
    QRect DeviceArea() const;  // the plotting area, both borders included
    int DeviceLineWidth() const;
    QPoint ToDevicePixel(int layer, double x, double y) const;

    std::vector<TChartItem> Items_;
    int ActiveLayer_ = 1;
    int PaintCount_ = 0;
    int LinesOnScreen_ = 0;
    // The picture is brought up to date incrementally: items are only ever
    // appended and drawn in list order, so drawing the new ones over the picture
    // gives the same pixels as drawing all of them afresh. A removal puts the
    // background back where items were drawn; a new background composes it anew.
    QImage Picture_;
    std::size_t ItemsInPicture_ = 0;
    QRect ItemsArea_;            // where the picture's items lie, in the screen's pixels
    bool ItemsToErase_ = false;  // removed from the list, still in the picture
    // Everything but the items: redrawn only when the size or an axis changes.
    QImage Background_;
    std::vector<double> BackgroundKey_;
    bool PictureHasBackground_ = false;
    // The part of the screen that does not show Picture_ yet.
    QRegion Stale_;

    // The look of the chart on the main window.
    static constexpr int LRim = 50, RRim = 20, TRim = 20, BRim = 40, ShadowWidth = 0;
    QColor WindColor_;
    QColor ChartColor_ = Qt::white;
    QColor ChartFrameColor_ = Qt::black;
    QColor ScaleColor_ = Qt::black;
    QString Caption_ = QStringLiteral("number of developed cells");
    static constexpr int CaptionPosX = 0, CaptionPosY = -16;
    static constexpr int MinTicks = 3;
};

}  // namespace orvanta
