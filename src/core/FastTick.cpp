// Where each step of a tick is done. TCellModel::Timer1Timer reads the
// parameters, switches the rounding and reports the step; TPlainTick runs the
// passes as the rules read them (AgeCells, CountDevelopedNeighbours,
// GatherInfluence); here they run fused:
//
//   aging pass (AgeCells)                     Sweep, AgeCell on each cell
//   development pass: develop, gray, paint    Sweep, which also keeps what is
//                                               known of each potential
//                                               (Learn; CompareWithNew-
//                                               Threshold)
//   development pass: the count               CountDeveloped
//   influence pass: neighbour count           SumBand and DecideRow, for a
//     (CountDevelopedNeighbours) and the        row whose neighbourhood changed
//     test for a zero potential                 (SortRow)
//   influence pass: gathering                 SumOfNinthsAround, called by
//     (GatherInfluence)                         ListDrawers where no
//                                               remembered sum holds
//   potential pass: noise, limit to 1.0,      GatherListed (the draws in one
//     clear developed cells                     batch), ListDrawers; SettleRow
//                                               and SettleIdle for the cells
//                                               that do not gather
//   on a map: the cells' roles                facts, learnt with each
//                                               potential (Learn)
//   bounded edges                             the edge row (AboveOf_,
//                                               BelowOf_) and the bands'
//                                               padding (DecideRowFromBands)
#include "FastTick.h"

