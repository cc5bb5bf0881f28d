// The field is a torus: neighbour indices wrap at its edges.
#pragma once

#include <cstdint>
#include <vector>

namespace orvanta {

// A neighbour index one step below 0 wraps to the last index, and then one past
// the last wraps to 0. Only offsets of one occur.
inline std::int32_t WrappedIndex(std::int32_t index, std::int32_t count) {
    if (index < 0) index = count - 1;
    if (index > count - 1) index = 0;
    return index;
}

// For every index of a row or column, its wrapped neighbour at the offset.
inline std::vector<std::int32_t> WrappedNeighbours(std::int32_t count, std::int32_t offset) {
    std::vector<std::int32_t> neighbours(static_cast<std::size_t>(count > 0 ? count : 0));
    for (std::int32_t index = 0; index < count; ++index)
        neighbours[static_cast<std::size_t>(index)] = WrappedIndex(index + offset, count);
    return neighbours;
}

}  // namespace orvanta
