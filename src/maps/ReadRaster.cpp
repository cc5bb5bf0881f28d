#include "ReadRaster.h"

#include "GdalSession.h"
#include "LocalInput.h"
#include "MapErrors.h"
#include "MemoryLimit.h"
#include "Numbers.h"

#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::maps {
namespace {

using detail::TDataset;
using detail::TGdalMessages;

[[noreturn]] void Refuse(const std::string& path, const std::string& what) { throw EBadMapInput(path + ": " + what); }

// GDAL's message, without the path the line already starts with.
std::string WithGdalsWords(const std::string& path, const std::string& what, std::string gdalSays) {
    // The forms with punctuation come before the bare path, so the punctuation goes with it: for
    // a.tif, "a.tif: bad header" becomes "bad header".
    for (const std::string& naming : {"`" + path + "' ", path + ": ", path + ", ", path + ":", path}) {
        // An empty string would be found at 0 again and again and erase nothing, so an empty path
        // needs the test to end the loop.
        for (std::size_t at; !naming.empty() && (at = gdalSays.find(naming)) != std::string::npos;)
            gdalSays.erase(at, naming.size());
    }
    return gdalSays.empty() ? what : what + " (GDAL: " + gdalSays + ")";
}

// Missing and unreadable files are told apart before GDAL, which would call
// both "not recognized".
void CheckReadable(const std::string& path) {
    // GDAL's datasets named by a text, which no file holds.
    if (path.rfind("vrt://", 0) == 0 || path.find("<VRTDataset") != std::string::npos)
        Refuse(path, "a VRT made from its name, not a file: save it as a .vrt file first (gdal_translate -of VRT)");
    if (path.rfind("/vsi", 0) == 0) {
        VSIStatBufL status;
        if (VSIStatExL(path.c_str(), &status, VSI_STAT_EXISTS_FLAG) != 0) Refuse(path, "no such file");
        return;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) Refuse(path, "no such file");
        Refuse(path, std::string("cannot read it: ") + std::strerror(errno));
    }
    if (S_ISDIR(status.st_mode)) return;  // some rasters are folders (Arc/Info binary grids)
    // Opening a FIFO waits for a writer, and reading a terminal for a line:
    // only a file is read.
    if (S_ISFIFO(status.st_mode)) Refuse(path, "a FIFO (named pipe), not a file");
    if (S_ISSOCK(status.st_mode)) Refuse(path, "a socket, not a file");
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) Refuse(path, "a device, not a file");
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) Refuse(path, std::string("cannot read it: ") + std::strerror(errno));
    ::close(file);
}

TDataset Open(const std::string& path) {
    TGdalMessages messages;
    TDataset dataset(GDALDataset::FromHandle(GDALOpenEx(
        path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR, LocalRasterDrivers(), nullptr, nullptr)));
    if (dataset) {
        // Opened, but without what the file says past where it ends.
        if (const std::string fault = messages.ReadFault(); !fault.empty())
            Refuse(path, WithGdalsWords(path, "truncated or damaged", fault));
        return dataset;
    }
    const std::string said = messages.Failure();
    if (said.find("Invalid dataset dimensions") != std::string::npos)
        Refuse(path, WithGdalsWords(path, "an empty raster, or one of impossible size", said));
    {
        TGdalMessages quiet;
        if (GDALDriverH vector = GDALIdentifyDriverEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr))
            Refuse(path, std::string("holds vector data (") + GDALGetDriverLongName(vector) + "), not a raster");
    }
    Refuse(path, WithGdalsWords(path, "not a raster GDAL can read", said));
}

// Returns a band from 1 to `count` or throws. With three bands, 1 to 3 come back as they are,
// while 0 (none chosen) and 4 are refused; with one band, 0 gives 1.
int ChooseBand(const std::string& path, int count, const TReadOptions& options) {
    if (count == 0) Refuse(path, "holds no raster band");
    const std::string range = count == 1 ? "it has one band" : "it has " + std::to_string(count) + " bands, 1 to " + std::to_string(count);
    if (options.Band == 0) {
        if (count == 1) return 1;
        Refuse(path, "has " + std::to_string(count) + " bands: choose one with " + options.BandOptionName + " (1 to " +
                         std::to_string(count) + ")");
    }
    if (options.Band < 1 || options.Band > count) Refuse(path, "there is no band " + std::to_string(options.Band) + ": " + range);
    return options.Band;
}

