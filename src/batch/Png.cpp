/*
 * Turns the cells' gray levels into a PNG held in memory, and checks whether given bytes are such
 * a PNG. Encoding lays out the enlarged picture in full, then hands it to libpng row by row, with
 * a callback that appends the output to a string. Checking feeds the bytes through a reader that
 * counts how far libpng has got, and decodes every row. libpng reports errors by a long jump, so
 * both directions set their return point before the picture is written or read.
 */
#include "Png.h"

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
        // The first pixel line of a cell row is built cell by cell, then copied scale - 1 times: 3
        // columns and 2 rows at scale 2 give lines of 6 pixels, 24 bytes in all.
        std::uint8_t* const firstLine = pixel;
        for (std::int32_t column = 0; column < model.ColCount; ++column)
            for (int x = 0; x < scale; ++x) *pixel++ = model.Cells[column][row].GrayLevel();
        for (int y = 1; y < scale; ++y) pixel = std::copy(firstLine, firstLine + width, pixel);
    }
    return picture;
}

std::string EncodeCellsPng(const TCellModel& model, int scale) {
    const auto width = static_cast<png_uint_32>(model.ColCount * scale);
    const auto height = static_cast<png_uint_32>(model.RowCount * scale);
    std::string encoded;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) throw std::runtime_error("cannot make a PNG picture");
    const std::vector<std::uint8_t> pixels = CellsGrayPicture(model, scale);
    // An error inside libpng jumps back here, where its structures are freed before the exception
    // leaves. The pixels are made above, so the jump does not skip their construction.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("cannot make a PNG picture");
    }
    png_set_write_fn(png, &encoded, AppendBytes, nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, pixels.data() + static_cast<std::size_t>(y) * width);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return encoded;
}

namespace {

struct TPngReader {
    std::string_view Bytes;
    std::size_t At = 0;
};

void ReadBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* reader = static_cast<TPngReader*>(png_get_io_ptr(png));
    // At never passes the size, so the subtraction cannot wrap: at 90 of 100 bytes, a request for
    // 20 ends the read and At stays 90.
    if (reader->Bytes.size() - reader->At < length) png_error(png, "cut short");
    std::copy_n(reader->Bytes.data() + reader->At, length, data);
    reader->At += length;
}

// A picture that is not whole is an answer here, not a message.
void Quietly(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void IgnoreWarning(png_structp, png_const_charp) {}

}  // namespace

bool IsCellsPng(std::string_view bytes, std::uint32_t side) { return IsCellsPng(bytes, side, side); }

bool IsCellsPng(std::string_view bytes, std::uint32_t width, std::uint32_t height) {
    if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Quietly, IgnoreWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("cannot read a PNG picture");
    }
    TPngReader reader{bytes};
    std::vector<std::uint8_t> row(width);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, ReadBytes);
    // By default libpng only warns of a bad CRC in an ancillary chunk and drops the chunk; here
    // that too makes the picture not whole.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_read_info(png, info);
    bool whole = png_get_image_width(png, info) == width && png_get_image_height(png, info) == height &&
                 png_get_bit_depth(png, info) == 8 && png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY &&
                 png_get_interlace_type(png, info) == PNG_INTERLACE_NONE;
    // Rows are decoded only once the header matches, because the row buffer holds just width
    // bytes, one for each 8-bit gray pixel.
    if (whole) {
        for (std::uint32_t y = 0; y < height; ++y) png_read_row(png, row.data(), nullptr);
        png_read_end(png, nullptr);
        // Reading stops after the end chunk, so bytes left over mean that something follows the
        // picture.
        whole = reader.At == bytes.size();
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return whole;
}

}  // namespace orvanta::batch
