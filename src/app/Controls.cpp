/*
 * Provides a framed panel, a widget that shows a bitmap, and a switchable timer. Painting on the
 * bitmap shows nothing by itself: ShowChanges collects the changed area and schedules a repaint,
 * which paintEvent serves from the same pixels.
 */
#include "Controls.h"

#include "Errors.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>

namespace orvanta {

TPanel::TPanel(QWidget* parent, const QRect& geometry) : QFrame(parent), Client_(new QWidget(this)) {
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(geometry);
    // A hidden widget gets its resize event only when shown, so the client area is placed here
    // too.
    Client_->setGeometry(contentsRect());
}

void TPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    Client_->setGeometry(contentsRect());
}

TCellImage::TCellImage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CellImage"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TBitmapCanvas& TCellImage::Canvas() {
    // The size is fixed at the first call, so the widget needs its geometry before that.
    if (!Canvas_) Canvas_ = std::make_unique<TBitmapCanvas>(width(), height());
    return *Canvas_;
}

void TCellImage::ShowChanges() {
    if (!Canvas_) return;
    const TBitmapCanvas::TArea changed = Canvas_->TakeChangedArea();
    // Right and Bottom are exclusive, QRect's corner points inclusive: 0 to 4 becomes pixels 0 to
    // 3.
    if (!changed.Empty()) update(QRect(QPoint(changed.Left, changed.Top), QPoint(changed.Right - 1, changed.Bottom - 1)));
}

void TCellImage::paintEvent(QPaintEvent* event) {
    ++PaintCount_;
    QPainter painter(this);
    if (!Canvas_) {
        painter.fillRect(event->rect(), Qt::white);
        return;
    }
    // The model's pixels, wrapped without a copy; at high resolution every cell
    // pixel becomes a sharp block, never a blur.
    const QImage picture(reinterpret_cast<const uchar*>(Canvas_->Bits()), Canvas_->Width(), Canvas_->Height(),
                         Canvas_->BytesPerLine(), QImage::Format_RGB32);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(event->rect(), picture, event->rect());
}

TTimer::TTimer(QObject* parent, int intervalMs) : QObject(parent) {
    Timer_.setTimerType(Qt::PreciseTimer);
    Timer_.setInterval(intervalMs);
    connect(&Timer_, &QTimer::timeout, this, &TTimer::Timer);
}

void TTimer::SetEnabled(bool enabled) {
    // Starting a running QTimer would restart its interval.
    if (enabled == Timer_.isActive()) return;
    if (!enabled) {
        Timer_.stop();
        return;
    }
    Timer_.start();
    // start() returns nothing, so failure shows only as an inactive timer.
    if (!Timer_.isActive()) throw EOrvantaError("Not enough timers available");
}

}  // namespace orvanta