// Types without a case, the complex ones among them, leave the switch and are refused under GDAL's
// name for them.
ECellType CellType(const std::string& path, GDALRasterBand& band) {
    switch (band.GetRasterDataType()) {
        case GDT_Byte: {
            // Before GDAL 3.7 a signed byte is a byte band that says so.
            const char* pixelType = band.GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
            // Such cells still arrive from GDAL as 0 to 255; ReadCells turns them into signed
            // values.
            return pixelType && std::string_view(pixelType) == "SIGNEDBYTE" ? ECellType::Int8 : ECellType::Byte;
        }
#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 7, 0)
        // GDAL's headers have this name only from 3.7 on, so the case must stay inside the version
        // test.
        case GDT_Int8: return ECellType::Int8;
#endif
        case GDT_UInt16: return ECellType::UInt16;
        case GDT_Int16: return ECellType::Int16;
        case GDT_UInt32: return ECellType::UInt32;
        case GDT_Int32: return ECellType::Int32;
        case GDT_UInt64: return ECellType::UInt64;
        case GDT_Int64: return ECellType::Int64;
        case GDT_Float32: return ECellType::Float32;
        case GDT_Float64: return ECellType::Float64;
        default: break;
    }
    Refuse(path, std::string("band ") + std::to_string(band.GetBand()) + " holds " +
                     GDALGetDataTypeName(band.GetRasterDataType()) + " values, which cannot be a map");
}

// Refused before anything is allocated: the raster's values and flags and
// what the caller builds from them must fit in this process's memory.
void CheckFits(const std::string& path, std::int64_t columns, std::int64_t rows, const TReadOptions& options) {
    const auto cells = static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(rows);  // < 2^62
    const std::string size = std::to_string(columns) + " × " + std::to_string(rows) + " cells";
    if (options.MaxCells != 0 && cells > options.MaxCells)
        Refuse(path, size + " (" + std::to_string(cells) + "), more than the " + std::to_string(options.MaxCells) +
                         " a field may have");
    // A value, a nodata flag and a byte of the file's own mask a cell.
    std::uint64_t perCell = 0, bytes = 0;
    const bool overflows = __builtin_add_overflow(sizeof(double) + 2, options.BytesPerCell, &perCell) ||
                           __builtin_mul_overflow(cells, perCell, &bytes);
    const TMemoryLimit usable = UsableMemory();
    if (overflows || bytes > usable.Bytes)
        Refuse(path, size + " would need " + (overflows ? std::string("over 2^64 bytes") : ByteCount(bytes)) + ", " +
                         MoreThanUsable(usable));
}

bool IsWhole64(ECellType type) { return type == ECellType::Int64 || type == ECellType::UInt64; }

// A 64-bit band's nodata as its file declares it: a whole number, read as
// one, kept exactly beside its nearest double.
struct TWholeNoData {
    // Tells which of the two numbers below is meant; the other stays 0.
    bool Signed = true;
    std::int64_t Int64 = 0;
    std::uint64_t UInt64 = 0;
};

// GDAL has one getter for each 64-bit type. Asking the one that matches the band keeps a value
// such as 2^64 − 1 from passing through a double. Empty when the file declares none.
std::optional<TWholeNoData> DeclaredWholeNoData(GDALRasterBand& band, ECellType type) {
    int has = 0;
    TWholeNoData noData;
    noData.Signed = type == ECellType::Int64;
    if (noData.Signed)
        noData.Int64 = band.GetNoDataValueAsInt64(&has);
    else
        noData.UInt64 = band.GetNoDataValueAsUInt64(&has);
    if (!has) return std::nullopt;
    return noData;
}

