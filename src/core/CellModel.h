// The cell model: the field of cells, the setup of a run and the time step.
#pragma once

#include "BitmapCanvas.h"
#include "FieldMap.h"
#include "Grid.h"
#include "Ports.h"
#include "TickPasses.h"
#include "cell_P.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvanta {

// Up to this many extra seeds are drawn at random by a setup with random cells.
constexpr int RandomSeedDraws = 11;
// Steps 1 to FirstUnplottedStep - 1 are plotted on the development chart.
constexpr std::int32_t FirstUnplottedStep = 300;

// What the model is connected to. The window serves every one of them. The
// picture is optional: with one, every setup and tick paints the cells on it
// (the window shows it in its cell panel); without one, nothing is painted and
// the model runs headless.
struct TModelPorts {
    IRunParameters& Parameters;
    IDevelopmentChart& Chart;
    IRandomSource& Random;
    IRunControl& Run;
    TBitmapCanvas* Picture = nullptr;
};

// The model on the window's field, a torus sized from its panel, or on a
// real place's field, described by a map. A headless run on a map:
//
//     TFieldMap map(columns, rows);                 // bounded, every cell may develop
//     map.SetRole(c, r, TCellRole::Outside);        // nodata
//     map.SetRole(c, r, TCellRole::Excluded);       // water, protected land
//     map.SetSeed(c, r);                            // a seed: develops in the first tick
//     TCellModel model(std::move(map), TModelPorts{parameters, chart, random, run});
//     model.CreateCells();                          // and the first setup
//     model.Timer1Timer();                          // a tick; model.Developed()
//
// (Run.h's TRunModel does this for a run of a sweep.) Cells[c][r] is the
// map's cell (c, r), row 0 the top row: see FieldMap.h, which also gives the
// rules on a map.
class TCellModel {
public:
    // Sizes the grids from the panel's outer size in pixels (PixelsPerCell a
    // cell, rounded to nearest-even) and allocates Influence: a torus,
    // without a map. The cells come with CreateCells. The tick runs its
    // passes the fast way unless told otherwise (the plain way is the
    // reference for tests and benchmarks).
    TCellModel(std::int32_t panelWidth, std::int32_t panelHeight, TModelPorts ports,
               TTickMethod tickMethod = TTickMethod::Fast);
    // The field a map describes: its columns and rows, the roles of its
    // cells, its seeds and edges. Throws EFieldMapError for a map that cannot
    // be run (TFieldMap::Validate), before allocating anything. A picture,
    // if given, shows the cells as on the torus, PixelsPerCell a side.
    TCellModel(TFieldMap map, TModelPorts ports, TTickMethod tickMethod = TTickMethod::Fast);
    ~TCellModel();

    TCellModel(const TCellModel&) = delete;
    TCellModel& operator=(const TCellModel&) = delete;

    // Creates every cell, then performs the first NewSetup.
    void CreateCells();

    // Puts the model into the starting state of a run: every cell undeveloped and
    // black, the centre seed (on a map, the map's seeds) and optional random
    // seeds, the chart emptied. StepCount is left alone: whoever starts a run
    // sets it to 0.
    void NewSetup();

    // One time step: reads the parameters, ages, develops, paints and counts the
    // cells, gathers influence and noise, then reports the step.
    void Timer1Timer();

    // Adds the segment of the step just completed to the development chart.
    void PlotDeveloped(std::int32_t Developed);

    // The developed count of the last tick, as it was given to PlotDeveloped
    // (also past the plotted steps); 0 before the first tick.
    std::int32_t Developed() const { return Developed_; }
    bool HasPicture() const { return Ports.Picture != nullptr; }
    // The map of the field, or none on the torus sized from a panel.
    const TFieldMap* FieldMap() const { return Map_ ? &*Map_ : nullptr; }

    // The memory a model on a map takes for each cell of its field, without a
    // picture: its cells and influence, its copy of the map, its seeds and
    // the fast tick's grids (and up to 2 MiB more for each of the largest of
    // these blocks, which lie on large pages). For refusing a field too
    // large for memory before anything is allocated for it.
    static std::size_t BytesPerCell();

    std::int32_t ColCount;
    std::int32_t RowCount;
    TGrid<TCell> Cells;
    TGrid<long double> Influence;
    // The step counter of the running simulation. The tick advances it; whoever
    // starts a run (the window's start-up and "new Setup") sets it to 0 first.
    std::int32_t StepCount = 0;
    // The developed count of the step plotted last. Setup sets it to 0,
    // PlotDeveloped to each plotted step's count.
    std::int32_t LastDeveloped = 0;

private:
    void PaintCell(const TCell& cell);
    bool HasCells() const { return ColCount > 0 && RowCount > 0; }
    void PlantRandomSeeds();
    void PlantRandomSeedsOnMap();

    TModelPorts Ports;
    std::optional<TFieldMap> Map_;
    // On a map: the cells its seeds are planted on (those that may develop),
    // and how many cells may develop.
    std::vector<std::uint32_t> MapSeeds_;
    std::size_t DevelopableCount_ = 0;
    std::unique_ptr<ITickPasses> Passes_;
    std::int32_t Developed_ = 0;
};

}  // namespace orvanta