#include "CellRules.h"
#include "Edges.h"
#include "Numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace orvanta {
namespace {

// What is known of a cell's potential (Facts_), kept from tick to tick while the
// potential keeps its bits (those NinthOf_ holds; NotLearnt where nothing is
// known yet).
constexpr std::uint8_t PotentialIsPlusZero = 1;
constexpr std::uint8_t PotentialIsZero = 2;  // either zero
constexpr std::uint8_t Feeds = 4;            // its ninth is not zero
constexpr std::uint8_t AboveOne = 8;         // the potential is above 1.0
constexpr std::uint8_t Outside = 16;         // outside the study area (then no other fact but IsDeveloped,
                                             //   where a caller set the state to 1)
constexpr std::uint8_t NinthChanged = 32;    // in this tick, the ninth differs from the last tick's
constexpr std::uint8_t IsDeveloped = 64;     // in this tick, the cell's state is 1
constexpr std::uint8_t ThisTick = NinthChanged | IsDeveloped;
constexpr int AboveThresholdShift = 7;       // the potential is above the threshold the facts were
constexpr std::uint8_t AboveThreshold = 1u << AboveThresholdShift;  //   learnt with (FactsThreshold_)

// What a cell's influence holds (Sums_).
constexpr std::uint8_t Gathered = 1;     // it gathered last tick: its influence holds that sum
constexpr std::uint8_t SumPositive = 2;  // and that sum is above 0

// The states as the band loops read them: the 32-bit states, summed with the
// wrap of the model's integers; or, where every state is 0 or 1 (as it is
// whenever nothing but the model wrote them), the facts' IsDeveloped bits,
// summed in bytes: a count of up to nine fits without wrapping, and the loops
// run sixteen cells to a vector instruction. An outside cell is never
// developed to them (its word is 0).
struct TStatesInWords {
    using TCount = std::uint32_t;
    static TCount Of(const std::int32_t* __restrict states, const std::uint8_t*, std::size_t at) {
        return static_cast<TCount>(states[at]);
    }
};
struct TStatesInFacts {
    using TCount = std::uint8_t;
    static TCount Of(const std::int32_t*, const std::uint8_t* __restrict facts, std::size_t at) {
        return (facts[at] & (IsDeveloped | Outside)) == IsDeveloped ? 1 : 0;
    }
};

// Per column, over the three rows of a band (each given by its first cell):
// the developed cells, whether any has a ninth to give, whether any ninth
// changed. The arrays never overlap (__restrict), so the loop runs as vector
// code.
template <class States>
void SumBand(const std::int32_t* __restrict states, const std::uint8_t* __restrict facts, std::size_t above,
             std::size_t here, std::size_t below, typename States::TCount* __restrict developed,
             std::uint8_t* __restrict feeding, std::uint8_t* __restrict changed, std::size_t columns) {
    using TCount = typename States::TCount;
    for (std::size_t column = 0; column < columns; ++column) {
        developed[column] = static_cast<TCount>(States::Of(states, facts, above + column) +
                                                States::Of(states, facts, here + column) +
                                                States::Of(states, facts, below + column));
        const auto band = static_cast<std::uint8_t>(facts[above + column] | facts[here + column] | facts[below + column]);
        feeding[column] = band & Feeds;
        changed[column] = band & NinthChanged;
    }
}

// What each cell of a row does, from the bands around it (padded with the
// wrapped columns, or with no cell beyond a bounded edge, so that column c's
// block is band[c .. c + 2]): whether it gathers (a developed neighbour, a
// ninth to give around it, a zero potential), whether its remembered sum
// still holds, and whether, idle, it has work (it gathered last tick, or its
// potential must be cleared because it is developed, or limited because it is
// above 1.0). The answers are bytes, 0 or 1, worked out as byte masks.
template <class States>
void DecideRow(const typename States::TCount* __restrict developedInBand, const std::uint8_t* __restrict feedingInBand,
               const std::uint8_t* __restrict changedInBand, const std::int32_t* __restrict states,
               const std::uint8_t* __restrict facts, const std::uint8_t* __restrict sums, std::size_t here,
               std::uint8_t* __restrict gathers, std::uint8_t* __restrict sumHolds, std::uint8_t* __restrict idleWork,
               std::size_t columns) {
    using TCount = typename States::TCount;
    const auto mask = [](bool condition) -> std::uint8_t { return condition ? 0xFF : 0; };
    for (std::size_t column = 0; column < columns; ++column) {
        const std::uint8_t fact = facts[here + column];
        const TCount state = States::Of(states, facts, here + column);
        const auto neighbours = static_cast<std::make_signed_t<TCount>>(
            developedInBand[column] + developedInBand[column + 1] + developedInBand[column + 2] - state);
        const std::uint8_t developed = mask(state == 1);
        const std::uint8_t feeding = mask(feedingInBand[column] | feedingInBand[column + 1] | feedingInBand[column + 2]);
        const std::uint8_t changed = mask(changedInBand[column] | changedInBand[column + 1] | changedInBand[column + 2]);
        const std::uint8_t gathered = mask(sums[here + column] & Gathered);
        const std::uint8_t gathering = mask(neighbours >= 1) & feeding & mask(fact & PotentialIsZero);
        const std::uint8_t clear = developed & static_cast<std::uint8_t>(~mask(fact & PotentialIsPlusZero));
        const std::uint8_t limit = static_cast<std::uint8_t>(~developed) & mask(fact & AboveOne);
        gathers[column] = gathering & 1;
        sumHolds[column] = gathered & static_cast<std::uint8_t>(~changed) & 1;
        idleWork[column] = static_cast<std::uint8_t>(~gathering) & (gathered | clear | limit) & 1;
    }
}

// Fields larger than this many bytes of cells and learnt bits do not fit in
// the caches.
constexpr std::size_t PrefetchAbove = std::size_t{1} << 21;

// Asks for the value that many places after this one, to be read (0) or
// written (1). The address is worked out as an integer: past the end of the
// values it is no pointer, and a prefetch never faults.
constexpr std::size_t PrefetchPlaces = 96;
template <class T>
void PrefetchAhead(const T* value, int forWriting) {
    const auto ahead = reinterpret_cast<std::uintptr_t>(value) + PrefetchPlaces * sizeof(T);
    if (forWriting)
        __builtin_prefetch(reinterpret_cast<const void*>(ahead), 1);
    else
        __builtin_prefetch(reinterpret_cast<const void*>(ahead), 0);
}

// A cell's state, age and birth as the development pass leaves them: an
// undeveloped cell (state 0) takes whether its potential is above the
// threshold as its state, age 0 and this step as its birth; any other keeps
// them. Developed and undeveloped cells lie mixed at random, so a branch on
// the state would be mispredicted every other cell; compilers turn the plain
// conditional forms, and even masks, into branches or long sequences, so on
// x86-64 these are three conditional moves.
struct TDevelopment {
    std::int32_t State, Age, Birth;
};
inline void Develop(TDevelopment& cell, std::int32_t aboveThreshold, std::int32_t stepCount) {
#if defined(__x86_64__) && defined(__GNUC__)
    // Where the state is 0 it is the age's 0 too.
    asm("test %[state], %[state]\n\t"
        "cmovz %[state], %[age]\n\t"
        "cmovz %[step], %[birth]\n\t"
        "cmovz %[above], %[state]"
        : [state] "+&r"(cell.State), [age] "+&r"(cell.Age), [birth] "+&r"(cell.Birth)
        : [above] "r"(aboveThreshold), [step] "r"(stepCount)
        : "cc");
#else
    const std::int32_t undeveloped = -static_cast<std::int32_t>(cell.State == 0);  // all ones or none
    cell.State = (cell.State & ~undeveloped) | (aboveThreshold & undeveloped);
    cell.Age &= ~undeveloped;
    cell.Birth = (cell.Birth & ~undeveloped) | (stepCount & undeveloped);
#endif
}

// Writes +0 as its bits: 80-bit stores through the FPU are slow.
void StorePlusZero(long double& value) { std::memset(&value, 0, sizeof value); }

}  // namespace

