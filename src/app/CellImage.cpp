#include "CellImage.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>

namespace orvanta {

TCellImage::TCellImage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CellImage"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TBitmapCanvas& TCellImage::Canvas() {
    if (!Canvas_) Canvas_ = std::make_unique<TBitmapCanvas>(width(), height());
    return *Canvas_;
}

void TCellImage::ShowChanges() {
    if (!Canvas_) return;
    const TBitmapCanvas::TArea changed = Canvas_->TakeChangedArea();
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

}  // namespace orvanta
