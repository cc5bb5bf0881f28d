// Maps that lie on one grid agree; the others are named with what differs.
#include "MapsTest.h"

#include "Agreement.h"
#include "ReadRaster.h"

#include <ogr_spatialref.h>

namespace orvanta::maps::testing {
namespace {

// Makes rasters that differ from lc.tif in a single respect, so that a difference found can be
// traced to that respect. Each is written to a file and read back, so the tests go through
// ReadRaster as well.
class AgreementTest : public MapsTest {
protected:
    // lc.tif copied with its geotransform's `term` set to `value`.
    TRaster LandWithTerm(std::size_t term, double value, const std::string& name) {
        // The edit is a lambda without a result because GoogleTest's ASSERT macros return from the
        // enclosing function, which must therefore return void. GDAL orders the terms as x origin,
        // x step a column, x step a row, y origin, y step a column, y step a row.
        return ReadRaster(Translate(Real("lc.tif"), name, "GTiff", [term, value](GDALDataset& dataset) {
            double transform[6];
            ASSERT_EQ(dataset.GetGeoTransform(transform), CE_None);
            transform[term] = value;
            ASSERT_EQ(dataset.SetGeoTransform(transform), CE_None);
        }));
    }
    // Assigns the system without reprojecting: the cells and the geotransform stay as they are, so
    // the coordinate system is the one thing that can differ.
    TRaster LandInSystem(int epsg, const std::string& name) {
        return ReadRaster(Translate(Real("lc.tif"), name, "GTiff", [epsg](GDALDataset& dataset) {
            OGRSpatialReference system;
            ASSERT_EQ(system.importFromEPSG(epsg), OGRERR_NONE);
            ASSERT_EQ(dataset.SetSpatialRef(&system), CE_None);
        }));
    }
};

TEST_F(AgreementTest, ACopyAgreesAndAnotherPlaceIsNamedWithAllItDiffersIn) {
    const TRaster land = ReadRaster(Real("lc.tif"));
    EXPECT_EQ(GridDifference(land, ReadRaster(Translate(Real("lc.tif"), "copy.tif"))), "");
    const TRaster elevation = ReadRaster(Real("elev.tif"));
    const std::string message = GridDifference(land, elevation);
    // rfind with position 0 tests whether the message starts with this text. The expected text
    // stops within the last number, as further digits may follow.
    EXPECT_EQ(message.rfind(land.Path + " and " + elevation.Path + " do not lie on one grid: size 84 × 46 against 95 × 90 cells; "
                            "geotransform: x of the top-left corner 3092415 against 5.7416666",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find("; coordinate system 'Albers Conical Equal Area' against 'WGS 84'"), std::string::npos) << message;
    // The throwing form must carry the same text that GridDifference returns.
    EXPECT_EQ(MessageOf<EBadMapInput>([&] { RequireSameGrid(land, elevation); }), message);
}

TEST_F(AgreementTest, AGridShiftedOrScaledBeyondAMillionthOfACellDisagrees) {
    const TRaster land = ReadRaster(Real("lc.tif"));
    // One metre is 1/3000 of a cell here, about 3.3·10^-4 and so far beyond a millionth.
    const std::string shifted = GridDifference(land, LandWithTerm(0, 3092416.0, "shifted.tif"));
    EXPECT_NE(shifted.find(": geotransform: x of the top-left corner 3092415 against 3092416"), std::string::npos) << shifted;
    // What agrees is left out of the message, so neither the size nor the system may appear.
    EXPECT_EQ(shifted.find("size"), std::string::npos) << shifted;
    EXPECT_EQ(shifted.find("coordinate system"), std::string::npos) << shifted;
    // 3000.003 m moves the far corner by 0.25 m: 8·10^-5 of a cell.
    EXPECT_NE(GridDifference(land, LandWithTerm(5, -3000.003, "scaled.tif")).find("y step a row -3000 against -3000.003"),
              std::string::npos);
    // One row's 0.001 m is just a third of a millionth of a 3000 m cell, but over 46 rows it grows
    // to 0.046 m, about 15 millionths. A step therefore has to be judged by its effect across the
    // whole grid.
    EXPECT_NE(GridDifference(land, LandWithTerm(2, 1e-3, "rotated.tif")).find("x step a row (rotation) 0 against 0.001"),
              std::string::npos);
    // The last bits a program may write differently: a millionth of a millimetre.
    EXPECT_EQ(GridDifference(land, LandWithTerm(1, 3000.000000000001, "rounded.tif")), "");
    EXPECT_EQ(GridDifference(land, LandWithTerm(3, 59415.000000001, "nudged.tif")), "");
}

TEST_F(AgreementTest, CoordinateSystemsAreComparedByMeaningNotByText) {
    const TRaster land = ReadRaster(Real("lc.tif"));
    // NAD83 / Conus Albers: this Albers with its EPSG name and code.
    const TRaster conus = LandInSystem(5070, "conus.tif");
    // Guards the test itself: if the two texts were equal, the next check would also pass with a
    // plain comparison of strings.
    EXPECT_NE(conus.Grid.CoordinateSystem, land.Grid.CoordinateSystem);
    EXPECT_EQ(GridDifference(land, conus), "");
    const std::string message = GridDifference(land, LandInSystem(32620, "utm.tif"));
    EXPECT_NE(message.find("coordinate system 'Albers Conical Equal Area' against 'WGS 84 / UTM zone 20N'"), std::string::npos)
        << message;
}

TEST_F(AgreementTest, ARasterWithoutGeoreferenceAgreesWithAnyOfItsSize) {
    const TRaster land = ReadRaster(Real("lc.tif"));
    const TRaster plain = ReadRaster(Make("plain.tif", 84, 46, GDT_Byte, 1, nullptr, nullptr, false));
    EXPECT_FALSE(plain.Grid.Georeferenced);
    EXPECT_EQ(GridDifference(land, plain), "");
    // Asked in both orders, as the raster without a georeference may stand on either side.
    EXPECT_EQ(GridDifference(plain, land), "");
    // The sides are swapped, which keeps the number of cells at 3864, so the sizes have to be
    // compared side by side and not by their product.
    const TRaster small = ReadRaster(Make("small.tif", 46, 84, GDT_Byte, 1, nullptr, nullptr, false));
    EXPECT_NE(GridDifference(plain, small).find("size 84 × 46 against 46 × 84 cells"), std::string::npos);
}

TEST_F(AgreementTest, ARotatedGridAgreesWithItselfAndNotWithItsMirror) {
    const TRaster rotated = ReadRaster(Real("geomatrix.tif"));
    EXPECT_EQ(GridDifference(rotated, ReadRaster(Translate(Real("geomatrix.tif"), "copy.tif"))), "");
    const TRaster mirrored = ReadRaster(Translate(Real("geomatrix.tif"), "mirror.tif", "GTiff", [](GDALDataset& dataset) {
        // The same rotation with the sign of both rotation terms turned, from -5 to 5. The message
        // has to name both terms.
        double transform[6] = {1841001.75, 1.5, 5.0, 1144003.25, 5.0, -1.5};
        ASSERT_EQ(dataset.SetGeoTransform(transform), CE_None);
    }));
    const std::string message = GridDifference(rotated, mirrored);
    EXPECT_NE(message.find("x step a row (rotation) -5 against 5, y step a column (rotation) -5 against 5"), std::string::npos)
        << message;
}

}  // namespace
}  // namespace orvanta::maps::testing
