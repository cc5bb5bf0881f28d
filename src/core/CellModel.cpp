#include "CellModel.h"

#include "Errors.h"
#include "RealBits.h"
#include "ParameterText.h"

#include <cfenv>
#include <cmath>
#include <cstring>

namespace orvanta {

std::int32_t RoundInCurrentMode(long double value) { return static_cast<std::int32_t>(std::lrintl(value)); }

void SwitchToTruncation() { std::fesetround(FE_TOWARDZERO); }

namespace {

// What the development pass notes of each cell's potential for the influence pass.
constexpr std::uint8_t Feeds = 1;                // its ninth is not zero
constexpr std::uint8_t PotentialIsPlusZero = 2;  // it is +0
constexpr std::uint8_t NinthKnown = 4;           // TickNinth holds the ninth of TickNinthOf
constexpr std::uint8_t NinthIsPlusZero = 8;      // TickNinth holds +0

// A neighbour index one step below 0 wraps to the last index, and then one past
// the last wraps to 0: the field is a torus.
std::int32_t Wrapped(std::int32_t index, std::int32_t count) {
    if (index < 0) index = count - 1;
    if (index > count - 1) index = 0;
    return index;
}

std::vector<std::int32_t> WrappedNeighbours(std::int32_t count, std::int32_t offset) {
    std::vector<std::int32_t> neighbours(static_cast<std::size_t>(count));
    for (std::int32_t index = 0; index < count; ++index) neighbours[index] = Wrapped(index + offset, count);
    return neighbours;
}

// True for +0 exactly: the tick asks this of every cell, and almost every answer is yes.
bool IsPositiveZero(const long double& value) { return BitsOf(value) == PlusZeroBits; }

// Aging of one cell: its age brought up to date, and past the maximal age it
// falls back to undeveloped.
inline void AgeCell(TCell& cell, std::int32_t stepCount, std::int32_t maxAge) {
    cell.Age = WrapSub(stepCount, cell.Birth);
    if (cell.Age > maxAge) {
        cell.Age = 0;
        cell.Potential = 0.0L;
        cell.SetState(0);
    }
}

}  // namespace

TCellModel::TCellModel(std::int32_t panelWidth, std::int32_t panelHeight, TModelPorts ports)
    : ColCount(RoundInCurrentMode(panelWidth / 4.0L)),
      RowCount(RoundInCurrentMode(panelHeight / 4.0L)),
      Influence(ColCount, RowCount),
      Ports(ports),
      TickState(Influence.size()),
      TickNinth(Influence.size()),
      TickFlags(Influence.size()),
      TickNinthOf(Influence.size()),
      TickDevelopedSums(static_cast<std::size_t>(ColCount)),
      TickFeedingSums(static_cast<std::size_t>(ColCount)),
      TickGatherers(Influence.size()),
      LeftOf(WrappedNeighbours(ColCount, -1)),
      RightOf(WrappedNeighbours(ColCount, +1)),
      AboveOf(WrappedNeighbours(RowCount, -1)),
      BelowOf(WrappedNeighbours(RowCount, +1)) {}

void TCellModel::CreateCells() {
    Cells = TGrid<TCell>::Generate(ColCount, RowCount, [](std::int32_t column, std::int32_t row) {
        return TCell(4 * column + 2, 4 * row + 2, 2);
    });
    NewSetup();
}

void TCellModel::PaintCell(TCell& cell) { cell.Paint(Ports.Canvas); }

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
        for (int seed = 0; seed < 11; ++seed) {
            const std::int32_t column = Ports.Random.Random(ColCount);
            const std::int32_t row = Ports.Random.Random(RowCount);
            if (!HasCells()) continue;  // an empty field has nowhere to put a seed
            TCell& cell = Cells[column][row];
            cell.Potential = 1.0L;
            PaintCell(cell);
        }
    }

    // The centre is rounded in the current mode: to nearest-even before the first
    // tick, toward zero after it.
    const std::int32_t centreColumn = RoundInCurrentMode(ColCount / 2.0L);
    const std::int32_t centreRow = RoundInCurrentMode(RowCount / 2.0L);
    if (HasCells()) {
        TCell& centre = Cells[centreColumn][centreRow];
        centre.Potential = 1.0L;
        centre.Gray = WrapMul(255, centre.State());
        PaintCell(centre);
    }

    Ports.Chart.RemoveAllItems();
    Ports.Chart.AddMoveTo(0.0, 0.0);
    Ports.Chart.SetXRangeHigh(static_cast<double>(ParameterToInt(Ports.Parameters.DeathText())));
}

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
    // Cells paint straight into our own bitmap; any other canvas goes through its interface.
    std::int32_t developed;
    if (auto* bitmap = dynamic_cast<TBitmapCanvas*>(&Ports.Canvas))
        developed = AgingAndDevelopmentPass(maxAge, threshold, grayStep, *bitmap);
    else
        developed = AgingAndDevelopmentPass(maxAge, threshold, grayStep, Ports.Canvas);
    InfluenceAndPotentialPass(noiseRange);

    StepCount = WrapAdd(StepCount, 1);
    Ports.Run.ShowStepCount(StepCount);
    PlotDeveloped(developed);
    if (ParameterToInt(Ports.Parameters.DeathText()) == StepCount) Ports.Run.DisableTimer();
}

