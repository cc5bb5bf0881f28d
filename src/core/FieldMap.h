// A field described cell by cell, for a model of a real place: its columns ×
// rows, which cells take part and which may develop, which cells start as
// seeds, and what lies beyond its edges. A plain value: fill it, then hand it
// to a TCellModel (CellModel.h), which checks it and keeps its own copy.
//
// Cells and a raster. Cell (c, r) is the cell in column c, counted from 0 at
// the left, and row r, counted from 0 at the top: a raster's pixel (c, r),
// whose row 0 is its top row. Roles and Seeds hold the cells row by row from
// the top, each row from left to right (Index(c, r) = r × ColCount + c): the
// order in which a raster band is read line by line, and the C order of a
// NumPy array of shape (RowCount, ColCount), so entry i of a band is entry i
// of Roles. The model's Cells[c][r] is that same cell (and so are its
// Influence[c][r] and the square it paints at pixels 4c to 4c + 3 across, 4r
// to 4r + 3 down); a map written from the model in this order lies exactly
// over its input.
//
// The rules on a map (the tick's rules are otherwise those of the torus):
// - A cell that may develop takes part in every pass, as every cell of the
//   torus does.
// - An excluded cell never develops, whatever its potential and the threshold
//   (a negative threshold included). Otherwise it is a cell of the study area
//   like any other: it gathers influence and draws noise next to developed
//   cells, holds its potential and passes a ninth of it to its neighbours,
//   and counts in the developed count if it is ever developed (only a caller
//   that sets its state can make it so).
// - An outside cell is no part of the study area. It never develops and is
//   never counted, gathers nothing and draws no noise, and its neighbours
//   neither count it nor gather from it. The model gives it no potential:
//   setup leaves it at 0 and no tick changes it.
// - Seeds take the place of the centre seed of a field without a map: each
//   gets potential 1.0 at setup, exactly as the centre cell does (gray 0,
//   painted black, developing in the first tick whose threshold it exceeds).
//   A seed is planted only on a cell that may develop: on an excluded or
//   outside cell its role wins and the cell starts as the other cells of its
//   role do. (An excluded cell could never develop from it, and an outside
//   cell holds no potential.) PlantedSeedCount says how many take effect.
// - "random distributed cells": each of the eleven draws picks one of the
//   cells that may develop, uniformly (one draw of its place among them in
//   pass order); on a map without such cells nothing is drawn.
// - Bounded edges: beyond the edge lies no cell, as if outside the study
//   area: a cell on the edge has fewer neighbours (a corner three), and the
//   share each neighbour passes stays a ninth. Torus edges wrap as on the
//   field without a map, on fields of any shape.
#pragma once

#include "Edges.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvanta {

// What a cell of a map is.
enum class TCellRole : std::uint8_t {
    MayDevelop = 0,  // in the study area, may develop
    Excluded = 1,    // in the study area, never develops
    Outside = 2,     // not in the study area (a raster's nodata)
};

// The largest field: each side at most this many cells (a cell's square on
// the picture, 4 pixels a side, keeps its pixel coordinates within 32 bits),
// and at most this many cells in all (the model counts cells in 32 bits).
constexpr std::int32_t LargestFieldSide = INT32_MAX / 4;
constexpr std::int64_t MostFieldCells = INT32_MAX;

struct TFieldMap {
    std::int32_t ColCount = 0;
    std::int32_t RowCount = 0;
    TEdges Edges = TEdges::Bounded;
    // Per cell, row by row from the top (Index): its role; and not 0 where it
    // starts as a seed. Both ColCount × RowCount entries.
    std::vector<TCellRole> Roles;
    std::vector<std::uint8_t> Seeds;

    TFieldMap() = default;
    // colCount × rowCount cells that may all develop, none of them a seed.
    // Throws EFieldMapError for a size out of range, before allocating.
    TFieldMap(std::int32_t colCount, std::int32_t rowCount, TEdges edges = TEdges::Bounded);

    // A map from masks of colCount × rowCount bytes each, in the cells'
    // order, not 0 where the cell is so (an empty mask marks no cell): the
    // seeds (the cells that start developed), the cells outside the study
    // area and the excluded ones. An outside cell is outside, whatever else
    // it is marked; a seed keeps its mark whatever its role (the role wins
    // at setup). Throws EFieldMapError for a size out of range or a mask of
    // another length.
    static TFieldMap FromMasks(std::int32_t colCount, std::int32_t rowCount, TEdges edges,
                               std::span<const std::uint8_t> seeds, std::span<const std::uint8_t> outside,
                               std::span<const std::uint8_t> excluded = {});

    std::size_t CellCount() const { return static_cast<std::size_t>(ColCount) * static_cast<std::size_t>(RowCount); }
    // Where cell (column, row) lies in Roles and Seeds.
    std::size_t Index(std::int32_t column, std::int32_t row) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(ColCount) + static_cast<std::size_t>(column);
    }
    TCellRole Role(std::int32_t column, std::int32_t row) const { return Roles[Index(column, row)]; }
    void SetRole(std::int32_t column, std::int32_t row, TCellRole role) { Roles[Index(column, row)] = role; }
    bool IsSeed(std::int32_t column, std::int32_t row) const { return Seeds[Index(column, row)] != 0; }
    void SetSeed(std::int32_t column, std::int32_t row, bool seed = true) { Seeds[Index(column, row)] = seed ? 1 : 0; }

    // Throws EFieldMapError, saying what is wrong, unless the map can be run:
    // each side from 1 to LargestFieldSide, at most MostFieldCells cells,
    // Roles and Seeds of one entry a cell, every role and the edges one of
    // their values.
    void Validate() const;

    // The seeds that a setup plants: those on cells that may develop.
    std::size_t PlantedSeedCount() const;
    // The cells that may develop.
    std::size_t DevelopableCount() const;

    bool operator==(const TFieldMap&) const = default;
};

}  // namespace orvanta
