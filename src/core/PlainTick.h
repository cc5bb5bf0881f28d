// The passes of a tick written the plain way: pass by pass, cell by cell, as
// the rules read. Slow (every cell counts its nine neighbours, every gathering
// cell divides eight potentials), it is the reference that the fast tick is
// tested against and the baseline that benchmarks measure it by.
#pragma once

#include "TickPasses.h"

namespace orvanta {

class TPlainTick final : public ITickPasses {
public:
    std::int32_t AgeAndDevelop(TGrid<TCell>& cells, const TTickInputs& inputs, const IRunParameters& parameters,
                               TBitmapCanvas* picture) override;
    void GatherAndAddNoise(TGrid<TCell>& cells, TGrid<long double>& influence, std::int32_t noiseRange,
                           IRandomSource& random) override;
    void ForgetInfluence() override {}  // nothing is remembered

    // The aging pass: while "activate aging" is checked (read for each cell),
    // every cell's age is brought up to date, and a cell past the maximal age
    // falls back to undeveloped.
    static void AgeCells(TGrid<TCell>& Cells, const TTickInputs& inputs, const IRunParameters& parameters);
    // Adds the number of developed neighbours of (Column, Row) on the torus to
    // Count: the states of the 3 x 3 block, less the cell's own.
    static void CountDevelopedNeighbours(const TGrid<TCell>& Cells, std::int32_t Column, std::int32_t Row,
                                         std::int32_t& Count);
    // Adds one ninth of each neighbour's potential to Influence[Column][Row],
    // in visiting order (row offset outer, column offset inner).
    static void GatherInfluence(const TGrid<TCell>& Cells, TGrid<long double>& Influence, std::int32_t Column,
                                std::int32_t Row);
};

}  // namespace orvanta