void TCellModel::AgeCells() {
    const std::int32_t maxAge = ParameterToInt(Ports.Parameters.DeathText());
    const IRunParameters& parameters = Ports.Parameters;
    const std::int32_t stepCount = StepCount;
    TCell* const end = Cells.data() + Cells.size();
    for (TCell* cell = Cells.data(); cell != end; ++cell)
        if (parameters.AgingChecked()) AgeCell(*cell, stepCount, maxAge);
}

// Aging and development of a cell touch that cell alone (and the picture where
// it lies), so one sweep that ages each cell and then develops it leaves every
// cell as the aging pass followed by the development pass would: AgeCells.
template <class Canvas>
std::int32_t TCellModel::AgingAndDevelopmentPass(std::int32_t maxAge, double threshold, std::int32_t grayStep,
                                                 Canvas& canvas) {
    const IRunParameters& parameters = Ports.Parameters;
    // The threshold is compared as the double widened to extended.
    const long double wideThreshold = threshold;
    std::int32_t developed = 0;
    const std::int32_t stepCount = StepCount;
    std::int32_t* const states = TickState.data();
    long double* const ninths = TickNinth.data();
    std::uint8_t* const flags = TickFlags.data();
    TRealBits* const ninthOf = TickNinthOf.data();
    TCell* const cells = Cells.data();
    const std::size_t count = Cells.size();
    for (std::size_t index = 0; index < count; ++index) {
        TCell* const cell = cells + index;
        if (parameters.AgingChecked()) AgeCell(*cell, stepCount, maxAge);
        // Written without branches: developed and undeveloped cells lie mixed at
        // random, and a mispredicted branch costs more than the work it skips.
        const bool undeveloped = cell->State() == 0;
        const bool aboveThreshold = cell->Potential > wideThreshold;
        cell->Birth = undeveloped ? stepCount : cell->Birth;
        cell->Age = undeveloped ? 0 : cell->Age;
        cell->SetState(undeveloped && aboveThreshold ? 1 : cell->State());
        developed = WrapAdd(developed, cell->State() > 0 ? 1 : 0);
        cell->Gray = WrapMul(WrapSub(255, WrapMul(grayStep, cell->Age)), cell->State());
        cell->Paint(canvas);

        // What the influence pass will read of this cell. Every neighbour that
        // gathers from it would divide its potential by 9 alike, so it is done
        // once, and only where the potential is not zero. A zero ninth is kept
        // as +0: x + (+0) is x for every partial sum the gathering can reach
        // (none is -0), just as adding the ninth of a zero potential would be.
        states[index] = cell->State();
        const TRealBits potential = BitsOf(cell->Potential);
        if (potential == PlusZeroBits) {
            if (!(flags[index] & NinthIsPlusZero)) std::memset(&ninths[index], 0, sizeof(long double));
            flags[index] = PotentialIsPlusZero | NinthIsPlusZero;
        } else if (!((flags[index] & NinthKnown) && ninthOf[index] == potential)) {
            // A potential that kept its bits since the last tick keeps its ninth:
            // the division is the same, always rounded toward zero.
            const long double ninth = cell->Potential / 9.0L;
            ninthOf[index] = potential;
            if (ninth != 0.0L) {
                ninths[index] = ninth;
                flags[index] = NinthKnown | Feeds;
            } else {
                std::memset(&ninths[index], 0, sizeof(long double));
                flags[index] = NinthKnown | NinthIsPlusZero;
            }
        }
    }
    return developed;
}

