#include "FastTick.h"

#include "CellRules.h"
#include "Numbers.h"
#include "Torus.h"

#include <cstring>

namespace orvanta {
namespace {

// What the development pass notes of a cell's potential (Flags_).
constexpr std::uint8_t Feeds = 1;                // its ninth is not zero
constexpr std::uint8_t PotentialIsPlusZero = 2;  // the potential is +0
constexpr std::uint8_t NinthKnown = 4;           // Ninths_ holds the ninth of NinthOf_
constexpr std::uint8_t NinthIsPlusZero = 8;      // Ninths_ holds +0

// Writes +0 as its bits: 80-bit stores through the FPU are slow.
void StorePlusZero(long double& value) { std::memset(&value, 0, sizeof value); }

bool IsPositiveZero(const long double& value) { return BitsOf(value) == PlusZeroBits; }

}  // namespace

TFastTick::TFastTick(std::int32_t colCount, std::int32_t rowCount)
    : ColCount_(colCount),
      RowCount_(rowCount),
      States_(colCount, rowCount),
      Flags_(colCount, rowCount),
      Ninths_(colCount, rowCount),
      NinthOf_(colCount, rowCount),
      DevelopedInBand_(static_cast<std::size_t>(colCount)),
      FeedingInBand_(static_cast<std::size_t>(colCount)),
      Gatherers_(States_.size()),
      LeftOf_(WrappedNeighbours(colCount, -1)),
      RightOf_(WrappedNeighbours(colCount, +1)),
      AboveOf_(WrappedNeighbours(rowCount, -1)),
      BelowOf_(WrappedNeighbours(rowCount, +1)) {}

// Aging and development of a cell touch that cell alone (and the picture where
// it lies), so one sweep that ages each cell and then develops it leaves every
// cell as the aging pass followed by the development pass would.
std::int32_t TFastTick::AgeAndDevelop(TGrid<TCell>& cells, const TTickInputs& inputs,
                                      const IRunParameters& parameters, TBitmapCanvas* picture) {
    return picture ? Sweep<true>(cells, inputs, parameters, picture) : Sweep<false>(cells, inputs, parameters, nullptr);
}

template <bool Painting>
std::int32_t TFastTick::Sweep(TGrid<TCell>& cells, const TTickInputs& inputs, const IRunParameters& parameters,
                              TBitmapCanvas* picture) {
    // The threshold is compared as the double widened to extended.
    const long double wideThreshold = inputs.Threshold;
    const std::int32_t stepCount = inputs.StepCount;
    std::int32_t developed = 0;
    TCell* const first = cells.data();
    const std::size_t count = cells.size();
    for (std::size_t index = 0; index < count; ++index) {
        TCell& cell = first[index];
        if (parameters.AgingChecked()) AgeCell(cell, stepCount, inputs.MaxAge);

        // Written without branches: developed and undeveloped cells lie mixed at
        // random, and a mispredicted branch costs more than the work it skips.
        const bool undeveloped = cell.State() == 0;
        const bool aboveThreshold = cell.Potential > wideThreshold;
        cell.Birth = undeveloped ? stepCount : cell.Birth;
        cell.Age = undeveloped ? 0 : cell.Age;
        cell.SetState(undeveloped && aboveThreshold ? 1 : cell.State());
        developed = WrapAdd(developed, cell.State() > 0 ? 1 : 0);
        cell.Gray = WrapMul(WrapSub(255, WrapMul(inputs.GrayStep, cell.Age)), cell.State());
        if constexpr (Painting) cell.Paint(*picture);

        NoteForInfluence(index, cell);
    }
    return developed;
}

// What the influence pass will read of this cell. Every neighbour that gathers
// from it would divide its potential by 9 alike, so that is done once, and only
// where the potential is not zero. A zero ninth is kept as +0: x + (+0) is x for
// every partial sum the gathering can reach (none is -0), just as adding the
// ninth of a zero potential would be. A potential that kept its bits since the
// last tick keeps its ninth: the division is the same, always rounded toward
// zero.
void TFastTick::NoteForInfluence(std::size_t index, const TCell& cell) {
    States_.data()[index] = cell.State();
    std::uint8_t& flags = Flags_.data()[index];
    const TRealBits potential = BitsOf(cell.Potential);
    if (potential == PlusZeroBits) {
        if (!(flags & NinthIsPlusZero)) StorePlusZero(Ninths_.data()[index]);
        flags = PotentialIsPlusZero | NinthIsPlusZero;
        return;
    }
    if ((flags & NinthKnown) && NinthOf_.data()[index] == potential) return;
    const long double ninth = cell.Potential / 9.0L;
    NinthOf_.data()[index] = potential;
    if (ninth != 0.0L) {
        Ninths_.data()[index] = ninth;
        flags = NinthKnown | Feeds;
    } else {
        StorePlusZero(Ninths_.data()[index]);
        flags = NinthKnown | NinthIsPlusZero;
    }
}

// The influence of a cell depends only on the states and potentials that the
// development pass left, which States_, Flags_, Ninths_ and NinthOf_ hold; the potential
// pass changes a cell's own potential only. So the two passes can run as one,
// cell by cell, and the work is split by kind: first every cell is sorted into
// gathering or not, and the cells that do not gather are settled at once; then
// the gathering cells, still in pass order, sum their neighbours' ninths and
// draw their noise. Every cell ends as the two passes would leave it, and the
// draws come in the same order. Sorting first keeps the branches of the heavy
// part predictable on a field where gathering and idle cells are mixed.
void TFastTick::GatherAndAddNoise(TGrid<TCell>& cells, TGrid<long double>& influence, std::int32_t noiseRange,
                                  IRandomSource& random) {
    GathererCount_ = 0;
    for (std::int32_t row = 0; row < RowCount_; ++row) SortRow(row, cells, influence);
    GatherListed(cells, influence, noiseRange, random);
}

// Lists the gathering cells of one row and settles the others. A cell gathers
// when it has a developed neighbour and its potential is 0; one without any
// non-zero ninth around it would only add zeros, so it is settled too.
void TFastTick::SortRow(std::int32_t row, TGrid<TCell>& cells, TGrid<long double>& influence) {
    const std::size_t above = At(0, AboveOf_[row]), here = At(0, row), below = At(0, BelowOf_[row]);
    const std::uint8_t* const flagsAbove = Flags_.data() + above;
    const std::uint8_t* const flagsOfRow = Flags_.data() + here;
    const std::uint8_t* const flagsBelow = Flags_.data() + below;
    const std::int32_t* const statesAbove = States_.data() + above;
    const std::int32_t* const statesOfRow = States_.data() + here;
    const std::int32_t* const statesBelow = States_.data() + below;
    TCell* const cellsOfRow = cells.data() + At(0, row);
    long double* const influenceOfRow = influence.data() + At(0, row);

    std::uint32_t anyFeedingInBand = 0;
    for (std::int32_t column = 0; column < ColCount_; ++column) {
        FeedingInBand_[column] =
            (flagsAbove[column] & Feeds) + (flagsOfRow[column] & Feeds) + (flagsBelow[column] & Feeds);
        anyFeedingInBand |= FeedingInBand_[column];
    }
    // Without a ninth to give around it, no cell of the row gathers.
    if (!anyFeedingInBand) {
        for (std::int32_t column = 0; column < ColCount_; ++column)
            SettleIdle(At(column, row), cellsOfRow[column], influenceOfRow[column]);
        return;
    }

    // Developed cells summed with the wrap of the model's 32-bit integers.
    for (std::int32_t column = 0; column < ColCount_; ++column)
        DevelopedInBand_[column] = static_cast<std::uint32_t>(statesAbove[column]) +
                                   static_cast<std::uint32_t>(statesOfRow[column]) +
                                   static_cast<std::uint32_t>(statesBelow[column]);
    for (std::int32_t column = 0; column < ColCount_; ++column) {
        const std::size_t index = At(column, row);
        const std::int32_t left = LeftOf_[column], right = RightOf_[column];
        const auto neighbours =
            static_cast<std::int32_t>(DevelopedInBand_[left] + DevelopedInBand_[column] + DevelopedInBand_[right] -
                                      static_cast<std::uint32_t>(statesOfRow[column]));
        const bool anyFeeding = (FeedingInBand_[left] | FeedingInBand_[column] | FeedingInBand_[right]) != 0;
        const bool potentialIsZero = (flagsOfRow[column] & PotentialIsPlusZero) || IsZero(NinthOf_.data()[index]);
        const bool gathers = (neighbours >= 1) & anyFeeding & potentialIsZero;
        // Listed without a branch; an idle cell's entry is overwritten by the next.
        Gatherers_[GathererCount_] = {column, row};
        GathererCount_ += gathers;
        if (!gathers) SettleIdle(index, cellsOfRow[column], influenceOfRow[column]);
    }
}

// A cell that does not gather: nothing is added, so its influence is +0, and
// its potential is limited to 1.0 or, for a developed cell, cleared. A
// potential of +0 is neither above 1.0 nor changed by clearing it.
void TFastTick::SettleIdle(std::size_t index, TCell& cell, long double& influence) const {
    if (!IsPositiveZero(influence)) StorePlusZero(influence);
    if (Flags_.data()[index] & PotentialIsPlusZero) return;
    const TRealBits& potential = NinthOf_.data()[index];
    if (States_.data()[index] == 1)
        StorePlusZero(cell.Potential);
    else if (IsFinite(potential) ? IsAboveOne(potential) : cell.Potential > 1.0L)
        cell.Potential = 1.0L;
}

// The listed cells, in pass order: the ninths of the 3 x 3 block around each in
// visiting order, without the cell itself, then the noise.
void TFastTick::GatherListed(TGrid<TCell>& cells, TGrid<long double>& influence, std::int32_t noiseRange,
                             IRandomSource& random) {
    // On fields of at least 2 x 2 cells only the centre of a block is the cell
    // itself; narrower fields wrap onto the cell and test every position.
    const bool centreIsTheOnlySelf = ColCount_ >= 2 && RowCount_ >= 2;
    for (std::size_t g = 0; g < GathererCount_; ++g) {
        const auto [column, row] = Gatherers_[g];
        const std::size_t index = At(column, row);
        const std::size_t rowsOfBlock[3] = {At(0, AboveOf_[row]), At(0, row), At(0, BelowOf_[row])};
        const std::int32_t columnsOfBlock[3] = {LeftOf_[column], column, RightOf_[column]};
        const long double* const ninths = Ninths_.data();

        // Zero ninths are +0 and add nothing; adding them anyway spares the branches.
        long double sum = 0.0L;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                if (r == 1 && c == 1) continue;
                if (!centreIsTheOnlySelf && rowsOfBlock[r] == rowsOfBlock[1] && columnsOfBlock[c] == column) continue;
                sum += ninths[rowsOfBlock[r] + static_cast<std::size_t>(columnsOfBlock[c])];
            }
        }
        influence.data()[index] = sum;

        TCell& cell = cells.data()[index];
        const bool developed = States_.data()[index] == 1;
        if (sum > 0.0L) {
            const std::int32_t draw = random.Random(noiseRange);
            // A developed cell's new potential is cleared right after; only the
            // draw itself must happen.
            if (!developed) {
                cell.Potential = (static_cast<long double>(draw) / 1000.0L) + sum;
                if (cell.Potential > 1.0L) cell.Potential = 1.0L;
                continue;
            }
        }
        // The potential was 0 when the cell gathered: a developed cell's is
        // cleared to +0, any other cell's stays what it was, not above 1.0.
        if (developed) StorePlusZero(cell.Potential);
    }
}

}  // namespace orvanta
