/*
 * Runs the cell passes of one tick straight on the grid, row by row, and chooses between these
 * passes and the fast ones. AgeAndDevelop settles which cells are developed; GatherAndAddNoise
 * then reads those states and the potentials to set new potentials. The influence grid is filled
 * completely before any potential changes, so no cell sees a neighbour's new value. The object
 * itself holds only the map pointer: what carries over from tick to tick lies in the cells.
 */
#include "PlainTick.h"

#include "CellRules.h"
#include "FastTick.h"
#include "Numbers.h"

namespace orvanta {

std::unique_ptr<ITickPasses> MakeTickPasses(TTickMethod method, std::int32_t colCount, std::int32_t rowCount,
                                            const TFieldMap* map) {
    if (method == TTickMethod::Plain) return std::make_unique<TPlainTick>(map);
    return std::make_unique<TFastTick>(colCount, rowCount, map);
}

// Without a map every cell may develop. Roles are looked up by the grid's own index, so a map must
// hold them in pass order for a field of the same size.
TCellRole TPlainTick::RoleOf(const TGrid<TCell>& cells, std::int32_t column, std::int32_t row) const {
    return Map_ ? Map_->Roles[cells.Index(column, row)] : TCellRole::MayDevelop;
}

std::int32_t TPlainTick::AgeAndDevelop(TGrid<TCell>& cells, const TTickInputs& inputs,
                                       const IRunParameters& parameters, TBitmapCanvas* picture) {
    AgeCells(cells, inputs, parameters);
    std::int32_t developed = 0;
    for (std::int32_t row = 0; row < cells.RowCount(); ++row) {
        for (std::int32_t column = 0; column < cells.ColCount(); ++column) {
            TCell& cell = cells[column][row];
            const TCellRole role = RoleOf(cells, column, row);
            if (cell.State() == 0) {
                // Birth moves along with the step count while the cell is undeveloped, so it ends
                // up holding the step of development.
                cell.Birth = inputs.StepCount;
                cell.Age = 0;
                if (role == TCellRole::MayDevelop && cell.Potential > inputs.Threshold) cell.SetState(1);
            }
            if (cell.State() > 0 && role != TCellRole::Outside) developed = WrapAdd(developed, 1);
            // Undeveloped cells get 0. With a GrayStep of 5, a developed cell of age 10 gets 255 -
            // 50 = 205.
            cell.Gray = WrapMul(WrapSub(255, WrapMul(inputs.GrayStep, cell.Age)), cell.State());
            if (picture) cell.Paint(*picture);
        }
    }
    return developed;
}

void TPlainTick::GatherAndAddNoise(TGrid<TCell>& cells, TGrid<long double>& influence, std::int32_t noiseRange,
                                   IRandomSource& random) {
    // The influence pass.
    for (std::int32_t row = 0; row < cells.RowCount(); ++row) {
        for (std::int32_t column = 0; column < cells.ColCount(); ++column) {
            // GatherInfluence adds to this value, so it must start from 0; a cell that does not
            // gather keeps the 0 and takes no draw below.
            influence[column][row] = 0.0L;
            if (RoleOf(cells, column, row) == TCellRole::Outside) continue;
            std::int32_t count = 0;
            CountDevelopedNeighbours(cells, column, row, count);
            if (count >= 1 && cells[column][row].Potential == 0.0L) GatherInfluence(cells, influence, column, row);
        }
    }
    // The potential pass.
    for (std::int32_t row = 0; row < cells.RowCount(); ++row) {
        for (std::int32_t column = 0; column < cells.ColCount(); ++column) {
            if (RoleOf(cells, column, row) == TCellRole::Outside) continue;
            TCell& cell = cells[column][row];
            if (influence[column][row] > 0.0L) {
                // Draws are taken only where influence is positive, so one cell more or less
                // shifts the random sequence for all later cells. A draw of 49 adds 0.049.
                const std::int32_t draw = random.Random(noiseRange);
                cell.Potential = (static_cast<long double>(draw) / 1000.0L) + influence[column][row];
            }
            if (cell.Potential > 1.0L) cell.Potential = 1.0L;
            // A cell developed in this tick still gave its neighbours a share in the influence
            // pass; it is cleared only now, even if it has just used up a draw.
            if (cell.State() == 1) cell.Potential = 0.0L;
        }
    }
}

void TPlainTick::AgeCells(TGrid<TCell>& Cells, const TTickInputs& inputs, const IRunParameters& parameters) {
    for (std::int32_t row = 0; row < Cells.RowCount(); ++row)
        for (std::int32_t column = 0; column < Cells.ColCount(); ++column)
            if (parameters.AgingChecked()) AgeCell(Cells[column][row], inputs.StepCount, inputs.MaxAge);
}

void TPlainTick::CountDevelopedNeighbours(const TGrid<TCell>& Cells, std::int32_t Column, std::int32_t Row,
                                          std::int32_t& Count) const {
    for (std::int32_t rowOffset = -1; rowOffset <= 1; ++rowOffset) {
        for (std::int32_t columnOffset = -1; columnOffset <= 1; ++columnOffset) {
            const std::int32_t column = NeighbourIndex(Column + columnOffset, Cells.ColCount(), Edges());
            const std::int32_t row = NeighbourIndex(Row + rowOffset, Cells.RowCount(), Edges());
            if (column == NoNeighbour || row == NoNeighbour) continue;
            if (RoleOf(Cells, column, row) == TCellRole::Outside) continue;
            Count = WrapAdd(Count, Cells[column][row].State());
        }
    }
    // The block included the cell itself. For an outside cell the loop would have skipped that
    // state, and this would subtract too much.
    Count = WrapSub(Count, Cells[Column][Row].State());
}

void TPlainTick::GatherInfluence(const TGrid<TCell>& Cells, TGrid<long double>& Influence, std::int32_t Column,
                                 std::int32_t Row) const {
    for (std::int32_t rowOffset = -1; rowOffset <= 1; ++rowOffset) {
        for (std::int32_t columnOffset = -1; columnOffset <= 1; ++columnOffset) {
            const std::int32_t column = NeighbourIndex(Column + columnOffset, Cells.ColCount(), Edges());
            const std::int32_t row = NeighbourIndex(Row + rowOffset, Cells.RowCount(), Edges());
            if (column == NoNeighbour || row == NoNeighbour) continue;
            if (column == Column && row == Row) continue;
            if (RoleOf(Cells, column, row) == TCellRole::Outside) continue;
            // Each share is divided before it is added; rounding makes the last bits depend on
            // this and on the visiting order.
            Influence[Column][Row] += Cells[column][row].Potential / 9.0L;
        }
    }
}

}  // namespace orvanta
