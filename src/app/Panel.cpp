#include "Panel.h"

#include <QPainter>
#include <QPalette>

namespace orvanta {

TPanel::TPanel(QWidget* parent, const QRect& geometry) : QFrame(parent), Client_(new QWidget(this)) {
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);  // a 2-pixel frame: the client's place
    setFocusPolicy(Qt::NoFocus);
    setGeometry(geometry);
    Client_->setGeometry(contentsRect());
}

void TPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    Client_->setGeometry(contentsRect());
}

// Widgets lie at whole logical pixels, which at a fractional scale start inside
// a screen pixel. The painter takes such a start to the nearest screen pixel;
// so is every boundary of the edge here, from its place in the window, so that
// the edge's bands meet exactly where the client's picture begins.
void TPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    const QPointF origin = QPointF(mapTo(window(), QPoint(0, 0))) * ratio;
    const auto screenX = [&](qreal x) { return qRound(origin.x() + x * ratio) - qRound(origin.x()); };
    const auto screenY = [&](qreal y) { return qRound(origin.y() + y * ratio) - qRound(origin.y()); };
    const int x0 = 0, x1 = screenX(1), x2 = screenX(EdgeWidth), x3 = screenX(width() - EdgeWidth),
              x4 = screenX(width() - 1), x5 = screenX(width());
    const int y0 = 0, y1 = screenY(1), y2 = screenY(EdgeWidth), y3 = screenY(height() - EdgeWidth),
              y4 = screenY(height() - 1), y5 = screenY(height());

    painter.setWorldTransform(QTransform::fromScale(1.0 / ratio, 1.0 / ratio));  // screen pixels from here
    const auto band = [&](int left, int top, int right, int bottom, const QColor& color) {
        painter.fillRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)), color);
    };
    const QPalette& colors = palette();
    // A sunken client edge: shadow above and left, light below and right; the
    // outer line lighter than the inner one on each side.
    band(x0, y0, x5, y1, colors.color(QPalette::Mid));
    band(x0, y0, x1, y5, colors.color(QPalette::Mid));
    band(x0, y4, x5, y5, colors.color(QPalette::Light));
    band(x4, y0, x5, y5, colors.color(QPalette::Light));
    band(x1, y1, x4, y2, colors.color(QPalette::Shadow));
    band(x1, y1, x2, y4, colors.color(QPalette::Shadow));
    band(x1, y3, x4, y4, colors.color(QPalette::Midlight));
    band(x3, y1, x4, y4, colors.color(QPalette::Midlight));
}

}  // namespace orvanta
