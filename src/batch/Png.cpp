#include "Png.h"

#include "Files.h"

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvanta::batch {
namespace {

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

}  // namespace

std::vector<std::uint8_t> CellsGrayPicture(const TCellModel& model, int scale) {
    const auto width = static_cast<std::size_t>(model.ColCount) * static_cast<std::size_t>(scale);
    std::vector<std::uint8_t> picture(width * static_cast<std::size_t>(model.RowCount) * static_cast<std::size_t>(scale));
    std::uint8_t* pixel = picture.data();
    for (std::int32_t row = 0; row < model.RowCount; ++row) {
        std::uint8_t* const firstLine = pixel;
        for (std::int32_t column = 0; column < model.ColCount; ++column)
            for (int x = 0; x < scale; ++x) *pixel++ = model.Cells[column][row].GrayLevel();
        for (int y = 1; y < scale; ++y) pixel = std::copy(firstLine, firstLine + width, pixel);
    }
    return picture;
}

void WriteCellsPng(const std::filesystem::path& path, const TCellModel& model, int scale) {
    const auto width = static_cast<png_uint_32>(model.ColCount * scale);
    const auto height = static_cast<png_uint_32>(model.RowCount * scale);
    std::string encoded;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) throw std::runtime_error("cannot make a PNG picture");
    const std::vector<std::uint8_t> pixels = CellsGrayPicture(model, scale);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("cannot make the PNG picture " + path.string());
    }
    png_set_write_fn(png, &encoded, AppendBytes, nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, pixels.data() + static_cast<std::size_t>(y) * width);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    WriteFileAtomically(path, encoded);
}

}  // namespace orvanta::batch