// For a 64-bit band the result may be only the nearest double: 2^64 − 1 comes back as 2^64.
// ReadRaster therefore notes the exact number beside it, and ReadCells asks the band for it again
// instead of using this one.
std::optional<double> DeclaredNoData(const std::string& path, GDALRasterBand& band, ECellType type) {
    if (IsWhole64(type)) {
        const std::optional<TWholeNoData> whole = DeclaredWholeNoData(band, type);
        if (!whole) return std::nullopt;
        return whole->Signed ? static_cast<double>(whole->Int64) : static_cast<double>(whole->UInt64);
    }
    int has = 0;
    const double value = band.GetNoDataValue(&has);
    if (!has) return std::nullopt;
    // A value the type cannot hold would equal no cell: −9999 on a Byte band would mark nothing,
    // and cells meant as nodata would pass for data.
    if (!TypeHolds(type, value))
        Refuse(path, "declares nodata " + NumberText(value) + ", which its " + std::string(CellTypeName(type)) +
                         " band cannot hold: set a nodata value that fits (gdal_edit.py -a_nodata) or none "
                         "(gdal_edit.py -unsetnodata)");
    return value;
}

// A value as a band of this type stores it: a Float32 band's cells read as
// doubles equal a nodata value only once it is rounded to a float.
double AsStored(ECellType type, double value) {
    // The double 0.1 differs from the float nearest to it, so without the cast nodata 0.1 would
    // miss cells stored as 0.1f. Values come here after TypeHolds has accepted them, so a finite
    // one stays finite.
    return type == ECellType::Float32 ? static_cast<double>(static_cast<float>(value)) : value;
}

// Cells the file's own mask (an internal mask or an alpha band) leaves out.
std::vector<std::uint8_t> FileMask(const std::string& path, GDALRasterBand& band, int columns, int rows) {
    // An empty result means that no mask applies, and callers test for that first. Otherwise it
    // has one byte a cell, of which callers take only 0 as left out: a half-transparent alpha of
    // 128 keeps its cell.
    const int flags = band.GetMaskFlags();
    if ((flags & GMF_ALL_VALID) != 0 || (flags & GMF_NODATA) != 0) return {};  // nodata is handled by value
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    TGdalMessages messages;
    GDALRasterBand* maskBand = band.GetMaskBand();
    if (!maskBand ||
        maskBand->RasterIO(GF_Read, 0, 0, columns, rows, mask.data(), columns, rows, GDT_Byte, 0, 0, nullptr) != CE_None ||
        messages.Failed())
        Refuse(path, WithGdalsWords(path, "truncated or damaged: its mask cannot be read", messages.Failure()));
    return mask;
}

// A 64-bit band's cells, read and compared with its nodata as whole numbers:
// a double holds every whole number only up to 2^53, and two of them past it
// read as one. A cell holding data must be a double exactly, as every map's
// value is, or the file is refused; a nodata cell may hold any value.
template <class Whole>
void ReadWholeCells(const std::string& path, GDALRasterBand& band, TRaster& raster, std::optional<Whole> declared) {
    // ReadCells has sized raster.Values and raster.IsNoData already; this fills them through a
    // buffer of whole numbers.
    const int columns = raster.Grid.Columns, rows = raster.Grid.Rows;
    std::vector<Whole> cells;
    // CheckFits compares with limits, not with what is free at this moment, so an allocation can
    // still fail here.
    try {
        cells.resize(raster.Grid.Cells());
    } catch (const std::bad_alloc&) {
        Refuse(path, std::to_string(columns) + " × " + std::to_string(rows) + " cells do not fit in memory now");
    }
    TGdalMessages messages;
    // The buffer's type is the band's own, so no cell goes through a conversion before it is
    // compared.
    const GDALDataType type = std::is_signed_v<Whole> ? GDT_Int64 : GDT_UInt64;
    const CPLErr read = band.RasterIO(GF_Read, 0, 0, columns, rows, cells.data(), columns, rows, type, 0, 0, nullptr);
    // A read counts as good only when both the return code and the messages raise no fault.
    const std::string fault = messages.Failed() ? messages.Failure() : messages.ReadFault();
    if (read != CE_None || !fault.empty())
        Refuse(path, WithGdalsWords(path, "truncated or damaged: its cells cannot be read", fault));
    raster.Warnings.insert(raster.Warnings.end(), messages.Warnings().begin(), messages.Warnings().end());
    const std::vector<std::uint8_t> mask = FileMask(path, band, columns, rows);
    // The given nodata is a double: a whole number equals it only exactly
    // (long double holds every 64-bit whole number and every double).
    const std::optional<long double> given =
        raster.GivenNoData ? std::optional<long double>(*raster.GivenNoData) : std::nullopt;
    for (std::size_t cell = 0; cell < cells.size(); ++cell) {
        const Whole value = cells[cell];
        // The declared value is compared as a whole number: nodata 2^64 − 1 does not catch a cell
        // of 2^64 − 2, although both have the same nearest double.
        const bool noData = (declared && value == *declared) || (given && static_cast<long double>(value) == *given) ||
                            (!mask.empty() && mask[cell] == 0);
        const double asDouble = static_cast<double>(value);
        // 2^53 + 1 becomes the double 2^53; as long doubles the two differ, so the value is not
        // exact and its cell is refused unless it is nodata.
        const bool exact = static_cast<long double>(asDouble) == static_cast<long double>(value);
        // Row and column in the message count from 0: with 10 columns, cell 25 is in row 2, column
        // 5.
        if (!noData && !exact)
            Refuse(path, "holds " + std::to_string(value) + " in row " + std::to_string(cell / columns) + ", column " +
                             std::to_string(cell % columns) + ", which a map's values (doubles) hold only to 2^53 "
                             "exactly: it would be read as " + NumberText(asDouble));
        raster.IsNoData[cell] = noData ? 1 : 0;
        raster.Values[cell] = exact ? asDouble : 0.0;  // a nodata cell's value means nothing
    }
}

