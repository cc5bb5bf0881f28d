// What happens to one cell in the aging pass, shared by the plain pass and the
// fast tick.
#pragma once

#include "Numbers.h"
#include "cell_P.h"

#include <cstdint>

namespace orvanta {

// The cell's age brought up to date; past the maximal age it falls back to
// undeveloped.
inline void AgeCell(TCell& cell, std::int32_t stepCount, std::int32_t maxAge) {
    cell.Age = WrapSub(stepCount, cell.Birth);
    if (cell.Age > maxAge) {
        cell.Age = 0;
        cell.Potential = 0.0L;
        cell.SetState(0);
    }
}

}  // namespace orvanta
