// A coordinate system as a user names it becomes the WKT2 a raster's is read
// as, and one GDAL cannot read is refused naming it.
#include "MapsTest.h"

#include "Agreement.h"
#include "CoordinateSystem.h"
#include "ReadRaster.h"

namespace orvanta::maps::testing {
namespace {

TEST_F(MapsTest, ACoordinateSystemNamedAnyWayIsTheWktARasterIsReadAs) {
    TReadOptions options;
    options.NoData = 0;
    const TRaster land = ReadRaster(Real("lc.tif"), options);  // Albers spelt out, no EPSG code
    EXPECT_EQ(CoordinateSystemWkt(land.Grid.CoordinateSystem), land.Grid.CoordinateSystem);
    TRaster named = land;
    named.Grid.CoordinateSystem = CoordinateSystemWkt("EPSG:5070");  // NAD83 / Conus Albers, the same
    EXPECT_EQ(named.Grid.CoordinateSystem.rfind("PROJCRS[\"NAD83 / Conus Albers\"", 0), 0u);
    EXPECT_EQ(GridDifference(land, named), "");
    named.Grid.CoordinateSystem = CoordinateSystemWkt("+proj=longlat +datum=WGS84 +no_defs");
    EXPECT_NE(GridDifference(land, named).find("coordinate system"), std::string::npos);
}

TEST_F(MapsTest, ACoordinateSystemGdalCannotReadIsRefusedNamingIt) {
    for (const std::string text : {"EPSG:99999999", "nonsense", "", "/etc/passwd", "http://example.invalid/crs"}) {
        const std::string message = MessageOf<EBadMapInput>([&] { CoordinateSystemWkt(text); });
        EXPECT_EQ(message.rfind("coordinate system '" + text + "' is not one GDAL reads", 0), 0u) << message;
    }
    EXPECT_NE(MessageOf<EBadMapInput>([] { CoordinateSystemWkt(std::string("EPSG:5070\0x", 11)); }).find("NUL"),
              std::string::npos);
}

}  // namespace
}  // namespace orvanta::maps::testing
