// The passes of a tick written the plain way: pass by pass, cell by cell, as
// the rules read. Slow (every cell counts its nine neighbours, every gathering
// cell divides eight potentials), it is the reference that the fast tick is
// tested against and the baseline that benchmarks measure it by.
#pragma once

#include "FieldMap.h"
#include "TickPasses.h"

namespace orvanta {

class TPlainTick final : public ITickPasses {
public:
    // On a torus (no map), or on the field a map describes: its roles and
    // edges (the map must outlive the passes).
    explicit TPlainTick(const TFieldMap* map = nullptr) : Map_(map) {}

    // The aging pass, then the development pass: every undeveloped cell that
    // may develop and whose potential is above the threshold develops; the
    // count is that of the developed cells in the study area.
    std::int32_t AgeAndDevelop(TGrid<TCell>& cells, const TTickInputs& inputs, const IRunParameters& parameters,
                               TBitmapCanvas* picture) override;
    // The influence pass, then the potential pass. An outside cell's influence
    // is set to 0 and nothing else is done to it.
    void GatherAndAddNoise(TGrid<TCell>& cells, TGrid<long double>& influence, std::int32_t noiseRange,
                           IRandomSource& random) override;
    void ForgetInfluence() override {}  // nothing is remembered

    // The aging pass: while "activate aging" is checked (read for each cell),
    // every cell's age is brought up to date, and a cell past the maximal age
    // falls back to undeveloped.
    static void AgeCells(TGrid<TCell>& Cells, const TTickInputs& inputs, const IRunParameters& parameters);
    // Adds the number of developed neighbours of (Column, Row), a cell of the
    // study area, to Count: the states of the 3 x 3 block, less the cell's
    // own. A position of the block beyond a bounded edge or on an outside
    // cell adds nothing; on a torus the block wraps.
    void CountDevelopedNeighbours(const TGrid<TCell>& Cells, std::int32_t Column, std::int32_t Row,
                                  std::int32_t& Count) const;
    // Adds one ninth of each neighbour's potential to Influence[Column][Row],
    // in visiting order (row offset outer, column offset inner); positions
    // beyond a bounded edge and outside cells give nothing.
    void GatherInfluence(const TGrid<TCell>& Cells, TGrid<long double>& Influence, std::int32_t Column,
                         std::int32_t Row) const;

private:
    TCellRole RoleOf(const TGrid<TCell>& cells, std::int32_t column, std::int32_t row) const;
    TEdges Edges() const { return Map_ ? Map_->Edges : TEdges::Torus; }

    const TFieldMap* Map_;
};

}  // namespace orvanta
