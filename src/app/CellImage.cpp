#include "CellImage.h"

#include "ScreenPixels.h"

#include <QPaintEvent>
#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace orvanta {

TCellImage::TCellImage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CellImage"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TBitmapCanvas& TCellImage::Canvas() {
    if (!Canvas_) Canvas_ = std::make_unique<TBitmapCanvas>(width(), height());
    return *Canvas_;
}

// The bitmap's pixels as an image, wrapped without a copy.
QImage TCellImage::CanvasImage() const {
    return QImage(reinterpret_cast<const uchar*>(Canvas_->Bits()), Canvas_->Width(), Canvas_->Height(),
                  Canvas_->BytesPerLine(), QImage::Format_RGB32);
}

namespace {

// Runs of changed squares in a band of the picture that lie closer than this
// are repainted as one: each rectangle of a repaint costs a request to the
// display, which outweighs a few unchanged squares sent along.
constexpr std::int32_t JoinedGap = 4 * PixelsPerCell;

}  // namespace

void TCellImage::ShowChanges() {
    if (!Canvas_) return;
    const bool screenCopy = !ScreenPixels_.isNull();
    std::vector<QRect> changed;
    for (const TBitmapCanvas::TArea& area : Canvas_->TakeChangedAreas()) {
        if (screenCopy) CopyToScreenPixels(area);
        const QRect rect(area.Left, area.Top, area.Right - area.Left, area.Bottom - area.Top);
        QRect* const before = changed.empty() ? nullptr : &changed.back();
        if (before && before->top() == rect.top() && before->bottom() == rect.bottom() &&
            rect.left() - before->right() - 1 <= JoinedGap)
            before->setRight(rect.right());
        else
            changed.push_back(rect);
    }
    // The areas come band by band, left to right, each band's runs apart: a
    // region in the order QRegion keeps its own.
    QRegion region;
    region.setRects(changed.data(), static_cast<int>(changed.size()));
    if (!region.isEmpty()) update(region);
}

// A screen pixel shows the bitmap's pixel under its centre (nearest neighbour).
void TCellImage::CopyAllToScreenPixels() {
    const qreal ratio = devicePixelRatioF();
    const QSize size(qCeil(Canvas_->Width() * ratio), qCeil(Canvas_->Height() * ratio));
    ScreenPixels_ = QImage(size, QImage::Format_RGB32);
    ScreenPixels_.setDevicePixelRatio(ratio);
    const auto sources = [ratio](int count, std::int32_t limit) {
        std::vector<std::int32_t> source(static_cast<std::size_t>(count));
        for (int pixel = 0; pixel < count; ++pixel)
            source[static_cast<std::size_t>(pixel)] =
                std::min(static_cast<std::int32_t>(std::floor((pixel + 0.5) / ratio)), limit - 1);
        return source;
    };
    SourceColumn_ = sources(size.width(), Canvas_->Width());
    SourceRow_ = sources(size.height(), Canvas_->Height());
    CopyToScreenPixels({0, 0, Canvas_->Width(), Canvas_->Height()});
}

void TCellImage::CopyToScreenPixels(const TBitmapCanvas::TArea& area) {
    // The screen pixels whose source lies in the area: the sources grow with
    // the pixels, so they form one run on each axis.
    const auto run = [](const std::vector<std::int32_t>& source, std::int32_t from, std::int32_t to) {
        const auto first = std::lower_bound(source.begin(), source.end(), from);
        const auto last = std::lower_bound(first, source.end(), to);
        return std::pair{static_cast<int>(first - source.begin()), static_cast<int>(last - source.begin())};
    };
    const auto [left, right] = run(SourceColumn_, area.Left, area.Right);
    const auto [top, bottom] = run(SourceRow_, area.Top, area.Bottom);
    const std::uint32_t* const bits = Canvas_->Bits();
    const auto wordsPerLine = static_cast<std::size_t>(Canvas_->Width());
    const auto wordsPerScreenLine = static_cast<std::size_t>(ScreenPixels_.bytesPerLine()) / 4;
    auto* const screen = reinterpret_cast<std::uint32_t*>(ScreenPixels_.bits());
    for (int y = top; y < bottom; ++y) {
        const std::int32_t sourceRow = SourceRow_[static_cast<std::size_t>(y)];
        std::uint32_t* const target = screen + static_cast<std::size_t>(y) * wordsPerScreenLine;
        // A screen row under the same bitmap row as the one above is its copy.
        if (y > top && SourceRow_[static_cast<std::size_t>(y - 1)] == sourceRow) {
            std::copy(target - wordsPerScreenLine + left, target - wordsPerScreenLine + right, target + left);
            continue;
        }
        const std::uint32_t* const source = bits + static_cast<std::size_t>(sourceRow) * wordsPerLine;
        for (int x = left; x < right; ++x) target[x] = source[SourceColumn_[static_cast<std::size_t>(x)]];
    }
}

void TCellImage::paintEvent(QPaintEvent* event) {
    ++PaintCount_;
    QPainter painter(this);
    if (!Canvas_) {
        painter.fillRect(event->rect(), Qt::white);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    if (ratio == 1.0) {
        ScreenPixels_ = QImage();
        DrawScreenPixels(painter, CanvasImage(), event->region());
        return;
    }
    // First shown, or moved to a screen of another scale: copied afresh.
    if (ScreenPixels_.isNull() || ScreenPixels_.devicePixelRatio() != ratio) CopyAllToScreenPixels();
    DrawScreenPixels(painter, ScreenPixels_, event->region());
}

}  // namespace orvanta
