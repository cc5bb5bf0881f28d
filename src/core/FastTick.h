// The passes of a tick, fused and sped up: the program's way of running them.
#pragma once

#include "LargePages.h"
#include "RealBits.h"
#include "TickPasses.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvanta {

// The bits of the potential a cell's facts were learnt from, its sign and
// exponent widened to 64 bits so that a mark above them (NotLearnt) can say
// that nothing was learnt yet: no potential's bits match it, and matching
// takes one test.
struct TLearntBits {
    std::uint64_t Significand;
    std::uint64_t SignAndExponent;
};
constexpr TLearntBits NotLearnt{0, std::uint64_t{1} << 16};
inline TLearntBits LearntBitsOf(TRealBits bits) { return {bits.Significand, bits.SignAndExponent}; }
inline TRealBits RealBitsOf(TLearntBits bits) {
    return {bits.Significand, static_cast<std::uint16_t>(bits.SignAndExponent)};
}
inline bool IsLearnt(TLearntBits learnt, TRealBits potential) {
    return ((learnt.Significand ^ potential.Significand) | (learnt.SignAndExponent ^ potential.SignAndExponent)) == 0;
}

// Every result, draw and pixel is bit-identical to the plain passes
// (TPlainTick; ReferenceTickTest and the model fuzzer run both side by side). Between ticks it remembers what
// a settled run leaves unchanged: what it learnt of every potential (its ninth
// and whether it is zero or above 1.0; a potential that keeps its bits keeps
// all of that) and the influence of every cell that gathered (while none of
// its neighbours' ninths changes, its sum is the same).
//
// On a map, a cell's role is learnt with its potential: a cell that may not
// develop is never above the threshold, and an outside cell has a zero ninth
// and no zero potential to gather with, and is not developed to its
// neighbours or the count. Beyond a bounded edge lies a row of no cells, and
// the bands of a row are padded with none. The sweep is the torus's.
class TFastTick final : public ITickPasses {
public:
    // On a torus (no map), or on the field a map describes (the map must
    // outlive the passes).
    TFastTick(std::int32_t colCount, std::int32_t rowCount, const TFieldMap* map = nullptr);

    // The bytes its grids and lists below take for each cell.
    static constexpr std::size_t BytesPerCell = sizeof(std::int32_t) + 2 * sizeof(std::uint8_t) + sizeof(long double) +
                                                sizeof(TLearntBits) + 2 * sizeof(std::uint32_t) + sizeof(std::uint8_t) +
                                                sizeof(std::uint32_t) + sizeof(std::int32_t);

    // The aging pass and the development pass as one sweep; paints every cell on
    // the picture, if there is one. Returns the developed count.
    std::int32_t AgeAndDevelop(TGrid<TCell>& cells, const TTickInputs& inputs, const IRunParameters& parameters,
                               TBitmapCanvas* picture) override;

    // The influence pass and the potential pass as one, with the draws in pass
    // order.
    void GatherAndAddNoise(TGrid<TCell>& cells, TGrid<long double>& influence, std::int32_t noiseRange,
                           IRandomSource& random) override;

    // A setup has written every influence: no sum is remembered any more.
    void ForgetInfluence() override;

private:
    enum class TPainting { None, Squares, Cells };
    // Each sweep is compiled alone: what the rest of the tick does cannot
    // take a register from its loop.
    template <TPainting Painting, bool Aging, bool Prefetch>
    [[gnu::noinline]] std::int32_t Sweep(TGrid<TCell>& cells, const TTickInputs& inputs, TBitmapCanvas* picture);
    [[gnu::noinline]] void CopyStates(const TGrid<TCell>& cells);
    std::int32_t CountDeveloped(const TGrid<TCell>& cells) const;
    void CompareWithNewThreshold(const TGrid<TCell>& cells);
    [[gnu::noinline]] std::uint8_t Learn(std::size_t index, const TCell& cell);
    void SetThreshold(double threshold);
    bool IsAboveThreshold(const TCell& cell, TRealBits potential) const;
    void SortRow(std::int32_t row);
    void SettleRow(std::int32_t row, TGrid<TCell>& cells, TGrid<long double>& influence);
    template <class States>
    void DecideRowFromBands(std::vector<typename States::TCount>& developedInBand, std::size_t above,
                            std::size_t here, std::size_t below);
    void SettleIdle(std::int32_t row, std::size_t index, TCell& cell, long double& influence);
    long double SumOfNinthsAround(std::size_t index) const;
    long double SumOfNinthsWithin(std::int32_t column, std::int32_t row) const;
    void GatherListed(TGrid<TCell>& cells, TGrid<long double>& influence, std::int32_t noiseRange,
                      IRandomSource& random);
    void ListDrawers(std::int32_t row, TGrid<TCell>& cells, TGrid<long double>& influence);
    std::size_t At(std::int32_t column, std::int32_t row) const { return States_.Index(column, row); }
    bool MayDevelop(std::size_t index) const { return !Roles_ || Roles_[index] == TCellRole::MayDevelop; }