TFastTick::TFastTick(std::int32_t colCount, std::int32_t rowCount, const TFieldMap* map)
    : ColCount_(colCount),
      RowCount_(rowCount),
      CellCount_(static_cast<std::size_t>(colCount) * static_cast<std::size_t>(rowCount)),
      Roles_(map ? map->Roles.data() : nullptr),
      Edges_(map ? map->Edges : TEdges::Torus),
      EdgeRow_(rowCount),
      States_(colCount, rowCount + 1),
      Facts_(colCount, rowCount + 1),
      Sums_(colCount, rowCount),
      Ninths_(colCount, rowCount),
      NinthOf_(colCount, rowCount),
      DevelopedInBand_(static_cast<std::size_t>(colCount) + 2),
      DevelopedInBandOfBytes_(static_cast<std::size_t>(colCount) + 2),
      FeedingInBand_(static_cast<std::size_t>(colCount) + 2),
      ChangedInBand_(static_cast<std::size_t>(colCount) + 2),
      RowGathers_(static_cast<std::size_t>(colCount)),
      RowSumHolds_(static_cast<std::size_t>(colCount)),
      RowIdleWork_(static_cast<std::size_t>(colCount)),
      Gatherers_(CellCount_),
      SumHolds_(CellCount_),
      IdleCells_(CellCount_),
      GathererCount_(static_cast<std::size_t>(rowCount)),
      IdleCount_(static_cast<std::size_t>(rowCount)),
      Drawers_(CellCount_),
      Draws_(CellCount_),
      DrawerCount_(static_cast<std::size_t>(rowCount)),
      UndevelopedDrawers_(static_cast<std::size_t>(rowCount)),
      DrawsFrom_(static_cast<std::size_t>(rowCount)),
      RowDrawersKept_(static_cast<std::size_t>(rowCount)),
      RowFactsChanged_(static_cast<std::size_t>(rowCount) + 1),
      RowSumsChanged_(static_cast<std::size_t>(rowCount)),
      RowFactsBefore_(static_cast<std::size_t>(colCount)),
      AboveOf_(Neighbours(rowCount, -1, Edges_)),
      BelowOf_(Neighbours(rowCount, +1, Edges_)) {
    std::fill(NinthOf_.data(), NinthOf_.data() + NinthOf_.size(), NotLearnt);
    for (auto* neighbours : {&AboveOf_, &BelowOf_})
        std::replace(neighbours->begin(), neighbours->end(), NoNeighbour, EdgeRow_);
}

void TFastTick::ForgetInfluence() {
    std::fill(Sums_.data(), Sums_.data() + Sums_.size(), std::uint8_t{0});
    EveryRowStale_ = true;
}