void ReadCells(const std::string& path, GDALRasterBand& band, TRaster& raster) {
    // Fills the values and flags together. The raster's Grid, Type and both nodata values must be
    // set before the call.
    const int columns = raster.Grid.Columns, rows = raster.Grid.Rows;
    try {
        raster.Values.resize(raster.Grid.Cells());
        raster.IsNoData.resize(raster.Grid.Cells());
    } catch (const std::bad_alloc&) {
        Refuse(path, std::to_string(columns) + " × " + std::to_string(rows) + " cells do not fit in memory now");
    }
    if (raster.Type == ECellType::Int64 || raster.Type == ECellType::UInt64) {
        // raster.DeclaredNoData may be rounded, so the exact number is fetched from the band once
        // more.
        const std::optional<TWholeNoData> declared = DeclaredWholeNoData(band, raster.Type);
        if (raster.Type == ECellType::Int64)
            ReadWholeCells<std::int64_t>(path, band, raster, declared ? std::optional(declared->Int64) : std::nullopt);
        else
            ReadWholeCells<std::uint64_t>(path, band, raster, declared ? std::optional(declared->UInt64) : std::nullopt);
        return;
    }
    TGdalMessages messages;
    // The types left here, integers of up to 32 bits and the two real ones, go into doubles
    // without loss.
    const CPLErr read = band.RasterIO(GF_Read, 0, 0, columns, rows, raster.Values.data(), columns, rows, GDT_Float64, 0, 0,
                                      nullptr);
    std::string fault = messages.Failed() ? messages.Failure() : messages.ReadFault();
    if (read != CE_None || !fault.empty())
        Refuse(path, WithGdalsWords(path, "truncated or damaged: its cells cannot be read", fault));
    raster.Warnings.insert(raster.Warnings.end(), messages.Warnings().begin(), messages.Warnings().end());

    // A byte band marked as signed arrives as 0 to 255: 200 becomes −56, and 127 stays. Cells of
    // GDAL's own Int8 type do not exceed 127 and pass unchanged. This has to come before the
    // nodata test, whose values are signed.
    if (raster.Type == ECellType::Int8)
        for (double& value : raster.Values)
            if (value > 127.0) value -= 256.0;
    const std::vector<std::uint8_t> mask = FileMask(path, band, columns, rows);
    const auto matches = [&](const std::optional<double>& noData) {
        return noData ? std::optional<double>(AsStored(raster.Type, *noData)) : std::nullopt;
    };
    // A NaN nodata value equals nothing, itself included; the isnan test in the loop flags those
    // cells.
    const std::optional<double> declared = matches(raster.DeclaredNoData), given = matches(raster.GivenNoData);
    for (std::size_t cell = 0; cell < raster.Values.size(); ++cell) {
        const double value = raster.Values[cell];
        // NaN can be no class or amount, whatever the file declares.
        raster.IsNoData[cell] = std::isnan(value) || (declared && value == *declared) || (given && value == *given) ||
                                (!mask.empty() && mask[cell] == 0);
    }
}

