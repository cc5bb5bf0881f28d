// The passes of a tick, fused and sped up. Private to the model: TCellModel
// reads the parameters, calls these two steps and reports the tick.
#pragma once

#include "BitmapCanvas.h"
#include "Grid.h"
#include "Ports.h"
#include "RealBits.h"
#include "cell_P.h"

#include <cstdint>
#include <vector>

namespace orvanta {

// What a tick has read from its parameters by the time its passes run.
struct TTickInputs {
    std::int32_t StepCount;
    std::int32_t MaxAge;
    double Threshold;
    std::int32_t GrayStep;
    std::int32_t NoiseRange;
};

// Every result, draw and pixel is bit-identical to the plain passes
// (ReferenceTickTest runs both side by side). Between ticks it keeps what it
// learnt of every cell (the ninth of its potential), so that a potential that
// keeps its bits is not divided again.
class TFastTick {
public:
    TFastTick(std::int32_t colCount, std::int32_t rowCount);

    // The aging pass and the development pass as one sweep; paints every cell on
    // the picture, if there is one. Returns the developed count.
    std::int32_t AgeAndDevelop(TGrid<TCell>& cells, const TTickInputs& inputs, const IRunParameters& parameters,
                               TBitmapCanvas* picture);

    // The influence pass and the potential pass as one, with the draws in pass
    // order.
    void GatherAndAddNoise(TGrid<TCell>& cells, TGrid<long double>& influence, std::int32_t noiseRange,
                           IRandomSource& random);

private:
    // A cell the influence pass found gathering, listed for the second part.
    struct TGatherer {
        std::int32_t Column, Row;
    };

    template <bool Painting>
    std::int32_t Sweep(TGrid<TCell>& cells, const TTickInputs& inputs, const IRunParameters& parameters,
                       TBitmapCanvas* picture);
    // Per cell in the hot loops: always inlined.
    [[gnu::always_inline]] inline void NoteForInfluence(std::size_t index, const TCell& cell);
    void SortRow(std::int32_t row, TGrid<TCell>& cells, TGrid<long double>& influence);
    [[gnu::always_inline]] inline void SettleIdle(std::size_t index, TCell& cell, long double& influence) const;
    void GatherListed(TGrid<TCell>& cells, TGrid<long double>& influence, std::int32_t noiseRange,
                      IRandomSource& random);
    std::size_t At(std::int32_t column, std::int32_t row) const { return States_.Index(column, row); }

    std::int32_t ColCount_;
    std::int32_t RowCount_;
    // Per cell, in the grids' order, as the development pass leaves it: its
    // state, what it notes of its potential (flags), the ninth of its potential
    // (+0 where that is zero) and the bits of the potential the ninth was taken of.
    TGrid<std::int32_t> States_;
    TGrid<std::uint8_t> Flags_;
    TGrid<long double> Ninths_;
    TGrid<TRealBits> NinthOf_;
    // Per column, over the three rows around the one being sorted: developed
    // cells, and cells with a non-zero ninth to give.
    std::vector<std::uint32_t> DevelopedInBand_, FeedingInBand_;
    std::vector<TGatherer> Gatherers_;
    std::size_t GathererCount_ = 0;
    // The wrapped neighbours of every column and row.
    std::vector<std::int32_t> LeftOf_, RightOf_, AboveOf_, BelowOf_;
};

}  // namespace orvanta
