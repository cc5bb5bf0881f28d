// Stand-ins for the window where there is none: a run without a chart to plot
// on or a timer to stop (batch runs, notebooks, benchmarks).
#pragma once

#include "Ports.h"

namespace orvanta {

class TNoChart final : public IDevelopmentChart {
public:
    void RemoveAllItems() override {}
    void AddMoveTo(double, double) override {}
    void SetXRangeHigh(double) override {}
    void SelectLayer(std::int32_t) override {}
    void SetDataColor(TColor) override {}
    void AddLine(double, double, double, double) override {}
};

class TNoRunControl final : public IRunControl {
public:
    void ShowStepCount(std::int32_t) override {}
    void DisableTimer() override {}
};

}  // namespace orvanta
