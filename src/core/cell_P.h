// One cell of the field: its state, its potential to develop and its square on the picture.
#pragma once

#include "BitmapCanvas.h"
#include "Colors.h"

#include <cstdint>

namespace orvanta {

class TCell {
public:
    TCell(std::int32_t positionX, std::int32_t positionY, std::int32_t size)
        : FPositionX(positionX), FPositionY(positionY), FSize(size) {}

    std::int32_t PositionX() const { return FPositionX; }
    void SetPositionX(std::int32_t value) { FPositionX = value; }
    std::int32_t PositionY() const { return FPositionY; }
    void SetPositionY(std::int32_t value) { FPositionY = value; }
    std::int32_t Size() const { return FSize; }
    void SetSize(std::int32_t value) { FSize = value; }
    // 0 undeveloped, 1 developed. A number, not a flag: the model adds it up and multiplies by it.
    std::int32_t State() const { return FState; }
    void SetState(std::int32_t value) { FState = value; }

    // The gray the cell is shown in: the low byte of Gray.
    std::uint8_t GrayLevel() const { return static_cast<std::uint8_t>(static_cast<std::uint32_t>(Gray) & 0xFFu); }

    // Paints the cell's square in its gray.
    void Paint(TBitmapCanvas& canvas) const {
        const std::uint8_t level = GrayLevel();
        canvas.SetPenWidth(0);
        canvas.SetBrushColor(GrayColor(level));
        canvas.SetPenColor(GrayColor(level));
        canvas.Rectangle(FPositionX - FSize, FPositionY - FSize, FPositionX + FSize, FPositionY + FSize);
    }

    long double Potential = 0.0L;
    std::int32_t Birth = 0;
    std::int32_t Age = 0;
    std::int32_t Gray = 0;

private:
    std::int32_t FPositionX;
    std::int32_t FPositionY;
    std::int32_t FSize;
    std::int32_t FState = 0;
};

}  // namespace orvanta