// Aging and development of a cell touch that cell alone (and the picture where
// it lies), so one sweep that ages each cell and then develops it leaves every
// cell as the aging pass followed by the development pass would.
std::int32_t TFastTick::AgeAndDevelop(TGrid<TCell>& cells, const TTickInputs& inputs,
                                      const IRunParameters& parameters, TBitmapCanvas* picture) {
    // Whether a potential is above the threshold is one of its facts, learnt
    // with it; a tick with another threshold than the facts were learnt with
    // compares every potential afresh.
    const bool newThreshold = !FactsThreshold_ || *FactsThreshold_ != inputs.Threshold ||
                              std::signbit(*FactsThreshold_) != std::signbit(inputs.Threshold);
    SetThreshold(inputs.Threshold);
    if (newThreshold) CompareWithNewThreshold(cells);
    // "activate aging" is read once for the sweep, not once for every cell: no
    // event can run during a tick, so every cell would read the same state, and
    // a call for every cell would cost more than the rest of its aging.
    const bool aging = parameters.AgingChecked();
    // Reading ahead pays only where the cells do not fit in the caches.
    const bool prefetch = CellCount_ * (sizeof(TCell) + sizeof(TRealBits)) > PrefetchAbove;
    const auto sweep = [&]<TPainting Painting>() {
        if (aging && prefetch) return Sweep<Painting, true, true>(cells, inputs, picture);
        if (aging) return Sweep<Painting, true, false>(cells, inputs, picture);
        if (prefetch) return Sweep<Painting, false, true>(cells, inputs, picture);
        return Sweep<Painting, false, false>(cells, inputs, picture);
    };
    if (!picture) return sweep.template operator()<TPainting::None>();
    // Where every cell's square lies wholly on the picture, the sweep paints
    // the squares itself, as each cell's Paint would; elsewhere the cells do.
    if (picture->CoversCells(ColCount_, RowCount_)) return sweep.template operator()<TPainting::Squares>();
    return sweep.template operator()<TPainting::Cells>();
}

template <TFastTick::TPainting Painting, bool Aging, bool Prefetch>
std::int32_t TFastTick::Sweep(TGrid<TCell>& cells, const TTickInputs& inputs, TBitmapCanvas* picture) {
    // In locals: the compiler cannot tell the inputs from the cells' fields it
    // writes, and would load them again for every cell.
    const std::int32_t stepCount = inputs.StepCount, grayStep = inputs.GrayStep;
    TCell* const first = cells.data();
    std::uint8_t* const facts = Facts_.data();
    const std::int32_t columns = ColCount_, rows = RowCount_;
    std::uint32_t statesBits = 0;  // every state's bits: any state other than 0 and 1 sets one above bit 0
    const std::int32_t maxAge = inputs.MaxAge;
    const TLearntBits* const ninthOf = NinthOf_.data();
    std::uint8_t* const factsBefore = RowFactsBefore_.data();
    for (std::int32_t row = 0; columns > 0 && row < rows; ++row) {  // a field without columns has no cells
        const std::size_t here = At(0, row);
        // Development without a branch on the cell's state (Develop).
        const std::size_t firstTile = Painting == TPainting::Squares ? picture->TileIndex(0, row) : 0;
        // Whether a fact of the row changed is found afterwards, the row's
        // facts against a copy: cheaper than a test in every cell's step.
        std::memcpy(factsBefore, facts + here, static_cast<std::size_t>(columns));
        // One counter for the row: the column is worked out where painting
        // needs it.
        const std::size_t rowEnd = here + static_cast<std::size_t>(columns);
        for (std::size_t index = here; index < rowEnd; ++index) {
            TCell& cell = first[index];
            // On fields too large for the caches, reading ahead hides the
            // wait for memory.
            if constexpr (Prefetch) {
                PrefetchAhead(&cell, 1);
                PrefetchAhead(&ninthOf[index], 0);
            }
            // The fields in locals, each written once.
            std::int32_t oldState = cell.State();
            std::int32_t age = cell.Age;
            const std::int32_t birth = cell.Birth;
            if constexpr (Aging) {
                age = WrapSub(stepCount, birth);
                if (age > maxAge) [[unlikely]] {  // falls back to undeveloped
                    AgeCell(cell, stepCount, maxAge);
                    age = cell.Age;
                    oldState = cell.State();
                }
            }
            const TRealBits potential = BitsOf(cell.Potential);
            // In a word: the shift below then needs no byte handling.
            std::uint32_t fact = facts[index] & ~std::uint32_t{ThisTick};
            if (!IsLearnt(ninthOf[index], potential)) [[unlikely]]
                fact = Learn(index, cell);
            TDevelopment development{oldState, age, birth};
            Develop(development, static_cast<std::int32_t>(fact >> AboveThresholdShift), stepCount);
            const std::int32_t state = development.State;
            age = development.Age;
            cell.Birth = development.Birth;
            cell.Age = age;
            cell.SetState(state);
            cell.Gray = WrapMul(WrapSub(255, WrapMul(grayStep, age)), state);
            if constexpr (Painting == TPainting::Squares) {
                const std::size_t column = index - here;
                picture->PaintCellSquare(firstTile + column, static_cast<std::int32_t>(column), row, cell.GrayLevel());
            }
            if constexpr (Painting == TPainting::Cells) cell.Paint(*picture);

            // What the influence pass will read of the cell. Where every
            // state is 0 or 1, the facts hold them: States_ is filled only
            // where one is not.
            statesBits |= static_cast<std::uint32_t>(state);
            const auto newFact = static_cast<std::uint8_t>(fact | (state == 1 ? IsDeveloped : 0));
            facts[index] = newFact;
        }
        RowFactsChanged_[static_cast<std::size_t>(row)] =
            std::memcmp(factsBefore, facts + here, static_cast<std::size_t>(columns)) != 0;
    }
    if constexpr (Painting == TPainting::Squares)
        if (ColCount_ > 0 && RowCount_ > 0) picture->TakePenOfCell(first[CellCount_ - 1].GrayLevel());
    // A change from or to states other than 0 and 1 does not show in the
    // facts: every row is sorted again.
    const bool binary = (statesBits & ~1u) == 0;
    if (!binary || !StatesAreBinary_) EveryRowStale_ = true;
    StatesAreBinary_ = binary;
    if (!StatesAreBinary_) CopyStates(cells);
    return CountDeveloped(cells);
}

