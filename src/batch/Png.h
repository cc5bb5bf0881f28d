// Pictures of the cells: their gray levels, and PNG files of them.
#pragma once

#include "CellModel.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace orvanta::batch {

// The cells in the window's colours (each cell's gray level), `scale` pixels a
// side for every cell: a level for each pixel, row by row.
std::vector<std::uint8_t> CellsGrayPicture(const TCellModel& model, int scale);

// That picture as a gray PNG file, written atomically.
void WriteCellsPng(const std::filesystem::path& path, const TCellModel& model, int scale);

}  // namespace orvanta::batch
