// Real rasters read as GDAL's own tools read them: every cell in its place
// (row 0 the top row), the nodata cells, the georeference, one band of many.
#include "MapsTest.h"

#include "Agreement.h"
#include "ReadRaster.h"

#include <cfloat>
#include <cmath>
#include <map>
#include <set>

namespace orvanta::maps::testing {
namespace {

// The cells as gdal_translate writes them to an ASCII grid: the top row
// first, each from its left column; "nan" for NaN.
std::vector<double> CellsByGdalTranslate(const fs::path& path, const std::string& band = "1") {
    std::string text;
    // A fatal ASSERT is only allowed in a function returning void, so a failed command is recorded
    // here and the parsing goes on with its output.
    EXPECT_EQ(Shell("gdal_translate -q -b " + band + " -of AAIGrid '" + path.string() + "' /vsistdout/", &text), 0) << text;
    std::istringstream in(text);
    std::string word;
    std::vector<double> cells;
    for (int header = 0; in >> word;) {
        // A header line is a name and a number, while a cell is a number or "nan", so a word
        // starting with a letter is a header unless it is "nan". The grid has at most seven
        // headers: columns, rows, two for the corner, one or two for the cell size, and the nodata
        // value.
        if (std::isalpha(static_cast<unsigned char>(word[0])) && word != "nan" && header < 7) {
            in >> word;  // a header's value
            ++header;
            continue;
        }
        // The grid's text is the expected value itself, so a cell matches only if the decimals
        // printed by gdal_translate parse to the very double ReadRaster returned.
        cells.push_back(word == "nan" ? std::nan("") : std::stod(word));
    }
    return cells;
}

// NaN against NaN counts as equal here, which plain == would deny. A failure ends this helper at
// the first wrong cell, but the calling test goes on.
void ExpectCellsEqual(const std::vector<double>& read, const std::vector<double>& expected) {
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t cell = 0; cell < read.size(); ++cell)
        if (!(read[cell] == expected[cell] || (std::isnan(read[cell]) && std::isnan(expected[cell]))))
            FAIL() << "cell " << cell << ": " << read[cell] << " against " << expected[cell];
}

TEST_F(MapsTest, LandCoverIsReadCellForCellAsGdalTranslateWritesIt) {
    const TRaster land = ReadRaster(Real("lc.tif"));
    EXPECT_EQ(land.Grid.Columns, 84);
    EXPECT_EQ(land.Grid.Rows, 46);
    EXPECT_EQ(land.Type, ECellType::Byte);
    EXPECT_EQ(land.BandCount, 1);
    EXPECT_TRUE(land.Grid.Georeferenced);
    // In GDAL's order: left edge, cell width, x shift per row, top edge, y shift per column, cell
    // height. The height is negative because rows run down from the top. The right edge is 3092415
    // + 84 * 3000 = 3344415 and the bottom is 59415 - 46 * 3000 = -78585.
    EXPECT_EQ(land.Grid.Transform, (TGeoTransform{3092415.0, 3000.0, 0.0, 59415.0, 0.0, -3000.0}));
    EXPECT_NE(land.Grid.CoordinateSystem.find("Albers"), std::string::npos);
    EXPECT_FALSE(land.DeclaredNoData);
    // With no declared and no given nodata, class 0 is an ordinary value and no cell is flagged.
    EXPECT_EQ(std::count(land.IsNoData.begin(), land.IsNoData.end(), 1), 0);
    ExpectCellsEqual(land.Values, CellsByGdalTranslate(Real("lc.tif")));
    // The island's classes: 0 outside, 11 water, 21 to 24 developed.
    const std::set<double> classes(land.Values.begin(), land.Values.end());
    for (double expected : {0.0, 11.0, 21.0, 22.0, 23.0, 24.0}) EXPECT_TRUE(classes.count(expected)) << expected;
    // The bottom-right cell where gdallocationinfo finds it.
    std::string value;
    // gdallocationinfo takes the column before the row, as Index does. Counted from the top row,
    // this is cell 45 * 84 + 83 = 3863, the last of 3864, so swapped axes or a flipped grid would
    // miss it.
    ASSERT_EQ(Shell("gdallocationinfo -valonly '" + Real("lc.tif").string() + "' 83 45", &value), 0);
    EXPECT_EQ(land.Values[land.Index(83, 45)], std::stod(value));
    // The companion file that gives the classes their names and colours.
    EXPECT_EQ(land.Files, (std::vector<std::string>{Real("lc.tif").string(), Real("lc.tif").string() + ".aux.xml"}));
}

TEST_F(MapsTest, ElevationsNodataCellsAreTheDeclaredOnes) {
    const TRaster elevation = ReadRaster(Real("elev.tif"));
    EXPECT_EQ(elevation.Type, ECellType::Int16);
    ASSERT_TRUE(elevation.DeclaredNoData);
    EXPECT_EQ(*elevation.DeclaredNoData, -32768.0);
    const std::vector<double> expected = CellsByGdalTranslate(Real("elev.tif"));
    ExpectCellsEqual(elevation.Values, expected);
    // Only unflagged cells enter the range, so a single nodata cell that slipped through would
    // pull the lowest down to -32768.
    double lowest = INFINITY, highest = -INFINITY;
    for (std::size_t cell = 0; cell < expected.size(); ++cell) {
        EXPECT_EQ(elevation.IsNoData[cell], expected[cell] == -32768.0) << cell;
        if (!elevation.IsNoData[cell]) {
            lowest = std::min(lowest, elevation.Values[cell]);
            highest = std::max(highest, elevation.Values[cell]);
        }
    }
    // Makes sure the file really has nodata cells; without any, the loop above would prove little.
    EXPECT_GT(std::count(elevation.IsNoData.begin(), elevation.IsNoData.end(), 1), 1000);
    EXPECT_EQ(lowest, 141.0);  // the statistics the file keeps
    EXPECT_EQ(highest, 547.0);
}

TEST_F(MapsTest, NaNCellsHoldNoDataWithoutADeclaredValue) {
    const TRaster raster = ReadRaster(Real("na.tif"));
    EXPECT_EQ(raster.Type, ECellType::Float32);
    EXPECT_FALSE(raster.DeclaredNoData);
    // If the file held no NaN, the loop below would pass with nothing flagged, so one is required
    // first.
    ASSERT_TRUE(std::isnan(raster.Values[0]));
    for (std::size_t cell = 0; cell < raster.Values.size(); ++cell)
        EXPECT_EQ(raster.IsNoData[cell], std::isnan(raster.Values[cell])) << cell;
}

TEST_F(MapsTest, ARotatedGridKeepsItsGeotransformBitForBit) {
    const TRaster rotated = ReadRaster(Real("geomatrix.tif"));
    // With both shift terms at -5, x is 1841001.75 + 1.5 * column - 5 * row and y is 1144003.25 -
    // 5 * column - 1.5 * row. The corner at column 2, row 1 is (1840999.75, 1143991.75). A reader
    // that kept only origin and cell size would put it elsewhere.
    EXPECT_EQ(rotated.Grid.Transform, (TGeoTransform{1841001.75, 1.5, -5.0, 1144003.25, -5.0, -1.5}));
    ExpectCellsEqual(rotated.Values, CellsByGdalTranslate(Real("geomatrix.tif")));
}

TEST_F(MapsTest, OneBandOfSixIsTheOneAsked) {
    TReadOptions options;
    options.Band = 3;
    const TRaster third = ReadRaster(Real("L7_ETMs.tif"), options);
    EXPECT_EQ(third.Band, 3);
    EXPECT_EQ(third.BandCount, 6);
    ExpectCellsEqual(third.Values, CellsByGdalTranslate(Real("L7_ETMs.tif"), "3"));
    options.Band = 4;
    // Another band must give other cells, or the match above could come from bands that are all
    // alike.
    EXPECT_NE(ReadRaster(Real("L7_ETMs.tif"), options).Values, third.Values);
}

TEST_F(MapsTest, AnAsciiGridReadsAsTheGeoTiffItWasMadeFrom) {
    // Translate closes its dataset before it returns, so the grid is complete on disk when it is
    // read.
    const fs::path grid = Translate(Real("elev.tif"), "elev.asc", "AAIGrid");
    const TRaster fromGrid = ReadRaster(grid), fromTiff = ReadRaster(Real("elev.tif"));
    ExpectCellsEqual(fromGrid.Values, fromTiff.Values);
    EXPECT_EQ(fromGrid.IsNoData, fromTiff.IsNoData);
    EXPECT_EQ(fromGrid.DeclaredNoData, fromTiff.DeclaredNoData);
    // Its header's decimals and its .prj place it on the same grid, though
    // not with the same bits.
    EXPECT_NE(fromGrid.Grid.Transform, fromTiff.Grid.Transform);
    // GridDifference therefore has to allow for rounding: it finds no difference between
    // transforms that the line above shows to be unequal.
    EXPECT_EQ(GridDifference(fromGrid, fromTiff), "");
}

TEST_F(MapsTest, AGivenNodataJoinsTheDeclaredOne) {
    TReadOptions options;
    options.NoData = 0;
    const TRaster land = ReadRaster(Real("lc.tif"), options);
    EXPECT_EQ(land.GivenNoData, 0.0);
    for (std::size_t cell = 0; cell < land.Values.size(); ++cell)
        EXPECT_EQ(land.IsNoData[cell], land.Values[cell] == 0.0) << cell;
    // With nothing declared by the file, the given value is the one NoData() returns.
    EXPECT_EQ(land.NoData(), 0.0);

    // elev.tif declares -32768; 141, its lowest, is given: both are nodata.
    options.NoData = 141;
    const TRaster elevation = ReadRaster(Real("elev.tif"), options);
    EXPECT_EQ(elevation.NoData(), -32768.0);  // what outputs declare
    std::size_t lowest = 0, declared = 0, flagged = 0;
    for (std::size_t cell = 0; cell < elevation.Values.size(); ++cell) {
        lowest += elevation.Values[cell] == 141.0;
        declared += elevation.Values[cell] == -32768.0;
        flagged += elevation.IsNoData[cell];
    }
    EXPECT_GT(lowest, 0u);
    // A cell cannot be both 141 and -32768, so the two counts add up without overlap. Fewer flags
    // would mean one value had replaced the other; more would mean cells with data were lost.
    EXPECT_EQ(flagged, lowest + declared);
}

TEST_F(MapsTest, NodataMatchesAFloatBandAsTheBandStoresIt) {
    // 0.1 and the largest float are not the doubles the options give: the
    // cells match once those are rounded to floats.
    const fs::path path = Make("floats.tif", 3, 1, GDT_Float32, 1, [](GDALDataset& dataset) {
        // RasterIO takes a pointer to non-const memory even when it writes to the file, hence the
        // cast. The third cell, 2, matches neither nodata value and must stay data.
        const float cells[3] = {0.1f, FLT_MAX, 2.0f};
        EXPECT_EQ(dataset.GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 3, 1, const_cast<float*>(cells), 3, 1, GDT_Float32,
                                                     0, 0, nullptr),
                  CE_None);
        dataset.GetRasterBand(1)->SetNoDataValue(3.40282347e38);  // as other programs print FLT_MAX
    });
    TReadOptions options;
    // The double 0.1 is a little below the stored 0.1f, which is about 0.1000000015, so comparing
    // them as doubles would flag nothing. Likewise 3.40282347e38 lies just above FLT_MAX, about
    // 3.4028234664e38.
    options.NoData = 0.1;
    const TRaster raster = ReadRaster(path, options);
    EXPECT_EQ(raster.IsNoData, (std::vector<std::uint8_t>{1, 1, 0}));
}