// The states as the band loops read them where one is other than 0 and 1:
// each cell's, 0 for an outside cell. (Out of the sweep: its loop keeps every
// value it needs in a register.)
void TFastTick::CopyStates(const TGrid<TCell>& cells) {
    const std::uint8_t* const facts = Facts_.data();
    for (std::size_t index = 0; index < CellCount_; ++index)
        States_.data()[index] = (facts[index] & Outside) ? 0 : cells.data()[index].State();
}

// The cells of the study area whose state is above 0: where every state is 0
// or 1, those whose facts have the bit, counted in bytes sixteen to a vector
// instruction.
std::int32_t TFastTick::CountDeveloped(const TGrid<TCell>& cells) const {
    std::uint32_t developed = 0;
    const std::uint8_t* const facts = Facts_.data();
    if (StatesAreBinary_) {
        for (std::size_t index = 0; index < CellCount_; ++index)
            developed += (facts[index] & (IsDeveloped | Outside)) == IsDeveloped ? 1u : 0u;
    } else {
        for (std::size_t index = 0; index < CellCount_; ++index)
            developed += (cells.data()[index].State() > 0 && !(facts[index] & Outside)) ? 1u : 0u;
    }
    return static_cast<std::int32_t>(developed);
}

// A threshold other than the one the facts were learnt with: every learnt
// potential of a cell that may develop is compared with it afresh. (A
// potential that changed since it was learnt is learnt again in the sweep,
// with this threshold.)
void TFastTick::CompareWithNewThreshold(const TGrid<TCell>& cells) {
    std::uint8_t* const facts = Facts_.data();
    for (std::size_t index = 0; index < CellCount_; ++index) {
        if (NinthOf_.data()[index].SignAndExponent == NotLearnt.SignAndExponent) continue;  // nothing learnt
        const bool above =
            MayDevelop(index) && IsAboveThreshold(cells.data()[index], RealBitsOf(NinthOf_.data()[index]));
        facts[index] = static_cast<std::uint8_t>((facts[index] & ~AboveThreshold) | (above ? AboveThreshold : 0));
    }
}

// The threshold is compared as the double widened to extended; comparing the
// bits spares an 80-bit load.
void TFastTick::SetThreshold(double threshold) {
    FactsThreshold_ = threshold;
    WideThreshold_ = threshold;
    ThresholdKey_ = OrderKeyOf(BitsOf(WideThreshold_ + 0.0L));  // never -0
}

bool TFastTick::IsAboveThreshold(const TCell& cell, TRealBits potential) const {
    if (!IsFinite(potential)) [[unlikely]]
        return cell.Potential > WideThreshold_;
    return IsGreater(OrderKeyOf(potential), ThresholdKey_);
}

