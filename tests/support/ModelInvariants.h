// What holds of the model right after a tick, and after a setup that starts a
// run from step 0, whatever the fields say. Shared by the robustness tests and
// the model fuzzer.
#pragma once

#include "CellModel.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace orvanta::testing {

// State is 0 or 1, potentials lie within 0 and 1 while the noise was never
// negative, developed cells hold no potential, and on a plotted step the count
// the chart was given is the number of developed cells. On a map, excluded and
// outside cells are never developed, and outside cells hold no potential and
// no influence. Returns what is broken, or nothing.
inline std::optional<std::string> BrokenInvariant(const TCellModel& model, bool noiseNeverNegative) {
    std::int32_t developed = 0;
    const TFieldMap* const map = model.FieldMap();
    const auto isPlusZero = [](long double value) { return value == 0.0L && !std::signbit(value); };
    for (std::size_t i = 0; i < model.Cells.size(); ++i) {
        const TCell& cell = model.Cells.data()[i];
        if (cell.State() != 0 && cell.State() != 1) return "a state other than 0 and 1";
        const TCellRole role = map ? map->Roles[i] : TCellRole::MayDevelop;
        if (role != TCellRole::MayDevelop && cell.State() != 0) return "an excluded or outside cell developed";
        if (role == TCellRole::Outside && !(isPlusZero(cell.Potential) && isPlusZero(model.Influence.data()[i])))
            return "an outside cell holds potential or influence";
        if (noiseNeverNegative && !(cell.Potential >= 0.0L && cell.Potential <= 1.0L))
            return "a potential outside 0..1";
        if (cell.State() == 1 && cell.Potential != 0.0L) return "a developed cell keeps potential";
        developed += cell.State();
    }
    if (model.StepCount > 0 && model.StepCount < FirstUnplottedStep && model.LastDeveloped != developed)
        return "the plotted count differs from the developed cells";
    if (model.StepCount != 0 && model.Developed() != developed)
        return "the tick's developed count differs from the developed cells";
    return std::nullopt;
}

}  // namespace orvanta::testing