TEST_F(MapsTest, SignedBytesReadAsSigned) {
    // The band is created as GDT_Byte, and this option is what marks its bytes as signed. A stored
    // 255 then means 255 - 256 = -1, and 128 means -128. GDAL finds the end of the list by its
    // null pointer.
    const char* const options[] = {"PIXELTYPE=SIGNEDBYTE", nullptr};
    const fs::path path = Make("signed.tif", 3, 1, GDT_Byte, 1, [](GDALDataset& dataset) {
        const std::uint8_t cells[3] = {255, 128, 127};  // -1, -128, 127
        EXPECT_EQ(dataset.GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 3, 1, const_cast<std::uint8_t*>(cells), 3, 1,
                                                     GDT_Byte, 0, 0, nullptr),
                  CE_None);
        // The nodata is given as the signed value, so it matches the stored byte 128 only if the
        // cells are read as signed as well.
        dataset.GetRasterBand(1)->SetNoDataValue(-128);
    }, options);
    const TRaster raster = ReadRaster(path);
    EXPECT_EQ(raster.Type, ECellType::Int8);
    EXPECT_EQ(raster.Values, (std::vector<double>{-1, -128, 127}));
    EXPECT_EQ(raster.IsNoData, (std::vector<std::uint8_t>{0, 1, 0}));
}