// What the influence pass needs of a new potential. Every neighbour that
// gathers from it would divide it by 9 alike, so that is done once, here. A
// zero ninth is kept as +0: x + (+0) is x for every partial sum the gathering
// can reach (none is -0), just as adding the ninth of a zero potential would
// be. The division is the same for the same potential (always rounded toward
// zero), so it is not done again while the potential keeps its bits.
//
// The cell's role goes with it. A cell that may not develop is never above
// the threshold. An outside cell's facts are that alone: its ninth stays +0
// (it passes nothing), it has no zero potential to gather with, no potential
// to limit, whatever its potential holds.
std::uint8_t TFastTick::Learn(std::size_t index, const TCell& cell) {
    const TRealBits potential = BitsOf(cell.Potential);
    const TCellRole role = Roles_ ? Roles_[index] : TCellRole::MayDevelop;
    if (role == TCellRole::Outside) {
        NinthOf_.data()[index] = LearntBitsOf(potential);
        return Outside;
    }
    long double& ninth = Ninths_.data()[index];
    const long double newNinth = cell.Potential / 9.0L;
    const bool zero = newNinth == 0.0L;
    const TRealBits newBits = zero ? PlusZeroBits : BitsOf(newNinth);
    std::uint8_t changed = 0;
    if (!(newBits == BitsOf(ninth))) {
        changed = NinthChanged;
        if (zero)
            StorePlusZero(ninth);
        else
            ninth = newNinth;
    }
    NinthOf_.data()[index] = LearntBitsOf(potential);
    const bool aboveOne = IsFinite(potential) ? IsAboveOne(potential) : cell.Potential > 1.0L;
    return static_cast<std::uint8_t>(changed | (zero ? 0 : Feeds) |
                                     (potential == PlusZeroBits ? PotentialIsPlusZero : 0) |
                                     (IsZero(potential) ? PotentialIsZero : 0) | (aboveOne ? AboveOne : 0) |
                                     (role == TCellRole::MayDevelop && IsAboveThreshold(cell, potential) ? AboveThreshold : 0));
}

// The influence of a cell depends only on the states and potentials that the
// development pass left, which States_, Facts_ and Ninths_ hold; the potential
// pass changes a cell's own potential only. So the two passes can run as one,
// cell by cell, and the work is split by kind: first every cell is sorted into
// gathering or not, and the cells that do not gather are settled at once; then
// the gathering cells, still in pass order, take their sums (remembered or
// new) and draw their noise. Every cell ends as the two passes would leave it,
// and the draws come in the same order.
//
// What a row's cells do depends only on the states and facts of the three rows
// around it and on its own cells' Sums_. Where none of these changed since the
// row was last sorted, it is not sorted again: its lists, kept from then, say
// what it does now.
void TFastTick::GatherAndAddNoise(TGrid<TCell>& cells, TGrid<long double>& influence, std::int32_t noiseRange,
                                  IRandomSource& random) {
    for (std::int32_t row = 0; row < RowCount_; ++row) {
        if (EveryRowStale_ || RowFactsChanged_[AboveOf_[row]] || RowFactsChanged_[row] ||
            RowFactsChanged_[BelowOf_[row]] || RowSumsChanged_[row])
            SortRow(row);
        SettleRow(row, cells, influence);
    }
    EveryRowStale_ = false;
    GatherListed(cells, influence, noiseRange, random);
}

// Sums the bands of the three rows around a row, pads them with the wrapped
// columns (beyond a bounded edge the padding stays 0: no cell) and decides
// from them what each cell of the row does.
template <class States>
void TFastTick::DecideRowFromBands(std::vector<typename States::TCount>& developedInBand, std::size_t above,
                                   std::size_t here, std::size_t below) {
    const std::size_t columns = static_cast<std::size_t>(ColCount_);
    const auto wrapBand = [columns](auto& band) {
        band[0] = band[columns];
        band[columns + 1] = band[1];
    };
    SumBand<States>(States_.data(), Facts_.data(), above, here, below, developedInBand.data() + 1,
                    FeedingInBand_.data() + 1, ChangedInBand_.data() + 1, columns);
    if (Edges_ == TEdges::Torus) {
        wrapBand(developedInBand);
        wrapBand(FeedingInBand_);
        wrapBand(ChangedInBand_);
    }
    DecideRow<States>(developedInBand.data(), FeedingInBand_.data(), ChangedInBand_.data(), States_.data(),
                      Facts_.data(), Sums_.data(), here, RowGathers_.data(), RowSumHolds_.data(), RowIdleWork_.data(),
                      columns);
}

