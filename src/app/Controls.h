// Small controls the main window needs beyond what Qt offers as it is.
#pragma once

#include "BitmapCanvas.h"

#include <QFrame>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace orvanta {

// A panel with a sunken 2-pixel edge. Children go on Client(), the area inside
// the edge, and are cut off at it.
class TPanel : public QFrame {
public:
    TPanel(QWidget* parent, const QRect& geometry);
    QWidget* Client() const { return Client_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* Client_;
};

// The picture of the cells: an in-memory bitmap, shown as it is. The bitmap
// comes into being at the image's size when its canvas is first used.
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

// A periodic timer that is either enabled or not. Ticks that fall due while a
// tick runs are merged, never queued.
class TTimer : public QObject {
    Q_OBJECT
public:
    TTimer(QObject* parent, int intervalMs);
    bool Enabled() const { return Timer_.isActive(); }
    // Enabling an enabled timer changes nothing. Throws when no timer can be had.
    void SetEnabled(bool enabled);

signals:
    void Timer();

private:
    QTimer Timer_;
};

}  // namespace orvanta
