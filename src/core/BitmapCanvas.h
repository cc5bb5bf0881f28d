// An in-memory 32-bit RGB picture that cells paint on directly.
#pragma once

#include "Ports.h"

#include <algorithm>
#include <cstdint>
#include <emmintrin.h>
#include <vector>

namespace orvanta {

// Pixels are stored row by row as 0xFFRRGGBB, the layout of a 32-bit RGB image,
// so the window can show the buffer as it is.
class TBitmapCanvas final : public ICanvas {
public:
    TBitmapCanvas(std::int32_t width, std::int32_t height);

    void SetPenWidth(std::int32_t width) override { PenWidth_ = width; }
    void SetPenColor(TColor color) override { PenColor_ = color & 0x00FFFFFFu; }
    void SetBrushColor(TColor color) override { BrushColor_ = color & 0x00FFFFFFu; }
    void Rectangle(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) override {
        // Cells paint whole squares of one colour inside the picture: write them
        // row by row with nothing to clip.
        if (PenColor_ == BrushColor_ && left >= 0 && top >= 0 && left < right && top < bottom && right <= Width_ &&
            bottom <= Height_) {
            // Locals, so that the pixel stores cannot be taken to change them.
            const std::uint32_t argb = 0xFF000000u | PenColor_;
            const std::size_t stride = static_cast<std::size_t>(Width_);
            std::uint32_t* row = Pixels_.data() + static_cast<std::size_t>(top) * stride + left;
            if (right - left == 4) {  // a cell's square
                PaintSquareOfFour(row, stride, bottom - top, argb);
            } else {
                for (std::int32_t y = top; y < bottom; ++y, row += stride) std::fill(row, row + (right - left), argb);
            }
            return;
        }
        ClippedRectangle(left, top, right, bottom);
    }

    void Fill(TColor color);

    std::int32_t Width() const { return Width_; }
    std::int32_t Height() const { return Height_; }
    std::int32_t PenWidth() const { return PenWidth_; }
    // The colour of one pixel, without the opaque alpha byte.
    TColor Pixel(std::int32_t x, std::int32_t y) const;
    const std::uint32_t* Bits() const { return Pixels_.data(); }
    std::int32_t BytesPerLine() const { return Width_ * 4; }

private:
    // Most squares keep their colour from one tick to the next. Those already in
    // their colour are left untouched, which on a large picture spares writing
    // the memory back; the pixels end up the same either way.
    static void PaintSquareOfFour(std::uint32_t* row, std::size_t stride, std::int32_t rows, std::uint32_t argb) {
        if (rows == 4) {
            const __m128i colour = _mm_set1_epi32(static_cast<int>(argb));
            auto* const line0 = reinterpret_cast<__m128i*>(row);
            auto* const line1 = reinterpret_cast<__m128i*>(row + stride);
            auto* const line2 = reinterpret_cast<__m128i*>(row + 2 * stride);
            auto* const line3 = reinterpret_cast<__m128i*>(row + 3 * stride);
            const __m128i same = _mm_and_si128(
                _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(line0), colour), _mm_cmpeq_epi32(_mm_loadu_si128(line1), colour)),
                _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(line2), colour), _mm_cmpeq_epi32(_mm_loadu_si128(line3), colour)));
            if (_mm_movemask_epi8(same) == 0xFFFF) return;
            _mm_storeu_si128(line0, colour);
            _mm_storeu_si128(line1, colour);
            _mm_storeu_si128(line2, colour);
            _mm_storeu_si128(line3, colour);
            return;
        }
        for (std::int32_t y = 0; y < rows; ++y, row += stride) std::fill_n(row, 4, argb);
    }
    void ClippedRectangle(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
    void FillSpan(std::int32_t y, std::int32_t fromX, std::int32_t toX, std::uint32_t argb);

    std::int32_t Width_;
    std::int32_t Height_;
    std::vector<std::uint32_t> Pixels_;
    std::int32_t PenWidth_ = 1;
    TColor PenColor_ = clBlack;
    TColor BrushColor_ = clWhite;
};

}  // namespace orvanta