// Lists the gathering cells of one row and the others that have work to do. A
// cell gathers when it has a developed neighbour and its potential is 0; one
// without any non-zero ninth around it would only add zeros, so it is settled
// as idle too. The loops over the columns work on the bands of the three rows,
// padded with the wrapped columns, so that they run without branches. Each
// row's lists lie in its own stretch of Gatherers_ and IdleCells_, from its
// first cell's index on.
void TFastTick::SortRow(std::int32_t row) {
    const std::size_t above = At(0, AboveOf_[row]), here = At(0, row), below = At(0, BelowOf_[row]);
    const std::size_t columns = static_cast<std::size_t>(ColCount_);
    if (StatesAreBinary_)
        DecideRowFromBands<TStatesInFacts>(DevelopedInBandOfBytes_, above, here, below);
    else
        DecideRowFromBands<TStatesInWords>(DevelopedInBand_, above, here, below);

    // Both lists built without a branch (an entry not taken is overwritten
    // by the next). In locals: the byte stores could reach any member as far
    // as the compiler can tell.
    std::uint32_t* const gatherers = Gatherers_.data();
    std::uint8_t* const sumHolds = SumHolds_.data();
    std::uint32_t* const idleCells = IdleCells_.data();
    const std::uint8_t* const rowGathers = RowGathers_.data();
    const std::uint8_t* const rowSumHolds = RowSumHolds_.data();
    const std::uint8_t* const rowIdleWork = RowIdleWork_.data();
    std::size_t listed = here, idle = here;
    for (std::size_t column = 0; column < columns; ++column) {
        gatherers[listed] = static_cast<std::uint32_t>(here + column);
        sumHolds[listed] = rowSumHolds[column];
        listed += rowGathers[column];
        idleCells[idle] = static_cast<std::uint32_t>(here + column);
        idle += rowIdleWork[column];
    }
    GathererCount_[static_cast<std::size_t>(row)] = static_cast<std::uint32_t>(listed - here);
    IdleCount_[static_cast<std::size_t>(row)] = static_cast<std::uint32_t>(idle - here);
    RowSumsChanged_[static_cast<std::size_t>(row)] = 0;
    RowDrawersKept_[static_cast<std::size_t>(row)] = 0;
}

// The idle cells of a row with work to do, settled.
void TFastTick::SettleRow(std::int32_t row, TGrid<TCell>& cells, TGrid<long double>& influence) {
    const std::size_t here = At(0, row);
    const std::uint32_t* const idleCells = IdleCells_.data() + here;
    const std::uint32_t count = IdleCount_[static_cast<std::size_t>(row)];
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t index = idleCells[i];
        SettleIdle(row, index, cells.data()[index], influence.data()[index]);
    }
}

// A cell that does not gather: nothing is added, so its influence is +0, and
// its potential is limited to 1.0 or, for a developed cell, cleared.
void TFastTick::SettleIdle(std::int32_t row, std::size_t index, TCell& cell, long double& influence) {
    std::uint8_t& sums = Sums_.data()[index];
    if (sums & Gathered) {
        StorePlusZero(influence);
        sums = 0;
        RowSumsChanged_[static_cast<std::size_t>(row)] = 1;
    }
    if (Facts_.data()[index] & IsDeveloped)
        StorePlusZero(cell.Potential);
    else if (Facts_.data()[index] & AboveOne)
        cell.Potential = 1.0L;
}

// The ninths of the 3 x 3 block around a cell in visiting order, without the
// cell itself. Zero ninths (an outside cell's among them) are +0 and add
// nothing; adding them anyway spares the branches.
long double TFastTick::SumOfNinthsAround(std::size_t index) const {
    const auto column = static_cast<std::int32_t>(index % static_cast<std::size_t>(ColCount_));
    const auto row = static_cast<std::int32_t>(index / static_cast<std::size_t>(ColCount_));
    if (Edges_ == TEdges::Bounded) return SumOfNinthsWithin(column, row);
    const std::size_t rowsOfBlock[3] = {At(0, AboveOf_[row]), At(0, row), At(0, BelowOf_[row])};
    const std::int32_t columnsOfBlock[3] = {WrappedIndex(column - 1, ColCount_), column,
                                            WrappedIndex(column + 1, ColCount_)};
    // On fields of at least 2 x 2 cells only the centre of a block is the cell
    // itself; narrower fields wrap onto the cell and skip every such position.
    const bool centreIsTheOnlySelf = ColCount_ >= 2 && RowCount_ >= 2;
    const long double* const ninths = Ninths_.data();
    long double sum = 0.0L;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (r == 1 && c == 1) continue;
            if (!centreIsTheOnlySelf && rowsOfBlock[r] == rowsOfBlock[1] && columnsOfBlock[c] == column) continue;
            sum += ninths[rowsOfBlock[r] + static_cast<std::size_t>(columnsOfBlock[c])];
        }
    }
    return sum;
}

