// Pictures kept in the screen's pixels (their device pixel ratio says how many
// a widget's pixel has), drawn one screen pixel for one.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRegion>

namespace orvanta {

// Draws the part of the picture under each rectangle of the region, rectangle
// by rectangle: a draw of the whole picture clipped to the region would have
// Qt blend a large picture in worker threads, and the window paints on its
// own thread alone.
void DrawScreenPixels(QPainter& painter, const QImage& picture, const QRegion& region);

}  // namespace orvanta
