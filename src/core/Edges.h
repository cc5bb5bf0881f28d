// What lies beyond the field's edges: on a torus the opposite edge, on a
// bounded field nothing (beyond the edge is outside the study area).
#pragma once

#include <cstdint>
#include <vector>

namespace orvanta {

enum class TEdges : std::uint8_t {
    Torus,    // a neighbour index past an edge wraps to the opposite one
    Bounded,  // past an edge there is no cell
};

// A neighbour index one step below 0 wraps to the last index, and then one past
// the last wraps to 0. Only offsets of one occur.
inline std::int32_t WrappedIndex(std::int32_t index, std::int32_t count) {
    if (index < 0) index = count - 1;
    if (index > count - 1) index = 0;
    return index;
}

// Beyond a bounded edge there is no neighbour.
constexpr std::int32_t NoNeighbour = -1;

// The index of a neighbour one step away (index + offset, offset -1, 0 or +1):
// wrapped on a torus, NoNeighbour past a bounded edge.
inline std::int32_t NeighbourIndex(std::int32_t index, std::int32_t count, TEdges edges) {
    if (edges == TEdges::Torus) return WrappedIndex(index, count);
    return index < 0 || index >= count ? NoNeighbour : index;
}

// For every index of a row or column, its neighbour at the offset.
inline std::vector<std::int32_t> Neighbours(std::int32_t count, std::int32_t offset, TEdges edges) {
    std::vector<std::int32_t> neighbours(static_cast<std::size_t>(count > 0 ? count : 0));
    for (std::int32_t index = 0; index < count; ++index)
        neighbours[static_cast<std::size_t>(index)] = NeighbourIndex(index + offset, count, edges);
    return neighbours;
}

}  // namespace orvanta