// The same on a bounded field: the positions of the block that lie within it.
long double TFastTick::SumOfNinthsWithin(std::int32_t column, std::int32_t row) const {
    const long double* const ninths = Ninths_.data();
    long double sum = 0.0L;
    for (std::int32_t r = std::max(row - 1, 0); r <= std::min(row + 1, RowCount_ - 1); ++r)
        for (std::int32_t c = std::max(column - 1, 0); c <= std::min(column + 1, ColCount_ - 1); ++c)
            if (r != row || c != column) sum += ninths[At(c, r)];
    return sum;
}

// The listed cells, in pass order: each one's sum, remembered where it still
// holds and taken afresh where a neighbour's ninth changed; then one draw for
// each positive sum, all at once and in the same order; then the potentials.
//
// A row that kept its lists, whose sums all held and that cleared no
// potential when its drawing cells were last listed, lists the same ones
// again: it draws as many as then, and nothing else changes.
void TFastTick::GatherListed(TGrid<TCell>& cells, TGrid<long double>& influence, std::int32_t noiseRange,
                             IRandomSource& random) {
    std::size_t drawing = 0;
    for (std::int32_t row = 0; row < RowCount_; ++row) {
        const auto r = static_cast<std::size_t>(row);
        DrawsFrom_[r] = static_cast<std::uint32_t>(drawing);
        if (!RowDrawersKept_[r]) ListDrawers(row, cells, influence);
        drawing += DrawerCount_[r];
    }

    random.RandomInto(noiseRange, Draws_.data(), drawing);
    TCell* const cellAt = cells.data();
    const long double* const influences = influence.data();
    for (std::int32_t row = 0; row < RowCount_; ++row) {
        const auto r = static_cast<std::size_t>(row);
        if (UndevelopedDrawers_[r] == 0) continue;
        const std::uint32_t* const drawers = Drawers_.data() + At(0, row);
        const std::int32_t* const draws = Draws_.data() + DrawsFrom_[r];
        for (std::uint32_t d = 0; d < DrawerCount_[r]; ++d) {
            const std::size_t index = drawers[d];
            if (Facts_.data()[index] & IsDeveloped) continue;
            long double& potential = cellAt[index].Potential;
            potential = (static_cast<long double>(draws[d]) / 1000.0L) + influences[index];
            if (potential > 1.0L) potential = 1.0L;
        }
    }
}

// The gathering cells of a row: their sums, the potentials of developed ones
// cleared, and the list of those that draw.
void TFastTick::ListDrawers(std::int32_t row, TGrid<TCell>& cells, TGrid<long double>& influence) {
    std::uint8_t* const sums = Sums_.data();
    const std::uint8_t* const facts = Facts_.data();
    long double* const influences = influence.data();
    TCell* const cellAt = cells.data();
    const std::size_t here = At(0, row);
    const auto r = static_cast<std::size_t>(row);
    const std::size_t end = here + GathererCount_[r];
    std::uint32_t* const drawers = Drawers_.data() + here;
    std::uint32_t drawing = 0, undeveloped = 0;
    std::uint8_t sumsChanged = 0, cleared = 0;
    bool allHold = true;
    for (std::size_t g = here; g < end; ++g) {
        const std::size_t index = Gatherers_[g];
        if (!SumHolds_[g]) {
            const long double sum = SumOfNinthsAround(index);
            influences[index] = sum;
            const std::uint8_t newSums = Gathered | (sum > 0.0L ? SumPositive : 0);
            sumsChanged |= newSums ^ sums[index];
            sums[index] = newSums;
            allHold = false;
        }
        const bool draws = (sums[index] & SumPositive) != 0;
        drawers[drawing] = static_cast<std::uint32_t>(index);
        drawing += draws;
        undeveloped += draws && !(facts[index] & IsDeveloped);
        // The potential was 0 when the cell gathered: a developed cell's ends
        // as +0 (its new potential would be cleared right after), any other
        // cell's stays what it was unless a draw follows.
        if ((facts[index] & (IsDeveloped | PotentialIsPlusZero)) == IsDeveloped) {
            StorePlusZero(cellAt[index].Potential);
            cleared = 1;
        }
    }
    if (sumsChanged) RowSumsChanged_[r] = 1;
    DrawerCount_[r] = drawing;
    UndevelopedDrawers_[r] = undeveloped;
    RowDrawersKept_[r] = allHold && !cleared;
}

}  // namespace orvanta
