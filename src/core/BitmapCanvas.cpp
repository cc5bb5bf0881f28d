/*
 * Paints rectangles and fills into the pixel buffer and reports which parts were written since the
 * last report. Two records are kept beside the pixels: the colour of each whole tile, which lets
 * the header's tile painting skip a square already in that colour, and a bit for each square
 * written. A write has to keep both in step, because a stale colour would make a later repaint be
 * skipped and a missing bit would keep the change out of TakeChangedAreas, which clears the bits
 * as it reads them.
 */
#include "BitmapCanvas.h"

#include <algorithm>

namespace orvanta {

// Negative sizes become 0. All bits start set, so the first TakeChangedAreas covers the whole
// picture. At width 10 there are 2 whole tile columns but 3 squares to a band, the last one 2
// pixels wide.
TBitmapCanvas::TBitmapCanvas(std::int32_t width, std::int32_t height)
    : Width_(std::max(width, 0)),
      Height_(std::max(height, 0)),
      Pixels_(static_cast<std::size_t>(Width_) * static_cast<std::size_t>(Height_), Opaque | clWhite),
      TileColumns_(Width_ / Tile),
      TileRows_(Height_ / Tile),
      TileColours_(static_cast<std::size_t>(TileColumns_) * static_cast<std::size_t>(TileRows_), Opaque | clWhite),
      WordsPerBand_(static_cast<std::size_t>((Width_ + Tile - 1) / Tile + 63) / 64),
      Changed_(WordsPerBand_ * static_cast<std::size_t>((Height_ + Tile - 1) / Tile), ~std::uint64_t{0}) {}

// Expects a rectangle already clipped to the picture, since the bits are indexed without a check;
// a square touched in part is marked whole.
void TBitmapCanvas::MarkChanged(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    if (left >= right || top >= bottom) return;
    for (std::int32_t band = top / Tile; band * Tile < bottom; ++band)
        for (std::int32_t square = left / Tile; square * Tile < right; ++square) MarkSquareChanged(band, square);
}

std::vector<TBitmapCanvas::TArea> TBitmapCanvas::TakeChangedAreas() {
    std::vector<TArea> areas;
    const std::size_t bands = WordsPerBand_ == 0 ? 0 : Changed_.size() / WordsPerBand_;
    const std::int32_t squares = (Width_ + Tile - 1) / Tile;
    std::size_t runsOfLastBand = 0;
    for (std::size_t band = 0; band < bands; ++band) {
        std::uint64_t* const words = Changed_.data() + band * WordsPerBand_;
        const auto top = static_cast<std::int32_t>(band) * Tile;
        const std::int32_t bottom = std::min(top + Tile, Height_);
        const std::size_t areasBefore = areas.size();
        const auto isSet = [&](std::int32_t square) { return (words[square / 64] >> (square % 64)) & 1; };
        for (std::int32_t square = 0; square < squares; ++square) {
            // Tested only at a word's first square; the loop's own increment makes the 64th step.
            if (!words[square / 64] && square % 64 == 0) {
                square += 63;  // a word of unchanged squares
                continue;
            }
            if (!isSet(square)) continue;
            std::int32_t end = square + 1;
            while (end < squares && isSet(end)) ++end;
            areas.push_back({square * Tile, top, std::min(end * Tile, Width_), bottom});
            // Square `end` is unset or past the band, so the loop's increment may step over it.
            square = end;
        }
        std::fill(words, words + WordsPerBand_, 0);
        // A band with the same single run as the band above joins it.
        const std::size_t runs = areas.size() - areasBefore;
        // The run count stays 1 after a join, so a third equal band extends the same area: squares
        // 2 to 4 in the top three bands give one area, [8, 20) x [0, 12).
        if (runs == 1 && runsOfLastBand == 1 && areasBefore >= 1) {
            TArea& above = areas[areasBefore - 1];
            const TArea& here = areas.back();
            if (above.Bottom == here.Top && above.Left == here.Left && above.Right == here.Right) {
                above.Bottom = here.Bottom;
                areas.pop_back();
            }
        }
        runsOfLastBand = runs;
    }
    return areas;
}

void TBitmapCanvas::Fill(TColor color) {
    const std::uint32_t argb = Opaque | (color & 0x00FFFFFFu);
    std::fill(Pixels_.begin(), Pixels_.end(), argb);
    std::fill(TileColours_.begin(), TileColours_.end(), argb);
    MarkChanged(0, 0, Width_, Height_);
}

// The point must lie on the picture, as the index is computed without a check.
TColor TBitmapCanvas::Pixel(std::int32_t x, std::int32_t y) const {
    return Pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(Width_) + static_cast<std::size_t>(x)] &
           0x00FFFFFFu;
}

void TBitmapCanvas::FillSpan(std::int32_t y, std::int32_t fromX, std::int32_t toX, std::uint32_t argb) {
    if (y < 0 || y >= Height_) return;
    fromX = std::max(fromX, 0);
    toX = std::min(toX, Width_);
    if (fromX >= toX) return;
    auto* row = Pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(Width_);
    std::fill(row + fromX, row + toX, argb);
}

void TBitmapCanvas::AnyRectangle(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    if (left >= right || top >= bottom) return;
    const std::uint32_t pen = Opaque | PenColor_;
    const std::uint32_t brush = Opaque | BrushColor_;
    // The outline is one pixel wide (pen widths 0 and 1 both draw one pixel).
    FillSpan(top, left, right, pen);
    for (std::int32_t y = top + 1; y < bottom - 1; ++y) {
        FillSpan(y, left, left + 1, pen);
        FillSpan(y, left + 1, right - 1, brush);
        FillSpan(y, right - 1, right, pen);
    }
    if (bottom - 1 > top) FillSpan(bottom - 1, left, right, pen);

    MarkChanged(std::max(left, 0), std::max(top, 0), std::min(right, Width_), std::min(bottom, Height_));

    // The tiles this touched no longer have one known colour.
    const std::int32_t firstColumn = std::max(left, 0) / Tile;
    // Width 10 and right 10 give (10 - 1) / 4 = 2, cut to column 1, because the ragged edge has no
    // recorded colour.
    const std::int32_t lastColumn = std::min((std::min(right, Width_) - 1) / Tile, TileColumns_ - 1);
    const std::int32_t firstRow = std::max(top, 0) / Tile;
    const std::int32_t lastRow = std::min((std::min(bottom, Height_) - 1) / Tile, TileRows_ - 1);
    for (std::int32_t row = firstRow; row <= lastRow; ++row)
        for (std::int32_t column = firstColumn; column <= lastColumn; ++column)
            TileColours_[static_cast<std::size_t>(row) * TileColumns_ + column] = Unknown;
}

}  // namespace orvanta