    std::int32_t ColCount_;
    std::int32_t RowCount_;
    std::size_t CellCount_;
    // The map's roles, in the grids' order (none without a map: every cell
    // may develop), and its edges.
    const TCellRole* Roles_;
    TEdges Edges_;
    // The row of no cells beyond a bounded edge: States_ and Facts_ have it
    // after the field's rows, all 0.
    std::int32_t EdgeRow_;
    // The threshold the facts were learnt with (none before the first tick),
    // widened, and its key for comparing bits.
    std::optional<double> FactsThreshold_;
    long double WideThreshold_ = 0.0L;
    TOrderKey ThresholdKey_{};
    // Every state is 0 or 1 after this tick's development pass.
    bool StatesAreBinary_ = false;

    // Per cell, in the grids' order. Its state as the development pass of this
    // tick leaves it (a bit of its facts where it is 1; States_ is filled only
    // in ticks with a state other than 0 and 1, with 0 for an outside cell);
    // what is known of its potential and role (Facts_: the ninth, held in
    // Ninths_, was taken of the potential whose bits NinthOf_ holds); and
    // whether its influence holds a remembered sum (Sums_).
    TGrid<std::int32_t> States_;
    TGrid<std::uint8_t> Facts_;
    TGrid<std::uint8_t> Sums_;
    TGrid<long double> Ninths_;
    TGrid<TLearntBits> NinthOf_;

    // For the row being sorted, per column with one more on either side (the
    // torus's wrap, or none beyond a bounded edge): over the three rows around it, the developed cells, the
    // cells with a non-zero ninth to give, and the cells whose ninth changed.
    // Then per column what the row's cells do.
    std::vector<std::uint32_t> DevelopedInBand_;
    std::vector<std::uint8_t> DevelopedInBandOfBytes_;  // while StatesAreBinary_
    std::vector<std::uint8_t> FeedingInBand_, ChangedInBand_;
    std::vector<std::uint8_t> RowGathers_, RowSumHolds_, RowIdleWork_;

    // Per row, kept from the tick it was last sorted in, each list in the
    // row's own stretch (from the index of its first cell on): its gathering
    // cells in pass order, and whether each one's remembered sum still holds;
    // its idle cells with work to do. Then, kept from the tick they were last
    // listed in, its gathering cells whose sum is positive, which draw, and
    // how many of them are not developed; whether that list still holds; and
    // where the row's draws of this tick begin.
    TLargeVector<std::uint32_t> Gatherers_;
    TLargeVector<std::uint8_t> SumHolds_;
    TLargeVector<std::uint32_t> IdleCells_;
    std::vector<std::uint32_t> GathererCount_, IdleCount_;
    TLargeVector<std::uint32_t> Drawers_;
    TLargeVector<std::int32_t> Draws_;
    std::vector<std::uint32_t> DrawerCount_, UndevelopedDrawers_, DrawsFrom_;
    std::vector<std::uint8_t> RowDrawersKept_;

    // Per row: a state or a fact of it changed in this tick's development
    // pass (and never in the edge row); a Sums_ of it changed since it was
    // sorted; no row's lists hold (before the first tick and after a setup).
    std::vector<std::uint8_t> RowFactsChanged_, RowSumsChanged_;
    std::vector<std::uint8_t> RowFactsBefore_;  // the facts of the row being swept, as they were
    bool EveryRowStale_ = true;

    // The neighbours of every row: wrapped, or the edge row.
    std::vector<std::int32_t> AboveOf_, BelowOf_;
};

}  // namespace orvanta
