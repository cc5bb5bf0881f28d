// The passes of a tick that work on the cells, behind one interface. The model
// reads the parameters, calls these two steps and reports the tick; which of
// the two ways runs them is its choice: the plain passes, written as the rules
// read (TPlainTick), or the same passes fused and sped up (TFastTick). Both
// leave every cell, influence, draw and pixel alike, bit for bit.
#pragma once

#include "BitmapCanvas.h"
#include "FieldMap.h"
#include "Grid.h"
#include "Ports.h"
#include "cell_P.h"

#include <cstdint>
#include <memory>

namespace orvanta {

// What the aging and development passes take from the tick's parameters.
struct TTickInputs {
    std::int32_t StepCount;
    std::int32_t MaxAge;
    double Threshold;
    std::int32_t GrayStep;
};

class ITickPasses {
public:
    virtual ~ITickPasses() = default;

    // The aging pass, then the development pass; paints every cell on the
    // picture, if there is one. Returns the developed count.
    virtual std::int32_t AgeAndDevelop(TGrid<TCell>& cells, const TTickInputs& inputs,
                                       const IRunParameters& parameters, TBitmapCanvas* picture) = 0;

    // The influence pass, then the potential pass, with the draws in pass order.
    virtual void GatherAndAddNoise(TGrid<TCell>& cells, TGrid<long double>& influence, std::int32_t noiseRange,
                                   IRandomSource& random) = 0;

    // A setup has written every cell and influence.
    virtual void ForgetInfluence() = 0;
};

enum class TTickMethod {
    Fast,   // the program's: fused passes that skip what did not change
    Plain,  // pass by pass and cell by cell: the reference and the baseline
};

// The passes for a field of colCount x rowCount cells: the torus, or the
// field a map describes (its size; the passes read its roles and edges, and
// the map must outlive them).
std::unique_ptr<ITickPasses> MakeTickPasses(TTickMethod method, std::int32_t colCount, std::int32_t rowCount,
                                            const TFieldMap* map = nullptr);

}  // namespace orvanta