void ReadGeoreference(const std::string& path, GDALDataset& dataset, TGeoGrid& grid) {
    // Whether GDAL returns a geotransform decides Georeferenced; outputs made from this grid go by
    // that flag.
    grid.Georeferenced = dataset.GetGeoTransform(grid.Transform.data()) == CE_None;
    if (!grid.Georeferenced) {
        // Replaces whatever the failed call left in the array with the default that TGeoGrid
        // promises.
        grid.Transform = {0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
        // Control points count only without a geotransform: a file that has both keeps the
        // transform and is read.
        if (dataset.GetGCPCount() > 0)
            Refuse(path, "georeferenced by ground control points alone, which outputs cannot carry cell for cell: "
                         "warp it onto a grid first (gdalwarp)");
    }
    // The system is kept even where the grid has no geotransform; a GeoTIFF written from such a
    // grid leaves it out.
    if (const OGRSpatialReference* system = dataset.GetSpatialRef()) {
        char* wkt = nullptr;
        // Left to its default, GDAL would export WKT1, which cannot express every coordinate
        // system.
        const char* const format[] = {"FORMAT=WKT2_2019", nullptr};
        if (system->exportToWkt(&wkt, format) == OGRERR_NONE && wkt) grid.CoordinateSystem = wkt;
        // The string belongs to the caller even when the export fails, so it is freed on both
        // paths; CPLFree accepts null.
        CPLFree(wkt);
    }
}

}  // namespace

TRaster ReadRaster(const std::filesystem::path& path, const TReadOptions& options) {
    detail::UseGdal();
    const std::string name = path.string();
    RefuseNetworkInput(name);  // before GDAL looks at it
    CheckReadable(name);
    TDataset dataset = Open(name);
    RefuseNetworkOverviews(name, *dataset);

    TRaster raster;
    raster.Path = name;
    raster.BandCount = dataset->GetRasterCount();
    raster.Band = ChooseBand(name, raster.BandCount, options);
    GDALRasterBand& band = *dataset->GetRasterBand(raster.Band);
    const int columns = band.GetXSize(), rows = band.GetYSize();
    if (columns <= 0 || rows <= 0)
        Refuse(name, "an empty raster (" + std::to_string(columns) + " × " + std::to_string(rows) + " cells)");
    CheckFits(name, columns, rows, options);
    raster.Grid.Columns = columns;
    raster.Grid.Rows = rows;
    raster.Type = CellType(name, band);
    {
        TGdalMessages messages;
        ReadGeoreference(name, *dataset, raster.Grid);
        raster.DeclaredNoData = DeclaredNoData(name, band, raster.Type);
        if (const auto whole = IsWhole64(raster.Type) ? DeclaredWholeNoData(band, raster.Type) : std::nullopt) {
            const std::string exact = whole->Signed ? std::to_string(whole->Int64) : std::to_string(whole->UInt64);
            if (static_cast<long double>(*raster.DeclaredNoData) !=
                (whole->Signed ? static_cast<long double>(whole->Int64) : static_cast<long double>(whole->UInt64)))
                raster.DeclaredNoDataExact = exact;
        }
        raster.Warnings = messages.Warnings();
    }
    if (options.NoData) {
        if (!TypeHolds(raster.Type, *options.NoData))
            Refuse(name, options.NoDataOptionName + " gives " + NumberText(*options.NoData) + ", which its " +
                             std::string(CellTypeName(raster.Type)) + " band cannot hold");
        raster.GivenNoData = options.NoData;
    }
    ReadCells(name, band, raster);

    char** files = dataset->GetFileList();
    for (char** file = files; file && *file; ++file) raster.Files.emplace_back(*file);
    CSLDestroy(files);
    if (raster.Files.empty()) raster.Files.push_back(name);
    return raster;
}

}  // namespace orvanta::maps
