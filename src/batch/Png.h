// Pictures of the cells, as PNG files.
#pragma once

#include "CellModel.h"

#include <filesystem>

namespace orvanta::batch {

// The cells in the window's colours (the gray of each cell's Gray's low byte),
// `scale` pixels a side for every cell (1, or the window's 4). Written
// atomically.
void WriteCellsPng(const std::filesystem::path& path, const TCellModel& model, int scale);

}  // namespace orvanta::batch