TEST_F(MapsTest, TheFilesOwnMaskLeavesCellsOut) {
    // lc.tif with a mask of its own that leaves out the sea (class 0).
    const TRaster land = ReadRaster(Real("lc.tif"));
    const fs::path path = Translate(Real("lc.tif"), "masked.tif", "GTiff", [&land](GDALDataset& dataset) {
        // One mask serves the whole dataset. An ASSERT in this lambda leaves only the lambda, not
        // the test.
        ASSERT_EQ(dataset.CreateMaskBand(GMF_PER_DATASET), CE_None);
        std::vector<std::uint8_t> mask(land.Values.size());
        // In a GDAL mask 0 leaves a cell out and 255 keeps it.
        for (std::size_t cell = 0; cell < mask.size(); ++cell) mask[cell] = land.Values[cell] == 0.0 ? 0 : 255;
        ASSERT_EQ(dataset.GetRasterBand(1)->GetMaskBand()->RasterIO(GF_Write, 0, 0, 84, 46, mask.data(), 84, 46,
                                                                    GDT_Byte, 0, 0, nullptr),
                  CE_None);
    });
    // No nodata is given here and lc.tif declares none, so the flags can come only from the mask.
    const TRaster masked = ReadRaster(path);
    for (std::size_t cell = 0; cell < masked.Values.size(); ++cell)
        EXPECT_EQ(masked.IsNoData[cell], land.Values[cell] == 0.0) << cell;
}

TEST_F(MapsTest, ReadingLeavesTheInputsFolderAsItWas) {
    // Maps each file's path to its whole contents, so an added, removed or rewritten file makes
    // two listings differ.
    const auto listing = [] {
        std::map<std::string, std::string> files;
        for (const auto& root : {fs::path(ORVANTA_REAL_MAPS) / "stars", fs::path(ORVANTA_REAL_MAPS) / "terra"})
            for (const auto& entry : fs::directory_iterator(root)) files[entry.path().string()] = ReadBytes(entry.path());
        return files;
    };
    const auto before = listing();
    TReadOptions options;
    options.NoData = 0;
    // GDAL can keep what it learns about a raster in an .aux.xml beside it, which is the kind of
    // trace this looks for.
    for (const char* name : {"lc.tif", "elev.tif", "geomatrix.tif", "na.tif", "olinda_dem_utm25s.tif"})
        ReadRaster(Real(name), options);
    // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of all the rasters.
    EXPECT_TRUE(listing() == before) << "reading wrote beside its input";
}

}  // namespace
}  // namespace orvanta::maps::testing
