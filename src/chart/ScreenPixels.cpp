/*
 * Copies the part of a picture that lies under a region onto a painter, turning each rectangle
 * into whole picture pixels, rounded outward.
 */
#include "ScreenPixels.h"

#include <QtMath>

namespace orvanta {

void DrawScreenPixels(QPainter& painter, const QImage& picture, const QRegion& region) {
    const qreal ratio = picture.devicePixelRatio();
    for (const QRect& rect : region) {
        // The screen pixels that cover the rectangle.
        const QRect pixels = QRect(QPoint(qFloor(rect.left() * ratio), qFloor(rect.top() * ratio)),
                                   QPoint(qCeil((rect.right() + 1) * ratio) - 1, qCeil((rect.bottom() + 1) * ratio) - 1)) &
                             picture.rect();
        if (pixels.isEmpty()) continue;
        // At ratio 1.5, columns 1 to 2 take picture columns 1 to 4, so the target is 4 / 1.5 wide.
        const QRectF target(pixels.x() / ratio, pixels.y() / ratio, pixels.width() / ratio, pixels.height() / ratio);
        painter.drawImage(target, picture, pixels);
    }
}

}  // namespace orvanta
