#include "CellModel.h"

#include "Errors.h"
#include "FastTick.h"
#include "Numbers.h"
#include "ParameterText.h"

#include <algorithm>
#include <array>

namespace orvanta {
namespace {

const TFieldMap& Checked(const TFieldMap& map) {
    map.Validate();
    return map;
}

}  // namespace

TCellModel::TCellModel(std::int32_t panelWidth, std::int32_t panelHeight, TModelPorts ports,
                       TTickMethod tickMethod)
    : ColCount(RoundInCurrentMode(static_cast<long double>(panelWidth) / PixelsPerCell)),
      RowCount(RoundInCurrentMode(static_cast<long double>(panelHeight) / PixelsPerCell)),
      Influence(ColCount, RowCount),
      Ports(ports),
      Passes_(MakeTickPasses(tickMethod, ColCount, RowCount)) {}

TCellModel::TCellModel(TFieldMap map, TModelPorts ports, TTickMethod tickMethod)
    : ColCount(Checked(map).ColCount),
      RowCount(map.RowCount),
      Influence(ColCount, RowCount),
      Ports(ports),
      Map_(std::move(map)),
      DevelopableCount_(Map_->DevelopableCount()),
      Passes_(MakeTickPasses(tickMethod, ColCount, RowCount, &*Map_)) {
    MapSeeds_.reserve(Map_->PlantedSeedCount());
    for (std::size_t index = 0; index < Map_->CellCount(); ++index)
        if (Map_->Seeds[index] != 0 && Map_->Roles[index] == TCellRole::MayDevelop)
            MapSeeds_.push_back(static_cast<std::uint32_t>(index));
}

TCellModel::~TCellModel() = default;

std::size_t TCellModel::BytesPerCell() {
    return sizeof(TCell) + sizeof(long double) + sizeof(TCellRole) + sizeof(std::uint8_t) + sizeof(std::uint32_t) +
           TFastTick::BytesPerCell;
}

void TCellModel::CreateCells() {
    constexpr std::int32_t half = PixelsPerCell / 2;
    Cells = TGrid<TCell>::Generate(ColCount, RowCount, [](std::int32_t column, std::int32_t row) {
        return TCell(PixelsPerCell * column + half, PixelsPerCell * row + half, half);
    });
    NewSetup();
}

void TCellModel::PaintCell(const TCell& cell) {
    if (Ports.Picture) cell.Paint(*Ports.Picture);
}

void TCellModel::NewSetup() {
    LastDeveloped = 0;
    Ports.Random.Randomize();

    for (std::int32_t row = 0; row < RowCount; ++row) {
        for (std::int32_t column = 0; column < ColCount; ++column) {
            TCell& cell = Cells[column][row];
            cell.SetState(0);
            cell.Potential = 0.0L;
            Influence[column][row] = 0.0L;
            cell.Gray = WrapMul(255, cell.State());
            cell.Birth = 0;
            PaintCell(cell);
        }
    }

    if (Ports.Parameters.RndChecked()) {
        if (Map_)
            PlantRandomSeedsOnMap();
        else
            PlantRandomSeeds();
    }

    if (Map_) {
        // The map's seeds take the place of the centre seed.
        for (const std::uint32_t index : MapSeeds_) {
            TCell& seed = Cells.data()[index];
            seed.Potential = 1.0L;
            seed.Gray = WrapMul(255, seed.State());
            PaintCell(seed);
        }
    } else {
        // The centre is rounded in the current mode: to nearest-even before the
        // first tick, toward zero after it.
        const std::int32_t centreColumn = RoundInCurrentMode(ColCount / 2.0L);
        const std::int32_t centreRow = RoundInCurrentMode(RowCount / 2.0L);
        if (HasCells()) {
            TCell& centre = Cells[centreColumn][centreRow];
            centre.Potential = 1.0L;
            centre.Gray = WrapMul(255, centre.State());
            PaintCell(centre);
        }
    }

    Passes_->ForgetInfluence();  // every influence is 0 again

    Ports.Chart.RemoveAllItems();
    Ports.Chart.AddMoveTo(0.0, 0.0);
    Ports.Chart.SetXRangeHigh(static_cast<double>(ParameterToInt(Ports.Parameters.DeathText())));
}

// Eleven draws, each a column and then a row.
void TCellModel::PlantRandomSeeds() {
    for (int seed = 0; seed < RandomSeedDraws; ++seed) {
        const std::int32_t column = Ports.Random.Random(ColCount);
        const std::int32_t row = Ports.Random.Random(RowCount);
        if (!HasCells()) continue;  // an empty field has nowhere to put a seed
        TCell& cell = Cells[column][row];
        cell.Potential = 1.0L;
        PaintCell(cell);
    }
}

// Eleven draws, each the place of a cell among those that may develop, in
// pass order; then one walk over the roles finds them all (the order in which
// seeds are planted changes nothing). Where no cell may develop, nothing is
// drawn.
void TCellModel::PlantRandomSeedsOnMap() {
    if (DevelopableCount_ == 0) return;
    std::array<std::int32_t, RandomSeedDraws> places{};
    for (std::int32_t& place : places) place = Ports.Random.Random(static_cast<std::int32_t>(DevelopableCount_));
    std::sort(places.begin(), places.end());
    std::size_t next = 0;
    std::int32_t place = 0;
    for (std::size_t index = 0; index < Map_->CellCount() && next < places.size(); ++index) {
        if (Map_->Roles[index] != TCellRole::MayDevelop) continue;
        for (; next < places.size() && places[next] == place; ++next) {
            TCell& cell = Cells.data()[index];
            cell.Potential = 1.0L;
            PaintCell(cell);
        }
        ++place;
    }
}

// "die with age :" has three uses in a tick: the gray step, the aging pass and
// the end of the run. Each use reads the field afresh, as every parameter is
// read: the model keeps no parameter between two uses, so what the user types
// takes effect at its next use. No event can run in the middle of a tick, so
// the three reads of one tick give the same text, and once the first has
// succeeded the others cannot fail. Reading it once would not be faster in any
// way that counts; keep the reads where they are.
void TCellModel::Timer1Timer() {
    Ports.Random.Randomize();
    const double threshold =
        static_cast<double>(static_cast<long double>(ParameterToInt(Ports.Parameters.ProbabText())) / 100.0L);
    const std::int32_t noiseRange = WrapMul(ParameterToInt(Ports.Parameters.NoiseText()), 10);
    SwitchToTruncation();
    const std::int32_t death = ParameterToInt(Ports.Parameters.DeathText());
    if (death == 0) throw EZeroDivide();
    const std::int32_t grayStep = RoundInCurrentMode(255.0L / death);

    const std::int32_t maxAge = ParameterToInt(Ports.Parameters.DeathText());
    const TTickInputs inputs{StepCount, maxAge, threshold, grayStep};
    const std::int32_t developed =
        Passes_->AgeAndDevelop(Cells, inputs, Ports.Parameters, Ports.Picture);
    Passes_->GatherAndAddNoise(Cells, Influence, noiseRange, Ports.Random);
    Developed_ = developed;

    StepCount = WrapAdd(StepCount, 1);
    Ports.Run.ShowStepCount(StepCount);
    PlotDeveloped(developed);
    if (ParameterToInt(Ports.Parameters.DeathText()) == StepCount) Ports.Run.DisableTimer();
}

void TCellModel::PlotDeveloped(std::int32_t Developed) {
    // After 2^31 ticks the step counter wraps to negative values; they lie past
    // the plotted steps too, or the chart would grow by an item a tick for
    // another 2^31 ticks.
    if (StepCount >= FirstUnplottedStep || StepCount < 1) return;
    Ports.Chart.SelectLayer(1);
    Ports.Chart.SetDataColor(clRed);
    Ports.Chart.AddLine(static_cast<double>(WrapSub(StepCount, 1)), static_cast<double>(LastDeveloped),
                        static_cast<double>(StepCount), static_cast<double>(Developed));
    LastDeveloped = Developed;
}

}  // namespace orvanta
