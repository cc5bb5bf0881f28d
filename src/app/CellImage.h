// TCellImage: the widget that shows the model's picture of the cells.
#pragma once

#include "BitmapCanvas.h"

#include <QImage>
#include <QRegion>
#include <QWidget>

#include <memory>
#include <vector>

namespace orvanta {

// The model paints on an in-memory bitmap (TBitmapCanvas); this widget shows
// it. The bitmap comes into being at the image's size when it is first asked
// for. At a display scale of 1 the widget shows the bitmap's own pixels; at any
// other it keeps a copy in the screen's pixels, brought up to date where the
// model painted, so that no paint has to scale the picture: each pixel of the
// bitmap becomes a sharp block of screen pixels, never a blur.
class TCellImage : public QWidget {
public:
    explicit TCellImage(QWidget* parent);
    TBitmapCanvas& Canvas();
    // Schedules a repaint of the parts of the picture that changed.
    void ShowChanges();
    // Paints delivered (for tests and benchmarks).
    int PaintCount() const { return PaintCount_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage CanvasImage() const;
    // Brings the copy in screen pixels up to date for an area of the bitmap.
    void CopyToScreenPixels(const TBitmapCanvas::TArea& area);
    void CopyAllToScreenPixels();

    std::unique_ptr<TBitmapCanvas> Canvas_;
    QImage ScreenPixels_;  // at a scale other than 1
    std::vector<std::int32_t> SourceColumn_, SourceRow_;  // of each screen pixel
    int PaintCount_ = 0;
};

}  // namespace orvanta