// The influence of a cell depends only on the states and potentials that the
// development pass left, which TickState, TickFlags, TickNinth and TickNinthOf
// hold; the potential pass changes a cell's own potential only. So the two
// passes can run as one, cell by cell, and its work can be split by kind: first
// every cell is sorted into gathering or not, and the cells that do not gather
// get their influence of +0 and their potential limited or cleared; then the
// gathering cells, still in pass order, sum their neighbours' ninths and draw
// their noise. Every cell ends as the two passes would leave it, and the draws
// come in the same order. Sorting first keeps the branches of the heavy part
// predictable on a field where gathering and idle cells are mixed at random.
void TCellModel::InfluenceAndPotentialPass(std::int32_t noiseRange) {
    const std::int32_t* const states = TickState.data();
    const std::uint8_t* const flags = TickFlags.data();
    const long double* const ninths = TickNinth.data();
    const TRealBits* const ninthOf = TickNinthOf.data();
    TCell* const cells = Cells.data();
    long double* const influences = Influence.data();
    const auto at = [&](std::int32_t column, std::int32_t row) {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(ColCount) + static_cast<std::size_t>(column);
    };

    // Per column, over the three rows around the current one: the developed cells
    // (summed with the wrap of the model's 32-bit integers) and the cells with a
    // non-zero ninth to give.
    std::vector<std::uint32_t>& developedSums = TickDevelopedSums;
    std::vector<std::uint32_t>& feedingSums = TickFeedingSums;
    std::vector<TGatherer>& gatherers = TickGatherers;
    std::size_t gathererCount = 0;
    // A cell that does not gather: nothing is added, so its influence is +0
    // (written as its bits, 80-bit stores are slow), and its potential is limited
    // to 1.0 or, for a developed cell, cleared. A potential of +0 is neither
    // above 1.0 nor changed by clearing it.
    const auto settleIdle = [&](std::size_t index) {
        if (!IsPositiveZero(influences[index])) std::memset(&influences[index], 0, sizeof(long double));
        if (flags[index] & PotentialIsPlusZero) return;
        TCell& cell = cells[index];
        const TRealBits potential = ninthOf[index];
        if (states[index] == 1)
            std::memset(&cell.Potential, 0, sizeof cell.Potential);
        else if (IsFinite(potential) ? IsAboveOne(potential) : cell.Potential > 1.0L)
            cell.Potential = 1.0L;
    };

    for (std::int32_t row = 0; row < RowCount; ++row) {
        const std::int32_t above = AboveOf[row];
        const std::int32_t below = BelowOf[row];
        std::uint32_t anyFeedingInBand = 0;
        for (std::int32_t column = 0; column < ColCount; ++column) {
            feedingSums[column] = (flags[at(column, above)] & Feeds) + (flags[at(column, row)] & Feeds) +
                                  (flags[at(column, below)] & Feeds);
            anyFeedingInBand |= feedingSums[column];
        }
        // Without a ninth to give around it, no cell of the row gathers.
        if (!anyFeedingInBand) {
            for (std::int32_t column = 0; column < ColCount; ++column) settleIdle(at(column, row));
            continue;
        }
        for (std::int32_t column = 0; column < ColCount; ++column)
            developedSums[column] = static_cast<std::uint32_t>(states[at(column, above)]) +
                                    static_cast<std::uint32_t>(states[at(column, row)]) +
                                    static_cast<std::uint32_t>(states[at(column, below)]);
        for (std::int32_t column = 0; column < ColCount; ++column) {
            const std::size_t index = at(column, row);
            const auto neighbours =
                static_cast<std::int32_t>(developedSums[LeftOf[column]] + developedSums[column] +
                                          developedSums[RightOf[column]] - static_cast<std::uint32_t>(states[index]));
            const bool anyFeeding = (feedingSums[LeftOf[column]] | feedingSums[column] | feedingSums[RightOf[column]]) != 0;
            const bool potentialIsZero = (flags[index] & PotentialIsPlusZero) || IsZero(ninthOf[index]);
            const bool gathers = (neighbours >= 1) & anyFeeding & potentialIsZero;
            // Listed for the second part, or settled here.
            gatherers[gathererCount] = {column, row};
            gathererCount += gathers;
            if (!gathers) settleIdle(index);
        }
    }

    // On fields of at least 2 x 2 cells only the centre of a block is the cell
    // itself; narrower fields wrap onto the cell and test every position.
    const bool centreIsTheOnlySelf = ColCount >= 2 && RowCount >= 2;
    for (std::size_t g = 0; g < gathererCount; ++g) {
        const auto [column, row] = gatherers[g];
        const std::size_t index = at(column, row);
        const std::size_t rowsOfBlock[3] = {at(0, AboveOf[row]), at(0, row), at(0, BelowOf[row])};
        const std::int32_t columnsOfBlock[3] = {LeftOf[column], column, RightOf[column]};

        // The ninths of the 3 x 3 block in visiting order, without the cell
        // itself. Zero ninths are +0 and add nothing; adding them anyway spares
        // the branches.
        long double sum = 0.0L;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                if (r == 1 && c == 1) continue;
                if (!centreIsTheOnlySelf && rowsOfBlock[r] == rowsOfBlock[1] && columnsOfBlock[c] == column) continue;
                sum += ninths[rowsOfBlock[r] + static_cast<std::size_t>(columnsOfBlock[c])];
            }
        }
        influences[index] = sum;

        TCell& cell = cells[index];
        if (sum > 0.0L) {
            const std::int32_t draw = Ports.Random.Random(noiseRange);
            // A developed cell's new potential is cleared right after; only the
            // draw itself must happen.
            if (states[index] != 1) {
                cell.Potential = (static_cast<long double>(draw) / 1000.0L) + sum;
                if (cell.Potential > 1.0L) cell.Potential = 1.0L;
                continue;
            }
        }
        // The potential was 0 when the cell gathered: a developed cell's is
        // cleared to +0, any other cell's stays what it was, not above 1.0.
        if (states[index] == 1) std::memset(&cell.Potential, 0, sizeof cell.Potential);
    }
}

