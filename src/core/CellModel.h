// The cell model: the field of cells, the setup of a run and the time step.
#pragma once

#include "BitmapCanvas.h"
#include "Grid.h"
#include "Ports.h"
#include "RealBits.h"
#include "cell_P.h"

#include <cstdint>
#include <vector>

namespace orvanta {

// What the model is connected to. The window serves every one of them; the
// canvas is the picture of the cell panel.
struct TModelPorts {
    IRunParameters& Parameters;
    ICanvas& Canvas;
    IDevelopmentChart& Chart;
    IRandomSource& Random;
    IRunControl& Run;
};

// Rounds a real to an integer in the floating-point unit's current rounding direction.
std::int32_t RoundInCurrentMode(long double value);

// Switches the whole program's rounding direction to toward zero, for good.
void SwitchToTruncation();

class TCellModel {
public:
    // Sizes the grids from the panel's outer size in pixels (4 pixels a cell) and
    // allocates Influence. The cells come with CreateCells.
    TCellModel(std::int32_t panelWidth, std::int32_t panelHeight, TModelPorts ports);

    TCellModel(const TCellModel&) = delete;
    TCellModel& operator=(const TCellModel&) = delete;

    // Creates every cell, then performs the first NewSetup.
    void CreateCells();

    // Puts the model into the starting state of a run: every cell undeveloped and
    // black, the centre seed and optional random seeds, the chart emptied.
    void NewSetup();

    // One time step: reads the parameters, ages, develops, paints and counts the
    // cells, gathers influence and noise, then reports the step.
    void Timer1Timer();

    void AgeCells();
    // Adds the number of developed neighbours of (Column, Row) to Count.
    void CountDevelopedNeighbours(std::int32_t Column, std::int32_t Row, std::int32_t& Count) const;
    // Adds one ninth of each neighbour's potential to Influence[Column][Row].
    void GatherInfluence(std::int32_t Column, std::int32_t Row);
    // Adds the segment of the step just completed to the development chart.
    void PlotDeveloped(std::int32_t Developed);

    std::int32_t ColCount;
    std::int32_t RowCount;
    TGrid<TCell> Cells;
    TGrid<long double> Influence;
    std::int32_t StepCount = 0;
    std::int32_t LastDeveloped = 0;

private:
    template <class Canvas>
    std::int32_t AgingAndDevelopmentPass(std::int32_t maxAge, double threshold, std::int32_t grayStep, Canvas& canvas);
    void InfluenceAndPotentialPass(std::int32_t noiseRange);
    void PaintCell(TCell& cell);
    bool HasCells() const { return ColCount > 0 && RowCount > 0; }

    TModelPorts Ports;

    // Scratch of the tick, sized once: of every cell as the development pass
    // leaves it, its state, the ninth of its potential and flags saying whether
    // that ninth is non-zero and whether the potential is +0; and the wrapped
    // neighbours of every column and row.
    std::vector<std::int32_t> TickState;
    std::vector<long double> TickNinth;
    std::vector<std::uint8_t> TickFlags;
    std::vector<TRealBits> TickNinthOf;  // the potential each ninth was taken of
    std::vector<std::uint32_t> TickDevelopedSums, TickFeedingSums;
    struct TGatherer {
        std::int32_t Column, Row;
    };
    std::vector<TGatherer> TickGatherers;
    std::vector<std::int32_t> LeftOf, RightOf, AboveOf, BelowOf;
};

}  // namespace orvanta
