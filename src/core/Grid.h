// A field of values indexed [column][row], stored row by row in one block (on
// large pages where it is large).
#pragma once

#include "LargePages.h"

#include <cstddef>
#include <cstdint>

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

    // Where the value of (column, row) lies in data(): the one home of the
    // storage order. Pass order (row by row, each row from left to right) is
    // the order of the indices.
    std::size_t Index(std::int32_t column, std::int32_t row) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(ColCount_) + static_cast<std::size_t>(column);
    }

    // One column; indexing it with a row gives the value: grid[column][row].
    template <class Grid, class Value>
    class TColumn {
    public:
        TColumn(Grid& grid, std::int32_t column) : Grid_(grid), Column_(column) {}
        Value& operator[](std::int32_t row) const { return Grid_.Values_[Grid_.Index(Column_, row)]; }

    private:
        Grid& Grid_;
        std::int32_t Column_;
    };

    TColumn<TGrid, T> operator[](std::int32_t column) { return {*this, column}; }
    TColumn<const TGrid, const T> operator[](std::int32_t column) const { return {*this, column}; }

    std::int32_t ColCount() const { return ColCount_; }
    std::int32_t RowCount() const { return RowCount_; }

    // The values in pass order.
    T* data() { return Values_.data(); }
    const T* data() const { return Values_.data(); }
    std::size_t size() const { return Values_.size(); }

private:
    std::int32_t ColCount_ = 0;
    std::int32_t RowCount_ = 0;
    TLargeVector<T> Values_;
};

}  // namespace orvanta
