// Pictures of the cells: their gray levels, and PNG files of them.
#pragma once

#include "CellModel.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::batch {

// The cells in the window's colours (each cell's gray level), `scale` pixels a
// side for every cell: a level for each pixel, row by row.
std::vector<std::uint8_t> CellsGrayPicture(const TCellModel& model, int scale);

// That picture as the bytes of a gray PNG file.
std::string EncodeCellsPng(const TCellModel& model, int scale);

// Whether the bytes are a whole gray PNG picture of `side` pixels a side, as
// EncodeCellsPng makes them: every chunk's CRC and the image data's checksum
// right, every row there, nothing after its end.
bool IsCellsPng(std::string_view bytes, std::uint32_t side);
// The same for a picture of width × height pixels (a map's field).
bool IsCellsPng(std::string_view bytes, std::uint32_t width, std::uint32_t height);

}  // namespace orvanta::batch
