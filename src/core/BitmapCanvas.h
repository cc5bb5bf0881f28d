// An in-memory 32-bit RGB picture that cells paint on directly.
#pragma once

#include "Colors.h"

#include <cstdint>
#include <vector>

namespace orvanta {

// The side of a cell's square on the picture, in pixels.
constexpr std::int32_t PixelsPerCell = 4;

// Pixels are stored row by row as 0xFFRRGGBB, the layout of a 32-bit RGB image,
// so the window can show the buffer as it is.
//
// The picture is cut into tiles of 4 x 4 pixels, the size of a cell's square.
// For every tile the canvas records the one colour all its pixels have, where it
// knows it. A tile painted again in the colour it already has is then left
// alone without reading its pixels: on a large field most squares keep their
// colour from one tick to the next. Every write to the pixels goes through the
// canvas, so the record is always true.
//
// A cell paints itself with the four operations of a canvas: pen width, pen
// colour, brush colour and rectangle.
class TBitmapCanvas {
public:
    TBitmapCanvas(std::int32_t width, std::int32_t height);

    void SetPenWidth(std::int32_t width) { PenWidth_ = width; }
    void SetPenColor(TColor color) { PenColor_ = color & 0x00FFFFFFu; }
    void SetBrushColor(TColor color) { BrushColor_ = color & 0x00FFFFFFu; }
    // Outlines [left, right) x [top, bottom) with the pen (one pixel wide for pen
    // widths 0 and 1) and fills its inside with the brush; the right and bottom
    // edges are excluded.
    void Rectangle(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
        // A cell's square: one colour on exactly one tile.
        if (PenColor_ == BrushColor_ && right - left == Tile && bottom - top == Tile && (left | top) % Tile == 0 &&
            left >= 0 && top >= 0 && right <= TileColumns_ * Tile && bottom <= TileRows_ * Tile) {
            PaintTile(TileIndex(left / Tile, top / Tile), left / Tile, top / Tile, Opaque | PenColor_);
            return;
        }
        AnyRectangle(left, top, right, bottom);
    }

    void Fill(TColor color);

    // What a cell with the square [4 c, 4 c + 4) x [4 r, 4 r + 4) does when it
    // paints itself in the gray `level` (pen width 0, pen and brush that gray,
    // the rectangle), for a square that lies wholly on the picture:
    // CoversCells says where that holds. For the tick's sweep over every cell.
    bool CoversCells(std::int32_t columns, std::int32_t rows) const {
        return columns <= TileColumns_ && rows <= TileRows_;
    }
    std::size_t TileIndex(std::int32_t column, std::int32_t row) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(TileColumns_) + static_cast<std::size_t>(column);
    }
    void PaintCellSquare(std::size_t tileIndex, std::int32_t column, std::int32_t row, std::uint8_t level) {
        PaintTile(tileIndex, column, row, Opaque | GrayColor(level));
    }
    // The pen and brush a cell leaves after painting itself in the gray level.
    void TakePenOfCell(std::uint8_t level) {
        PenWidth_ = 0;
        PenColor_ = BrushColor_ = GrayColor(level);
    }

    std::int32_t Width() const { return Width_; }
    std::int32_t Height() const { return Height_; }
    std::int32_t PenWidth() const { return PenWidth_; }
    // The colour of one pixel, without the opaque alpha byte.
    TColor Pixel(std::int32_t x, std::int32_t y) const;
    const std::uint32_t* Bits() const { return Pixels_.data(); }
    std::int32_t BytesPerLine() const { return Width_ * 4; }

    // What was written since the last call, as rectangles [Left, Right) x
    // [Top, Bottom): for every band of PixelsPerCell pixel rows, each run of
    // squares written (bands with the same single run joined). The window shows
    // just those again: a tick that changes squares here and there costs their
    // rectangles, not the box around them all.
    struct TArea {
        std::int32_t Left, Top, Right, Bottom;
    };
    std::vector<TArea> TakeChangedAreas();

private:
    static constexpr std::int32_t Tile = PixelsPerCell;
    static constexpr std::uint32_t Opaque = 0xFF000000u;
    // Pixels always carry the opaque alpha byte, so 0 never is a tile's colour.
    static constexpr std::uint32_t Unknown = 0;

    void PaintTile(std::size_t tileIndex, std::int32_t tileColumn, std::int32_t tileRow, std::uint32_t argb) {
        std::uint32_t& known = TileColours_[tileIndex];
        if (known == argb) return;
        known = argb;
        MarkSquareChanged(tileRow, tileColumn);
        const std::size_t stride = static_cast<std::size_t>(Width_);
        std::uint32_t* row = Pixels_.data() + static_cast<std::size_t>(tileRow) * Tile * stride +
                             static_cast<std::size_t>(tileColumn) * Tile;
        for (std::int32_t y = 0; y < Tile; ++y, row += stride)
            for (std::int32_t x = 0; x < Tile; ++x) row[x] = argb;
    }
    void MarkSquareChanged(std::int32_t band, std::int32_t square) {
        Changed_[static_cast<std::size_t>(band) * WordsPerBand_ + static_cast<std::size_t>(square) / 64] |=
            std::uint64_t{1} << (square % 64);
    }
    void MarkChanged(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
    void AnyRectangle(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
    void FillSpan(std::int32_t y, std::int32_t fromX, std::int32_t toX, std::uint32_t argb);

    std::int32_t Width_;
    std::int32_t Height_;
    std::vector<std::uint32_t> Pixels_;
    std::int32_t TileColumns_;  // whole tiles only; a ragged edge is never recorded
    std::int32_t TileRows_;
    std::vector<std::uint32_t> TileColours_;
    // Per band of Tile pixel rows, a bit for each square of Tile columns
    // written since the changes were last taken (the last band and square of a
    // ragged edge are narrower).
    std::size_t WordsPerBand_;
    std::vector<std::uint64_t> Changed_;
    std::int32_t PenWidth_ = 1;
    TColor PenColor_ = clBlack;
    TColor BrushColor_ = clWhite;
};

}  // namespace orvanta