void TCellModel::CountDevelopedNeighbours(std::int32_t Column, std::int32_t Row, std::int32_t& Count) const {
    for (std::int32_t rowOffset = -1; rowOffset <= 1; ++rowOffset) {
        for (std::int32_t columnOffset = -1; columnOffset <= 1; ++columnOffset) {
            const std::int32_t column = Wrapped(Column + columnOffset, ColCount);
            const std::int32_t row = Wrapped(Row + rowOffset, RowCount);
            Count = WrapAdd(Count, Cells[column][row].State());
        }
    }
    Count = WrapSub(Count, Cells[Column][Row].State());
}

void TCellModel::GatherInfluence(std::int32_t Column, std::int32_t Row) {
    for (std::int32_t rowOffset = -1; rowOffset <= 1; ++rowOffset) {
        for (std::int32_t columnOffset = -1; columnOffset <= 1; ++columnOffset) {
            const std::int32_t column = Wrapped(Column + columnOffset, ColCount);
            const std::int32_t row = Wrapped(Row + rowOffset, RowCount);
            if (column == Column && row == Row) continue;
            Influence[Column][Row] += Cells[column][row].Potential / 9.0L;
        }
    }
}

void TCellModel::PlotDeveloped(std::int32_t Developed) {
    if (StepCount >= 300) return;
    Ports.Chart.SelectLayer(1);
    Ports.Chart.SetDataColor(clRed);
    Ports.Chart.AddLine(static_cast<double>(WrapSub(StepCount, 1)), static_cast<double>(LastDeveloped),
                        static_cast<double>(StepCount), static_cast<double>(Developed));
    LastDeveloped = Developed;
}

}  // namespace orvanta
