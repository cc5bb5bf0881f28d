// A field of values indexed [column][row], stored row by row in one block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvanta {

template <class T>
class TGrid {
public:
    TGrid() = default;

    // Every value initialised to T{} (0 for numbers).
    TGrid(std::int32_t colCount, std::int32_t rowCount)
        : ColCount_(colCount),
          RowCount_(rowCount),
          Values_(static_cast<std::size_t>(colCount) * static_cast<std::size_t>(rowCount)) {}

    // Builds each value with make(column, row), in pass order.
    template <class Make>
    static TGrid Generate(std::int32_t colCount, std::int32_t rowCount, Make make) {
        TGrid grid;
        grid.ColCount_ = colCount;
        grid.RowCount_ = rowCount;
        grid.Values_.reserve(static_cast<std::size_t>(colCount) * static_cast<std::size_t>(rowCount));
        for (std::int32_t row = 0; row < rowCount; ++row)
            for (std::int32_t column = 0; column < colCount; ++column) grid.Values_.push_back(make(column, row));
        return grid;
    }

    // One column; indexing it with a row gives the value.
    template <class Value>
    class TColumn {
    public:
        TColumn(Value* first, std::int32_t stride) : First_(first), Stride_(stride) {}
        Value& operator[](std::int32_t row) const {
            return First_[static_cast<std::ptrdiff_t>(row) * Stride_];
        }

    private:
        Value* First_;
        std::int32_t Stride_;
    };

    TColumn<T> operator[](std::int32_t column) { return {Values_.data() + column, ColCount_}; }
    TColumn<const T> operator[](std::int32_t column) const { return {Values_.data() + column, ColCount_}; }

    std::int32_t ColCount() const { return ColCount_; }
    std::int32_t RowCount() const { return RowCount_; }

    // The values in pass order: row by row, each row from left to right.
    T* data() { return Values_.data(); }
    const T* data() const { return Values_.data(); }
    std::size_t size() const { return Values_.size(); }

private:
    std::int32_t ColCount_ = 0;
    std::int32_t RowCount_ = 0;
    std::vector<T> Values_;
};

}  // namespace orvanta
