/*
 * Builds a one-band GeoTIFF in GDAL's memory, closes it, opens it again to compare its
 * georeference with the grid's, and hands out its bytes. The public overloads only pair a value
 * type with its GDAL and cell types and wrap the nodata; all of them pass through Encode.
 * EncodeGeoTiff returns the bytes, while WriteGeoTiff gives them to WriteFileDurably, so the
 * target path is not touched until the checks have passed. Wrong arguments throw
 * std::invalid_argument, and failures found while making or checking the file throw
 * EMapOutputError. The functions at the end choose a nodata value a caller can pass in.
 */
#include "WriteGeoTiff.h"

#include "AtomicFile.h"
#include "GdalSession.h"
#include "MapErrors.h"
#include "Numbers.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include <unistd.h>

namespace orvanta::maps {
namespace {

using detail::TDataset;
using detail::TGdalMessages;

// A folder in GDAL's memory, removed with all that GDAL put in it.
class TMemoryFolder {
public:
    TMemoryFolder() {
        // The counter keeps calls within one process apart, and being atomic it does so for calls
        // on several threads too. In process 4321 the first folder is /vsimem/orvanta-maps-4321-0
        // and the next ends in -1.
        static std::atomic<unsigned long> counter{0};
        Name_ = "/vsimem/orvanta-maps-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    }
    ~TMemoryFolder() { VSIRmdirRecursive(Name_.c_str()); }
    // Not copyable: two objects with one name would share a folder, and the first to be destroyed
    // would delete the other's files.
    TMemoryFolder(const TMemoryFolder&) = delete;
    TMemoryFolder& operator=(const TMemoryFolder&) = delete;
    const std::string& Name() const { return Name_; }

private:
    std::string Name_;
};

// `doing`: "write PATH" or "make a GeoTIFF", for the message.
[[noreturn]] void Fail(const std::string& doing, const std::string& what) {
    throw EMapOutputError("cannot " + doing + ": " + what);
}

// Compares parsed systems, not text, since a GeoTIFF stores its system as keys and the WKT read
// back may be worded differently. An empty `wkt` matches only a file with no system or an empty
// one. The option leaves out the axis mapping: a dataset's system is set to x, y order while
// `wanted` keeps its default, so equal latitude/longitude systems would otherwise differ.
bool SameSystem(const OGRSpatialReference* written, const std::string& wkt) {
    if (wkt.empty()) return written == nullptr || written->IsEmpty();
    OGRSpatialReference wanted;
    const char* const options[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", nullptr};
    return written && wanted.importFromWkt(wkt.c_str()) == OGRERR_NONE && written->IsSame(&wanted, options);
}

// A band's nodata: none, a double, or a 64-bit band's own whole number,
// which a double may not hold (UInt64's 2^64 - 1).
using TBandNoData = std::variant<std::monostate, double, std::int64_t, std::uint64_t>;

// The optional's own type picks the alternative, so an std::uint64_t stays whole and does not pass
// through double. An empty optional becomes std::monostate.
template <class Value>
TBandNoData BandNoData(std::optional<Value> noData) {
    return noData ? TBandNoData(*noData) : TBandNoData();
}

// At most one branch applies, and std::monostate leaves the band without nodata. The 64-bit
// setters matter because SetNoDataValue takes a double, which would round 2^64 - 1 up to 2^64.
void SetNoData(GDALRasterBand* band, const TBandNoData& noData) {
    if (const auto* real = std::get_if<double>(&noData)) band->SetNoDataValue(*real);
    if (const auto* whole = std::get_if<std::int64_t>(&noData)) band->SetNoDataValueAsInt64(*whole);
    if (const auto* whole = std::get_if<std::uint64_t>(&noData)) band->SetNoDataValueAsUInt64(*whole);
}

// Builds the GeoTIFF in GDAL's memory, checks it and returns its bytes.
// `doing` names the work in messages.
std::string Encode(const std::string& doing, const TGeoGrid& grid, const void* values, std::size_t count,
                   GDALDataType gdalType, ECellType type, const TBandNoData& noData, const TMapTags& tags) {
    // RasterIO below gets a bare pointer and reads Columns x Rows values from it, so a short
    // buffer must be stopped here. A grid of 3 x 2 needs exactly 6 values.
    if (count != grid.Cells())
        throw std::invalid_argument("WriteGeoTiff: " + std::to_string(count) + " values for " +
                                    std::to_string(grid.Cells()) + " cells");
    // Only a double needs this check: the whole-number alternatives come from the 64-bit
    // overloads, where nodata and cells share one type.
    const auto* realNoData = std::get_if<double>(&noData);
    if (realNoData && !TypeHolds(type, *realNoData))
        throw std::invalid_argument("WriteGeoTiff: a " + std::string(CellTypeName(type)) + " band cannot hold nodata " +
                                    NumberText(*realNoData));
    detail::UseGdal();
    TGdalMessages messages;
    // Lives until Encode returns or throws, so a failed attempt leaves no file behind in GDAL's
    // memory. The datasets sit in inner blocks and are closed before the folder goes.
    const TMemoryFolder folder;
    const std::string file = folder.Name() + "/map.tif";
    {
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
        if (!driver) Fail(doing, "GDAL has no GeoTIFF driver");
        // A classic TIFF ends at 4 GB, and the compressed size is not known when the file is
        // created, so GDAL is told to choose BigTIFF whenever the result might pass that.
        const char* const options[] = {"COMPRESS=DEFLATE", "BIGTIFF=IF_SAFER", nullptr};
        TDataset dataset(driver->Create(file.c_str(), grid.Columns, grid.Rows, 1, gdalType, const_cast<char**>(options)));
        if (!dataset) Fail(doing, messages.Failure());
        if (grid.Georeferenced) {
            // A copy, because `grid` is const and SetGeoTransform may want a pointer it could
            // write through. Without a georeference nothing is set, and the check further down
            // then expects to find no transform.
            TGeoTransform transform = grid.Transform;
            dataset->SetGeoTransform(transform.data());
            if (!grid.CoordinateSystem.empty()) {
                OGRSpatialReference system;
                if (system.importFromWkt(grid.CoordinateSystem.c_str()) != OGRERR_NONE)
                    Fail(doing, "its coordinate system is not one GDAL reads");
                system.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);  // x east, y north, as datasets take it
                dataset->SetSpatialRef(&system);
            }
        }
        for (const auto& [name, value] : tags) dataset->SetMetadataItem(name.c_str(), value.c_str());
        GDALRasterBand* band = dataset->GetRasterBand(1);
        SetNoData(band, noData);
        // The const_cast is needed because RasterIO has one void* for both directions; with
        // GF_Write it only reads. Window and buffer have the same size and the same type as the
        // band, so nothing is resampled or converted. The two zeros for spacing mean values packed
        // row after row without gaps.
        if (band->RasterIO(GF_Write, 0, 0, grid.Columns, grid.Rows, const_cast<void*>(values), grid.Columns, grid.Rows,
                           gdalType, 0, 0, nullptr) != CE_None)
            Fail(doing, messages.Failure());
    }
    // The dataset was closed at the end of the block above, and that is when GDAL writes out what
    // it still holds, with no result to test there. The setters' results are not tested either, so
    // an error reported by any of these steps is caught here.
    if (messages.Failed()) Fail(doing, messages.Failure());
    {
        // What a reader will find: the grid's georeference, unchanged.
        TDataset written(GDALDataset::FromHandle(GDALOpenEx(file.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
        if (!written) Fail(doing, "GDAL cannot read back the GeoTIFF it made: " + messages.Failure());
        TGeoTransform transform{};
        // The transform is compared with !=, without a tolerance, so a difference in the last bit
        // of one coefficient fails. A transform that appears where the grid has none fails as
        // well.
        const bool hasTransform = written->GetGeoTransform(transform.data()) == CE_None;
        if (hasTransform != grid.Georeferenced || (grid.Georeferenced && transform != grid.Transform))
            Fail(doing, "a GeoTIFF does not carry its geotransform exactly");
        if (grid.Georeferenced && !SameSystem(written->GetSpatialRef(), grid.CoordinateSystem))
            Fail(doing, "a GeoTIFF does not carry its coordinate system");
    }
    vsi_l_offset length = 0;
    // TRUE takes the buffer away from the in-memory file, so it now belongs to this function and
    // must be released with VSIFree. The length is passed on explicitly below because the bytes
    // contain zeros.
    const std::unique_ptr<GByte, decltype(&VSIFree)> bytes(VSIGetMemFileBuffer(file.c_str(), &length, TRUE), &VSIFree);
    if (!bytes) Fail(doing, "the GeoTIFF was not made");
    return std::string(reinterpret_cast<const char*>(bytes.get()), static_cast<std::size_t>(length));
}

const char* const Making = "make a GeoTIFF";

// Makes the file in memory, then writes it durably: a reader never finds it half-written.
void Write(const std::filesystem::path& path, const TGeoGrid& grid, const void* values, std::size_t count,
           GDALDataType gdalType, ECellType type, const TBandNoData& noData) {
    WriteFileDurably(path, Encode("write " + path.string(), grid, values, count, gdalType, type, noData, {}));
}

}  // namespace

// Encode sees only a void pointer, so the GDAL type and the cell type given here must both match
// the span's element type. The same holds for each overload below.
std::string EncodeGeoTiff(const TGeoGrid& grid, std::span<const float> values, std::optional<double> noData,
                          const TMapTags& tags) {
    return Encode(Making, grid, values.data(), values.size(), GDT_Float32, ECellType::Float32, BandNoData(noData), tags);
}

std::string EncodeGeoTiff(const TGeoGrid& grid, std::span<const std::uint8_t> values, std::optional<double> noData,
                          const TMapTags& tags) {
    return Encode(Making, grid, values.data(), values.size(), GDT_Byte, ECellType::Byte, BandNoData(noData), tags);
}

void WriteGeoTiff(const std::filesystem::path& path, const TGeoGrid& grid, std::span<const float> values,
                  std::optional<double> noData) {
    Write(path, grid, values.data(), values.size(), GDT_Float32, ECellType::Float32, BandNoData(noData));
}

void WriteGeoTiff(const std::filesystem::path& path, const TGeoGrid& grid, std::span<const std::uint8_t> values,
                  std::optional<double> noData) {
    Write(path, grid, values.data(), values.size(), GDT_Byte, ECellType::Byte, BandNoData(noData));
}

void WriteGeoTiff(const std::filesystem::path& path, const TGeoGrid& grid, std::span<const std::uint16_t> values,
                  std::optional<double> noData) {
    Write(path, grid, values.data(), values.size(), GDT_UInt16, ECellType::UInt16, BandNoData(noData));
}

void WriteGeoTiff(const std::filesystem::path& path, const TGeoGrid& grid, std::span<const std::int16_t> values,
                  std::optional<double> noData) {
    Write(path, grid, values.data(), values.size(), GDT_Int16, ECellType::Int16, BandNoData(noData));
}

void WriteGeoTiff(const std::filesystem::path& path, const TGeoGrid& grid, std::span<const std::uint32_t> values,
                  std::optional<double> noData) {
    Write(path, grid, values.data(), values.size(), GDT_UInt32, ECellType::UInt32, BandNoData(noData));
}

void WriteGeoTiff(const std::filesystem::path& path, const TGeoGrid& grid, std::span<const std::int32_t> values,
                  std::optional<double> noData) {
    Write(path, grid, values.data(), values.size(), GDT_Int32, ECellType::Int32, BandNoData(noData));
}

void WriteGeoTiff(const std::filesystem::path& path, const TGeoGrid& grid, std::span<const double> values,
                  std::optional<double> noData) {
    Write(path, grid, values.data(), values.size(), GDT_Float64, ECellType::Float64, BandNoData(noData));
}

// Nodata comes in as the band's own type here, so it reaches SetNoDataValueAsUInt64 without
// rounding.
void WriteGeoTiff(const std::filesystem::path& path, const TGeoGrid& grid, std::span<const std::uint64_t> values,
                  std::optional<std::uint64_t> noData) {
    Write(path, grid, values.data(), values.size(), GDT_UInt64, ECellType::UInt64, BandNoData(noData));
}

void WriteGeoTiff(const std::filesystem::path& path, const TGeoGrid& grid, std::span<const std::int64_t> values,
                  std::optional<std::int64_t> noData) {
    Write(path, grid, values.data(), values.size(), GDT_Int64, ECellType::Int64, BandNoData(noData));
}

double OutputNoData(const TRaster& input, ECellType type, double lowest, double highest, double fallback) {
    const std::optional<double> noData = input.NoData();
    // A 64-bit band's nodata that no double holds, no output's type holds.
    const bool roundedNoData = input.DeclaredNoData && !input.DeclaredNoDataExact.empty();
    // TypeHolds must come before the cast to float below, which is defined only for values in
    // float's range.
    if (!noData || roundedNoData || !TypeHolds(type, *noData)) return fallback;
    // A Float32 band may hold a value only roughly: 0.1 becomes about 0.1000000015 and so falls
    // back, while -32768 survives the round trip. NaN differs from itself, so it needs its own
    // test.
    const bool exact = type != ECellType::Float32 || static_cast<double>(static_cast<float>(*noData)) == *noData ||
                       std::isnan(*noData);
    // Both ends count as output values: with a range of 0 to 1, nodata of 0 or 1 clashes and 2
    // does not. NaN fails both comparisons and so does not clash.
    const bool clashes = *noData >= lowest && *noData <= highest;
    return exact && !clashes ? *noData : fallback;
}

// The fallback is returned unchecked, so it must fit the type and lie outside the range, as -1
// does for 0 to 1 here.
double ProbabilityMapNoData(const TRaster& input) { return OutputNoData(input, ECellType::Float32, 0.0, 1.0, -1.0); }

// An input nodata of 200 is kept, as a byte holds it and it is neither state; -9999 does not fit a
// byte and gives 255.
double StateMapNoData(const TRaster& input) { return OutputNoData(input, ECellType::Byte, 0.0, 1.0, 255.0); }

}  // namespace orvanta::maps
