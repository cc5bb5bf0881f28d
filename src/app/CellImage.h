// TCellImage: the widget that shows the model's picture of the cells.
#pragma once

#include "BitmapCanvas.h"

#include <QWidget>

#include <memory>

namespace orvanta {

// The model paints on an in-memory bitmap (TBitmapCanvas); this widget shows it
// as it is. The bitmap comes into being at the image's size when it is first
// asked for.
class TCellImage : public QWidget {
public:
    explicit TCellImage(QWidget* parent);
    TBitmapCanvas& Canvas();
    // Schedules a repaint of the part of the picture that changed.
    void ShowChanges();
    // Paints delivered (for tests and benchmarks).
    int PaintCount() const { return PaintCount_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<TBitmapCanvas> Canvas_;
    int PaintCount_ = 0;
};

}  // namespace orvanta
