// orvanta-batch on real maps, driven as a user's shell would: Debian's
// lc.tif (a land cover of 84 × 46 cells, 0 outside the island with no nodata
// declared), elev.tif (Int16, nodata −32768), geomatrix.tif (a rotated grid)
// and rasters made from them with GDAL's own tools (water and wetlands as an
// exclusion map, the land cover moved, reprojected, stripped of its
// georeference, ten times finer). Each case asserts the exit code, what stderr
// says, the manifest, and what the outputs hold as the map library and GDAL's
// gdalinfo read them: where they lie, their nodata, their values against the
// runs; and that what succeeded in the end equals an undisturbed sweep byte
// for byte.
#include "Agreement.h"
#include "ProgressLines.h"
#include "ReadRaster.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using orvanta::maps::ReadRaster;
using orvanta::maps::TRaster;
using orvanta::maps::TReadOptions;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Helpers every case's script has: $B the program, $S and $TE the real
// rasters' folders, $L lc.tif, $F the fixture's rasters, $LAND the land
// cover's options (developed classes 21 to 24, 0 outside), $M those with
// water and wetlands excluded, $O the output folder, $T a scratch folder;
//   keep PATH...   the files under PATH must stay as they are;
//   same A B       two output folders hold the same files, byte for byte
//                  (but their manifests, which name their folders and times);
//   serve          a server on 127.0.0.1 that counts the connections made
//                  to it (it is seen to count one first), at $U (http://...);
//   offline CMD... runs CMD; exit 97 when it made a connection to the server;
// and stopped-sweep.sh's, to act on a sweep under way.
const char* const Helpers = ". '" ORVANTA_STOPPED_SWEEP_SCRIPT "'" R"sh(
LAND="--initial $L --initial-nodata 0 --developed-classes 21:24"
M="$LAND --exclude $F/water.tif"
keep() { find "$@" -type f -exec sha256sum {} + >>"$T/.kept"; }
same() { diff -r -x manifest.json -x .orvanta-batch.lock "$1" "$2" >&2; }
serve() {
  /usr/bin/python3 -c '
import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(64)
with open(sys.argv[1] + ".port", "w") as port:
    port.write(str(server.getsockname()[1]))
count = 0
while True:
    connection, _ = server.accept()
    count += 1
    with open(sys.argv[1] + ".new", "w") as counted:
        counted.write(str(count))
    import os; os.rename(sys.argv[1] + ".new", sys.argv[1])
    connection.close()
' "$T/connections" & server=$!
  trap "kill $server" EXIT
  until [ -s "$T/connections.port" ]; do sleep 0.01; done
  PORT=$(cat "$T/connections.port"); U=http://127.0.0.1:$PORT
  /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $PORT)).close()"
  until [ -e "$T/connections" ]; do sleep 0.01; done
  rm "$T/connections"
}
offline() {
  "$@"; local r=$?
  if [ -e "$T/connections" ]; then echo "it made $(cat "$T/connections") connections" >&2; return 97; fi
  return $r
}
)sh";

struct TCase {
    const char* Name;
    const char* Script;  // bash; its exit code and stderr are checked
    int ExitCode;
    const char* Says;    // a part of stderr ("" for none at all)
    const char* Status;  // the manifest's status in $O afterwards ("" for no manifest)
    const char* Then = nullptr;  // what the user does next: must exit 0
};

class MapSweepTest : public ::testing::Test {
protected:
    // The real rasters and those made from them (map-fixture.sh), once
    // into the build folder; a test fails, never skips, without them.
    static void SetUpTestSuite() {
        std::string output;
        const int made = Run(std::string("'" ORVANTA_MAP_FIXTURE_SCRIPT "' '" ORVANTA_REAL_MAPS_SCRIPT "' '" ORVANTA_REAL_MAPS
                                         "' 2>&1"),
                             &output);
        ASSERT_EQ(made, 0) << "the real maps could not be had from Debian's packages, or made into the fixture's:\n"
                           << output;
    }

    void SetUp() override {
        char name[] = "/tmp/orvanta-map-sweep-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        Folder_ = name;
    }
    void TearDown() override { fs::remove_all(Folder_); }

    static int Run(const std::string& command, std::string* output) {
        std::FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return -1;
        char buffer[4096];
        output->clear();
        while (std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) output->append(buffer, read);
        const int status = ::pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::string Variables(const fs::path& fixture) {
        const fs::path real = ORVANTA_REAL_MAPS;
        return "B='" + std::string(ORVANTA_BATCH) + "'\nS='" + (real / "stars").string() + "'\nTE='" +
               (real / "terra").string() + "'\nL=\"$S/lc.tif\"\nF='" + fixture.string() + "'\n";
    }

    // Runs a script in a case's folders; its exit code, stderr in Errors_.
    int Shell(const std::string& script, const std::string& name) {
        const fs::path scratch = Folder_ / name;
        fs::create_directories(scratch);
        const fs::path file = scratch / "script.sh", errors = scratch / "stderr";
        std::ofstream(file) << Variables(Fixture_) << "O='" << Out(name).string() << "'\nT='" << scratch.string()
                            << "'\n"
                            << Helpers << script << "\n";
        const int status = std::system(("bash " + file.string() + " 2>" + errors.string() + " >/dev/null").c_str());
        Errors_ = ReadFile(errors);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path Out(const std::string& name) const { return Folder_ / name / "out"; }

    static nlohmann::json Manifest(const fs::path& out) {
        std::ifstream in(out / "manifest.json");
        return nlohmann::json::parse(in);
    }

    void Check(const TCase& c) {
        SCOPED_TRACE(c.Name);
        const fs::path out = Out(c.Name);
        EXPECT_EQ(Shell(c.Script, c.Name), c.ExitCode) << Errors_;
        if (*c.Says == '\0') {
            EXPECT_EQ(WithoutProgress(Errors_), "");
        } else {
            EXPECT_NE(Errors_.find(c.Says), std::string::npos) << Errors_;
        }
        if (c.ExitCode == 2) {
            // One line, before anything was written.
            EXPECT_EQ(Errors_.rfind("orvanta-batch: ", 0), 0u) << Errors_;
            EXPECT_EQ(Errors_.find('\n'), Errors_.size() - 1) << "one line: " << Errors_;
        }
        EXPECT_EQ(fs::exists(out / "manifest.json") ? Manifest(out)["status"].get<std::string>() : "", c.Status);
        const fs::path kept = Folder_ / c.Name / ".kept";
        if (fs::exists(kept)) {
            EXPECT_EQ(std::system(("sha256sum --quiet --check " + kept.string() + " >&2").c_str()), 0)
                << "a file that had to stay as it was changed";
        }
        if (c.Then) {
            EXPECT_EQ(Shell(c.Then, c.Name), 0) << Errors_;
            EXPECT_EQ(Manifest(out)["status"], "complete");
        }
        for (const auto& entry : fs::recursive_directory_iterator(Folder_ / c.Name))
            EXPECT_EQ(entry.path().filename().string().find(".writing."), std::string::npos) << entry.path() << " is left";
    }

    static TRaster LandCover() {
        TReadOptions options;
        options.NoData = 0;
        return ReadRaster(fs::path(ORVANTA_REAL_MAPS) / "stars" / "lc.tif", options);
    }

    static nlohmann::json GdalInfo(const fs::path& path) {
        std::string text;
        EXPECT_EQ(Run("gdalinfo -json '" + path.string() + "'", &text), 0) << text;
        return nlohmann::json::parse(text);
    }

    static fs::path Real(const std::string& name) {
        const fs::path stars = fs::path(ORVANTA_REAL_MAPS) / "stars" / name;
        return fs::exists(stars) ? stars : fs::path(ORVANTA_REAL_MAPS) / "terra" / name;
    }

    static const fs::path Fixture_;
    fs::path Folder_;
    std::string Errors_;
};

const fs::path MapSweepTest::Fixture_ = fs::path(ORVANTA_REAL_MAPS) / "derived";

bool IsDevelopedClass(double value) { return value >= 21 && value <= 24; }
bool IsWater(double value) { return value == 11 || value == 90 || value == 95; }

// The last row of each run in runs.csv: its developed count at the end.
std::map<long, long> LastCounts(const fs::path& runs) {
    std::map<long, long> last;
    std::ifstream in(runs);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const long run = std::stol(line.substr(0, line.find(',')));
        last[run] = std::stol(line.substr(line.rfind(',') + 1));
    }
    return last;
}

// A small sweep on the land cover: every probability map holds k ÷ runs in
// the study area (the mean of its runs' last state maps, cell for cell), 0
// on water and wetlands, nodata outside, and lies where the land cover lies.
TEST_F(MapSweepTest, AProbabilityMapIsTheShareOfItsRunsOnTheLandCoversGrid) {
    ASSERT_EQ(Shell("$B $M --threshold 15,30 --noise 20 --random-cells both --repetitions 5 --steps 25 "
                    "--maps-every 25 --out $O",
                    "sweep"),
              0)
        << Errors_;
    EXPECT_EQ(WithoutProgress(Errors_), "");
    const fs::path out = Out("sweep");
    const TRaster land = LandCover();
    const nlohmann::json source = GdalInfo(Real("lc.tif"));
    const std::map<long, long> counts = LastCounts(out / "runs.csv");
    const std::size_t cells = land.Values.size();
    for (int point = 0; point < 4; ++point) {
        SCOPED_TRACE("point " + std::to_string(point));
        char name[32];
        std::snprintf(name, sizeof name, "point-%06d.tif", point);
        const TRaster probability = ReadRaster(out / "probability" / name);
        ASSERT_EQ(probability.Values.size(), cells);
        EXPECT_EQ(probability.Type, orvanta::maps::ECellType::Float32);
        EXPECT_EQ(probability.DeclaredNoData, -1.0);
        EXPECT_EQ(probability.IsNoData, land.IsNoData) << "nodata exactly outside the study area";
        std::vector<int> developed(cells, 0);
        for (int repetition = 0; repetition < 5; ++repetition) {
            const long run = point * 5 + repetition;
            char runName[64];
            std::snprintf(runName, sizeof runName, "run-%06ld/step-000025.tif", run);
            const TRaster state = ReadRaster(out / "maps" / runName);
            EXPECT_EQ(state.IsNoData, land.IsNoData);
            long count = 0;
            for (std::size_t cell = 0; cell < cells; ++cell)
                if (!state.IsNoData[cell]) {
                    EXPECT_TRUE(state.Values[cell] == 0 || state.Values[cell] == 1) << cell;
                    developed[cell] += static_cast<int>(state.Values[cell]);
                    count += static_cast<long>(state.Values[cell]);
                }
            EXPECT_EQ(count, counts.at(run)) << "run " << run << ": its last state map against its last row";
        }
        for (std::size_t cell = 0; cell < cells; ++cell) {
            if (land.IsNoData[cell]) continue;
            EXPECT_EQ(probability.Values[cell], static_cast<float>(developed[cell] / 5.0)) << cell;
            if (IsWater(land.Values[cell])) {
                EXPECT_EQ(probability.Values[cell], 0.0) << "excluded cell " << cell;
            }
        }
        const nlohmann::json info = GdalInfo(out / "probability" / name);
        EXPECT_EQ(info["size"], source["size"]);
        EXPECT_EQ(info["geoTransform"], source["geoTransform"]);
        EXPECT_EQ(info["coordinateSystem"]["wkt"], source["coordinateSystem"]["wkt"]);
        EXPECT_EQ(info["cornerCoordinates"], source["cornerCoordinates"]);
        EXPECT_EQ(info["bands"][0]["type"], "Float32");
        EXPECT_EQ(info["bands"][0]["noDataValue"], -1.0);
        EXPECT_EQ(info["metadata"][""]["RUNS"], "5");
        EXPECT_EQ(info["metadata"][""]["THRESHOLD"], point < 2 ? "15" : "30");
        EXPECT_EQ(info["metadata"][""]["RANDOM_CELLS"], point % 2 ? "1" : "0");
    }
    // Some cells develop in some runs only: the maps are more than 0 and 1.
    const TRaster first = ReadRaster(out / "probability" / "point-000000.tif");
    EXPECT_TRUE(std::any_of(first.Values.begin(), first.Values.end(), [](double v) { return v > 0 && v < 1; }));

    const nlohmann::json manifest = Manifest(out);
    EXPECT_EQ(manifest["status"], "complete");
    EXPECT_EQ(manifest["design"]["size"], 0);
    EXPECT_EQ(manifest["design"]["map"],
              (nlohmann::json{{"columns", 84}, {"rows", 46}, {"study_area", 1249}, {"edges", "bounded"}}));
    const nlohmann::json& initial = manifest["inputs"]["initial"];
    EXPECT_EQ(initial["path"], Real("lc.tif").string());
    EXPECT_EQ(initial["nodata_given"], 0.0);
    EXPECT_EQ(initial["geotransform"], source["geoTransform"]);
    std::string sum;
    ASSERT_EQ(Run("sha256sum '" + Real("lc.tif").string() + "'", &sum), 0);
    EXPECT_EQ(initial["files"][0]["sha256"], sum.substr(0, 64));
    EXPECT_EQ(initial["files"][0]["bytes"], fs::file_size(Real("lc.tif")));
    EXPECT_EQ(manifest["inputs"]["exclude"]["columns"], 84);
    EXPECT_EQ(manifest["inputs"]["cells"]["developed"], 159);
    EXPECT_EQ(manifest["inputs"]["cells"]["excluded"], 276);
    EXPECT_EQ(manifest["files"]["probability"]["count"], 4);
    EXPECT_EQ(manifest["files"]["maps"]["count"], 20);
    // size is 0 on a map's field.
    const std::string rows = ReadFile(out / "runs.csv");
    EXPECT_EQ(rows.substr(rows.find('\n') + 1, 23), "0,0,1,15,20,50,1,0,0,1,");
}

// Cell (c, r) of an output is cell (c, r) of the input: after the first step
// the developed cells are the initial map's developed classes, but where
// excluded, on every edge and in every corner of the grid.
TEST_F(MapSweepTest, TheFirstStepsCellsAreTheInitialClassesCellForCell) {
    for (const char* edges : {"bounded", "torus"}) {
        SCOPED_TRACE(edges);
        const std::string name = std::string("first-step-") + edges;
        ASSERT_EQ(Shell(std::string("$B $M --edges ") + edges + " --steps 1 --maps-every 1 --out $O", name), 0)
            << Errors_;
        const TRaster land = LandCover();
        const TRaster state = ReadRaster(Out(name) / "maps" / "run-000000" / "step-000001.tif");
        EXPECT_EQ(state.DeclaredNoData, 255.0);
        ASSERT_EQ(state.Grid.Columns, 84);
        ASSERT_EQ(state.Grid.Rows, 46);
        for (std::int32_t row = 0; row < 46; ++row)
            for (std::int32_t column = 0; column < 84; ++column) {
                const std::size_t cell = land.Index(column, row);
                ASSERT_EQ(state.IsNoData[cell], land.IsNoData[cell]) << column << ", " << row;
                if (!land.IsNoData[cell]) {
                    ASSERT_EQ(state.Values[cell], IsDevelopedClass(land.Values[cell]) && !IsWater(land.Values[cell]))
                        << column << ", " << row;
                }
            }
        EXPECT_EQ(LastCounts(Out(name) / "runs.csv").at(0), 159);
    }
}

// The plan line, once, counts every cell for what it is: a map that declares
// no nodata (the land cover's sea is 0) has none outside, and says so.
TEST_F(MapSweepTest, ThePlanLineCountsTheCellsOutsideThoseThatMayDevelopAndThoseDeveloped) {
    const TCase cases[] = {
        {"no-nodata-declared", "$B --initial $L --developed-classes 0x15:0x18 --steps 1 --out $O", 0,
         "/lc.tif: 84 × 46 cells: 0 outside (the map declares no nodata: --initial-nodata V marks the cells of value V "
         "as outside), 3864 in the study area, of which 3864 may develop and 159 start developed (classes 0x15:0x18), "
         "0 excluded; bounded edges\n",
         "complete"},
        {"nodata-given", "$B $M --steps 1 --out $O", 0,
         "/lc.tif: 84 × 46 cells: 2615 outside (nodata 0), 1249 in the study area, of which 973 may develop and 159 "
         "start developed (classes 21:24), 276 excluded; bounded edges\n",
         "complete"},
    };
    for (const TCase& c : cases) {
        Check(c);
        EXPECT_EQ(Errors_.find(c.Says), Errors_.rfind(c.Says)) << "said once: " << Errors_;
        EXPECT_EQ(Errors_.find("1 runs, 1 rows;"), Errors_.rfind("1 runs, 1 rows;")) << "said once: " << Errors_;
    }
}

// Outputs carry their initial map's georeference as gdalinfo reads it:
// geotransform (rotated too), coordinate system, corners; none without one.
TEST_F(MapSweepTest, OutputsCarryTheirInitialMapsGeoreference) {
    struct {
        const char* Name;
        const char* Options;
        fs::path Input;
        double ProbabilityNoData, StateNoData;
        int Band = 0;  // the input's band, for a file of several
    } const cases[] = {
        {"land-cover", "--initial $L --initial-nodata 0 --developed-classes 21:24", Real("lc.tif"), -1, 255},
        {"elevation", "--initial $TE/elev.tif --developed-classes 400:600", Real("elev.tif"), -32768, 255},
        {"rotated", "--initial $S/geomatrix.tif --developed-classes 150:200", Real("geomatrix.tif"), -1, 255},
        // One band of a satellite image's six.
        {"band-of-six", "--initial $S/L7_ETMs.tif --initial-band 2 --developed-classes 100:255 --edges torus",
         Real("L7_ETMs.tif"), -1, 255, 2},
        {"no-georeference", "--initial $F/plain.tif --initial-nodata 0 --developed-classes 21:24",
         Fixture_ / "plain.tif", -1, 255},
        // An exclusion map without georeference, beside one with: the initial map's.
        {"exclusion-without-georeference",
         "--initial $L --initial-nodata 0 --developed-classes 21:24 --exclude $F/water-plain.tif", Real("lc.tif"), -1,
         255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(Shell(std::string("$B ") + c.Options + " --repetitions 2 --steps 3 --maps-every 3 --out $O", c.Name), 0)
            << Errors_;
        const nlohmann::json source = GdalInfo(c.Input);
        for (const fs::path& output : {Out(c.Name) / "probability" / "point-000000.tif",
                                      Out(c.Name) / "maps" / "run-000001" / "step-000003.tif"}) {
            SCOPED_TRACE(output.filename().string());
            const nlohmann::json info = GdalInfo(output);
            EXPECT_EQ(info["size"], source["size"]);
            EXPECT_EQ(info.contains("geoTransform"), source.contains("geoTransform"));
            EXPECT_EQ(info.value("geoTransform", nlohmann::json()), source.value("geoTransform", nlohmann::json()));
            // The same coordinate system; GDAL writes one with an EPSG code as
            // that code (and reads it back as its database spells it), any
            // other as it stands.
            EXPECT_EQ(info.contains("coordinateSystem"), source.contains("coordinateSystem"));
            if (source.value("stac", nlohmann::json::object()).contains("proj:epsg")) {
                EXPECT_EQ(info["stac"]["proj:epsg"], source["stac"]["proj:epsg"]);
            } else if (source.contains("coordinateSystem")) {
                EXPECT_EQ(info["coordinateSystem"]["wkt"], source["coordinateSystem"]["wkt"]);
            }
            TReadOptions input;
            input.Band = c.Band;
            EXPECT_EQ(orvanta::maps::GridDifference(ReadRaster(c.Input, input), ReadRaster(output)), "");
            EXPECT_EQ(info["cornerCoordinates"], source["cornerCoordinates"]);
            EXPECT_EQ(info["bands"][0]["noDataValue"],
                      output.parent_path().filename() == "probability" ? c.ProbabilityNoData : c.StateNoData);
        }
    }
}

// Each is refused before any run and before anything is made: exit 2, one
// line naming the file (both, for grids that disagree) and what is wrong.
TEST_F(MapSweepTest, BadMapsAreRefusedBeforeAnythingIsMade) {
    const TCase cases[] = {
        {"missing", "$B --initial $T/lc.tif --out $O", 2, "--initial: ", ""},
        {"truncated", "$B --initial $F/cut.tif --out $O", 2, "/cut.tif: ", ""},
        {"not-a-raster", "$B --initial $F/notes.tif --out $O", 2, "/notes.tif: not a raster GDAL can read", ""},
        {"empty", "$B --initial $F/empty.tif --out $O", 2, "/empty.tif: not a raster GDAL can read", ""},
        {"vector-data", "$B --initial $TE/lux.shp --out $O", 2, "holds vector data (ESRI Shapefile), not a raster", ""},
        {"six-bands", "$B --initial $S/L7_ETMs.tif --out $O", 2, "has 6 bands: choose one with --initial-band (1 to 6)", ""},
        {"band-past-the-last", "$B --initial $S/L7_ETMs.tif --initial-band 7 --out $O", 2, "there is no band 7", ""},
        {"band-past-32-bits", "$B --initial $S/L7_ETMs.tif --initial-band 99999999999 --out $O", 2,
         "--initial-band: '99999999999' is not a valid integer value (a whole number from 1 to 2147483647)", ""},
        {"exclusion-band-past-the-last", "$B $M --exclude-band 2 --out $O", 2, "water.tif: there is no band 2", ""},
        {"nodata-a-byte-cannot-hold", "$B --initial $L --initial-nodata 300 --out $O", 2,
         "--initial-nodata gives 300, which its Byte band cannot hold", ""},
        {"nodata-an-int16-cannot-hold", "$B --initial $TE/elev.tif --initial-nodata 3.5 --out $O", 2,
         "--initial-nodata gives 3.5, which its Int16 band cannot hold", ""},
        {"nodata-not-a-number", "$B --initial $L --initial-nodata zero --out $O", 2,
         "--initial-nodata: 'zero' is not a number", ""},
        {"classes-not-numbers", "$B --initial $L --developed-classes 21:x --out $O", 2,
         "--developed-classes: classes '21:x': 'x' is not a whole number", ""},
        {"classes-backwards", "$B --initial $L --developed-classes 24:21 --out $O", 2, "the range '24:21' runs backwards", ""},
        {"classes-empty-item", "$B --initial $L --developed-classes 21,,22 --out $O", 2, "an empty item", ""},
        {"classes-none-found", "$B --initial $L --initial-nodata 0 --developed-classes 200:210 --out $O", 2,
         "has no developed cell (classes 200:210; its values: 11, 21, 22, 23, 24, 31, 42,", ""},
        {"every-developed-cell-excluded",
         "$B --initial $L --initial-nodata 0 --developed-classes 11 --exclude $F/water.tif --out $O", 2,
         "every developed cell of", ""},
        {"no-study-area", "$B --initial $F/nowhere.tif --out $O", 2, "every cell holds no data (nodata 0)", ""},
        {"nothing-may-develop", "$B --initial $L --initial-nodata 0 --exclude $L --out $O", 2,
         "excludes every cell of the study area", ""},
        // Grids that disagree: both files named, and how.
        {"grids-of-two-sizes", "$B $LAND --exclude $TE/elev.tif --out $O", 2,
         "lc.tif and " ORVANTA_REAL_MAPS "/terra/elev.tif do not lie on one grid: size 84 × 46 against 95 × 90 cells", ""},
        {"grids-a-cell-apart", "$B $LAND --exclude $F/shifted.tif --out $O", 2,
         "shifted.tif do not lie on one grid: geotransform: x of the top-left corner 3092415 against 3095415", ""},
        {"grids-of-two-coordinate-systems", "$B $LAND --exclude $F/wgs84.tif --out $O", 2,
         "wgs84.tif do not lie on one grid: coordinate system 'Albers Conical Equal Area' against 'WGS 84'", ""},
        {"without-georeference-of-another-size", "$B $LAND --exclude $F/elev-plain.tif --out $O", 2,
         "elev-plain.tif do not lie on one grid: size 84 × 46 against 95 × 90 cells", ""},
        {"more-cells-than-a-field", "$B --initial $F/huge.tif --out $O", 2,
         "50000 × 50000 cells (2500000000), more than the 2147483647 a field may have", ""},
        // Options that make no sense together.
        {"size-beside-a-map", "$B $M --size 50 --out $O", 2, "--size: the map gives the field its size", ""},
        {"bounded-without-a-map", "$B --edges bounded --out $O", 2, "--edges: bounded needs a map", ""},
        {"edges-of-another-kind", "$B $M --edges square --out $O", 2, "--edges: 'square' is not torus or bounded", ""},
        {"exclusion-without-a-map", "$B --exclude $F/water.tif --out $O", 2, "--exclude: needs a map (--initial FILE)", ""},
        {"maps-without-a-map", "$B --maps-every 5 --out $O", 2, "--maps-every: needs a map", ""},
        {"maps-every-zero", "$B $M --maps-every 0 --out $O", 2, "--maps-every: 0 is not from 1", ""},
        {"exclusion-nodata-without-one", "$B --initial $L --exclude-nodata 0 --out $O", 2,
         "--exclude-nodata: needs --exclude FILE", ""},
        // A map is a local file: nothing connects to the server, for a
        // network path, one inside an archive's, a VRT with such a source
        // (or a VRT's VRT), a network service's description.
        {"network-path", "serve; offline $B --initial /vsicurl/$U/lc.tif --out $O", 2,
         "/lc.tif: reads over the network (/vsicurl/): a map is read from local files only", ""},
        {"network-path-streamed", "serve; offline $B --initial /vsicurl_streaming/$U/lc.tif --out $O", 2,
         "reads over the network (/vsicurl_streaming/)", ""},
        {"network-path-of-a-cloud",
         "serve; export AWS_S3_ENDPOINT=127.0.0.1:$PORT AWS_HTTPS=NO AWS_NO_SIGN_REQUEST=YES AWS_VIRTUAL_HOSTING=NO; "
         "offline $B --initial /vsis3/maps/lc.tif --out $O",
         2, "/vsis3/maps/lc.tif: reads over the network (/vsis3/)", ""},
        {"network-path-in-an-archive", "serve; offline $B --initial /vsizip//vsicurl/$U/lc.zip/lc.tif --out $O", 2,
         "reads over the network (/vsicurl/)", ""},
        {"network-path-in-braces", "serve; offline $B $LAND --exclude \"/vsizip/{/vsicurl/$U/w.zip}/water.tif\" --out $O", 2,
         "--exclude: /vsizip/{/vsicurl/", ""},
        {"url", "serve; offline $B --initial $U/lc.tif --out $O", 2, "/lc.tif: reads over the network (http://)", ""},
        {"vrt-of-a-url",
         "serve; gdalbuildvrt -q $T/lc.vrt $L && sed -i \"s#>[^<]*lc.tif<#>/vsicurl/$U/lc.tif<#\" $T/lc.vrt && "
         "grep -q vsicurl $T/lc.vrt && offline $B --initial $T/lc.vrt --out $O",
         2, "/lc.vrt: has a source, /vsicurl/http://127.0.0.1:", ""},
        {"vrt-of-a-vrt-of-a-url",
         "serve; gdalbuildvrt -q $T/lc.vrt $L && sed \"s#>[^<]*lc.tif<#>$T/inner.vrt<#\" $T/lc.vrt >$T/outer.vrt && "
         "sed \"s#>[^<]*lc.tif<#>$U/lc.tif<#\" $T/lc.vrt >$T/inner.vrt && offline $B --initial $T/outer.vrt --out $O",
         2, "/outer.vrt: has a source, /", ""},
        {"network-service",
         "serve; printf '<GDAL_WMS><Service name=\"TMS\"><ServerUrl>%s/${z}/${x}/${y}.png</ServerUrl></Service>"
         "<DataWindow><UpperLeftX>-20037508.34</UpperLeftX><UpperLeftY>20037508.34</UpperLeftY>"
         "<LowerRightX>20037508.34</LowerRightX><LowerRightY>-20037508.34</LowerRightY><TileLevel>1</TileLevel>"
         "<TileCountX>1</TileCountX><TileCountY>1</TileCountY><YOrigin>top</YOrigin></DataWindow>"
         "<Projection>EPSG:3857</Projection><BandsCount>1</BandsCount></GDAL_WMS>' $U >$T/tiles.xml && "
         "offline $B --initial $T/tiles.xml --out $O",
         2, "/tiles.xml: is read by GDAL's WMS driver (OGC Web Map Service) over the network", ""},
        {"vrt-of-a-network-service",
         "serve; printf '<GDAL_WMS><Service name=\"WMS\"><ServerUrl>%s/wms</ServerUrl><Layers>x</Layers></Service>"
         "<DataWindow><UpperLeftX>0</UpperLeftX><UpperLeftY>84</UpperLeftY><LowerRightX>84</LowerRightX>"
         "<LowerRightY>0</LowerRightY><SizeX>84</SizeX><SizeY>46</SizeY></DataWindow><BandsCount>1</BandsCount>"
         "</GDAL_WMS>' $U >$T/wms.xml && gdalbuildvrt -q $T/lc.vrt $L && "
         "sed -i 's#>[^<]*lc.tif<#>wms.xml<#; s#relativeToVRT=\"0\"#relativeToVRT=\"1\"#' $T/lc.vrt && "
         "offline $B --initial $T/lc.vrt --out $O",
         2, "/lc.vrt: has a source, " , ""},
        {"overviews-at-a-url",
         "serve; cp $L $T/lc.tif && printf '<PAMDataset><Metadata domain=\"OVERVIEWS\"><MDI key=\"OVERVIEW_FILE\">"
         "/vsicurl/%s/lc.tif.ovr</MDI></Metadata></PAMDataset>' $U >$T/lc.tif.aux.xml && "
         "offline $B --initial $T/lc.tif --initial-nodata 0 --out $O",
         2, "/lc.tif: names its overviews' file, /vsicurl/http://127.0.0.1:", ""},
        // GDAL's names for a VRT made from a text: no file to digest.
        {"vrt-named-by-its-text", "$B --initial vrt://$L --initial-nodata 0 --out $O", 2,
         "/lc.tif: a VRT made from its name, not a file: save it as a .vrt file first", ""},
        // A run from nothing: only random seeds could start it.
        {"from-nothing-without-random-cells",
         "$B --initial $L --initial-nodata 0 --developed-classes 99 --random-cells both --out $O", 2,
         "a run without random cells would never develop", ""},
    };
    for (const TCase& c : cases) {
        Check(c);
        EXPECT_FALSE(fs::exists(Out(c.Name))) << c.Name << ": its folder was made";
    }
}

// A field whose model would not fit in memory is refused with its size
// before anything is allocated for it: the map itself would fit (a gigabyte),
// the sweep's models on it would not.
TEST_F(MapSweepTest, AFieldTooLargeForItsModelsIsRefused) {
#ifdef ORVANTA_SANITIZED
    GTEST_SKIP() << "a sanitized program cannot start under a memory limit";
#endif
    Check({"too-large", "(ulimit -v 4000000; exec $B --initial $F/large.tif --threads 2 --out $O)", 2,
           "10000 × 10000 cells would need", ""});
    EXPECT_NE(Errors_.find("more than the 3.8 GiB of memory this process may use (its address-space limit, ulimit -v)"),
              std::string::npos)
        << Errors_;
}

// Runs from nothing but random seeds are allowed: the map gives the study
// area, and each run's seeds are drawn among the cells that may develop.
TEST_F(MapSweepTest, ARunFromNothingStartsFromItsRandomSeeds) {
    Check({"from-nothing", "$B --initial $L --initial-nodata 0 --developed-classes 99 --random-cells on --steps 1 "
                           "--maps-every 1 --repetitions 3 --out $O",
           0, "", "complete"});
    const TRaster land = LandCover();
    for (const char* run : {"run-000000", "run-000001", "run-000002"}) {
        const TRaster state = ReadRaster(Out("from-nothing") / "maps" / run / "step-000001.tif");
        long developed = 0;
        for (std::size_t cell = 0; cell < state.Values.size(); ++cell)
            if (!state.IsNoData[cell]) developed += static_cast<long>(state.Values[cell]);
        EXPECT_GE(developed, 1) << run;
        EXPECT_LE(developed, 11) << run;
    }
}

// With --maps-every K a run's state every K steps and at its last step,
// and no other: each the run's cells as its row in runs.csv counts them.
TEST_F(MapSweepTest, StateMapsComeEveryKStepsAndAtTheLastStep) {
    Check({"every-3-of-7", "$B $M --noise 40 --steps 7 --maps-every 3 --repetitions 2 --out $O", 0, "", "complete"});
    std::map<long, std::map<long, long>> counts;  // run, step: developed
    {
        std::ifstream in(Out("every-3-of-7") / "runs.csv");
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::vector<long> fields;
            std::istringstream row(line);
            for (std::string field; std::getline(row, field, ',');) fields.push_back(std::stol(field));
            counts[fields[0]][fields[9]] = fields[10];
        }
    }
    for (const char* run : {"run-000000", "run-000001"}) {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(Out("every-3-of-7") / "maps" / run))
            files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"step-000003.tif", "step-000006.tif", "step-000007.tif"})) << run;
        for (const long step : {3L, 6L, 7L}) {
            char name[32];
            std::snprintf(name, sizeof name, "step-%06ld.tif", step);
            const TRaster state = ReadRaster(Out("every-3-of-7") / "maps" / run / name);
            long developed = 0;
            for (std::size_t cell = 0; cell < state.Values.size(); ++cell)
                if (!state.IsNoData[cell]) developed += static_cast<long>(state.Values[cell]);
            EXPECT_EQ(developed, counts[run[9] - '0'][step]) << run << " step " << step;
        }
    }
    EXPECT_EQ(Manifest(Out("every-3-of-7"))["files"]["maps"]["count"], 6);
}

// What the manifest expects the maps to take on the disk holds what they
// take, within a small factor (it was 20 times more): the land cover and ten
// times finer, runs from calm to all noise.
TEST_F(MapSweepTest, TheMapsTakeAtMostWhatWasExpectedAndNotMuchLess) {
    for (const char* map : {"$L", "$F/big.tif"})
        for (const char* noise : {"0", "40", "100"}) {
            const std::string name = std::string(map[1] == 'L' ? "land" : "big") + "-noise-" + noise;
            SCOPED_TRACE(name);
            ASSERT_EQ(Shell(std::string("$B --initial ") + map + " --initial-nodata 0 --developed-classes 21:24 --noise " +
                                noise + " --threshold 10,30 --repetitions 4 --steps 50 --maps-every 5 --out $O --quiet",
                            name),
                      0)
                << Errors_;
            const nlohmann::json expected = Manifest(Out(name))["expected"];
            // A probability map of runs that hardly differ is nearly 0s and 1s.
            for (const auto& [folder, key, factor] : {std::tuple("maps", "maps_bytes_at_most", 4),
                                                     std::tuple("probability", "probability_maps_bytes_at_most", 5)}) {
                std::string du;
                ASSERT_EQ(Run("du -s --block-size=1 '" + (Out(name) / folder).string() + "'", &du), 0);
                const double taken = std::stod(du), most = expected[key].get<double>();
                EXPECT_GE(most, taken) << folder;
                EXPECT_LE(most, factor * taken) << folder;
            }
        }
}

// Shards and their merge give the whole sweep's files, byte for byte: the
// tables, final-states.bin and every probability map. What is wrong with a
// shard, or with the maps since, is refused before the merge writes anything.
TEST_F(MapSweepTest, ShardsMergedAreTheWholeSweepByteForByte) {
#define MAP_SWEEP "$B $M --threshold 15,25 --noise 20 --random-cells both --repetitions 3 --steps 40 --quiet"
#define MAP_SHARDS "for i in 0 1 2; do " MAP_SWEEP " --shard $i/3 --out $T/s$i || exit 99; done\n"
// Copies of three shards made once.
#define SHARDS_MADE "cp -a $T/../shards/s0 $T/../shards/s1 $T/../shards/s2 $T/\n"
#define MAP_MERGE "$B merge --out $O $T/s0 $T/s1 $T/s2 --quiet"
// What the command before said, said again; no file of it is said to have changed.
#define NOT_SAID_CHANGED " 2>$T/said; r=$?; cat $T/said >&2; if grep -q changed $T/said; then exit 96; fi; exit $r"
    const TCase cases[] = {
        {"merged", MAP_SWEEP " --out $T/whole && " SHARDS_MADE MAP_MERGE " && same $T/whole $O && test ! -e $T/s0/probability && "
                   "test $(ls $O/probability | wc -l) = 4",
         0, "", "complete"},
        {"shard-of-other-maps",
         SHARDS_MADE "M=\"$LAND --exclude $F/water-plain.tif\" && " MAP_SWEEP " --shard 1/3 --out $T/s1 --overwrite && "
         "keep $T/s0 $T/s1 $T/s2\n" MAP_MERGE, 2, "/water-plain.tif, ", ""},
        {"shard-of-other-edges",
         SHARDS_MADE "M=\"$M --edges torus\" && " MAP_SWEEP " --shard 1/3 --out $T/s1 --overwrite && keep $T/s0 $T/s1 $T/s2\n"
         MAP_MERGE, 2, "/s0: its map's edges are torus, not bounded", ""},
        {"shard-of-another-field",
         SHARDS_MADE "M=\"--initial $TE/elev.tif --developed-classes 400:600\" && " MAP_SWEEP " --shard 1/3 --out $T/s1 "
         "--overwrite && keep $T/s0 $T/s1 $T/s2\n" MAP_MERGE, 2,
         "its field is a map's 95 × 90 cells, not a map's 84 × 46 cells", ""},
        {"shard-final-states-cut", SHARDS_MADE "truncate -s -5 $T/s2/final-states.bin && keep $T/s0 $T/s1 $T/s2\n" MAP_MERGE,
         2, "final-states.bin does not hold run 11 whole", ""},
        {"shard-final-states-too-long",
         SHARDS_MADE "printf x >>$T/s2/final-states.bin && keep $T/s0 $T/s1 $T/s2\n" MAP_MERGE, 2,
         "final-states.bin holds records past its last run", ""},
        {"shard-of-classes-written-another-way",
         SHARDS_MADE "M=\"${M/21:24/21,22,23,24}\" && " MAP_SWEEP " --shard 2/3 --out $T/s2 --overwrite && "
         "keep $T/s0 $T/s1 $T/s2 && " MAP_MERGE " && same $T/../merged/whole $O",
         0, "", "complete"},
        // Each shard on its own copy of the maps, elsewhere: the same data is
        // the same input; other data is refused as another path, not as a change.
        {"shard-on-a-copy-of-the-map",
         SHARDS_MADE "mkdir $T/copy && cp $S/lc.tif $S/lc.tif.aux.xml $T/copy/ && M=\"${M/$L/$T/copy/lc.tif}\" && "
         MAP_SWEEP " --shard 1/3 --out $T/s1 --overwrite && keep $T/s0 $T/s1 $T/s2 && " MAP_MERGE " && "
         "same $T/../merged/whole $O",
         0, "", "complete"},
        {"shard-on-another-map-elsewhere",
         SHARDS_MADE "mkdir $T/copy && cp $S/lc.tif $S/lc.tif.aux.xml $T/copy/ && M=\"${M/$L/$T/copy/lc.tif}\" && "
         "gdal_edit.py -a_srs EPSG:5070 $T/copy/lc.tif && " MAP_SWEEP " --shard 1/3 --out $T/s1 --overwrite && "
         "keep $T/s0 $T/s1 $T/s2\n" MAP_MERGE NOT_SAID_CHANGED,
         2, "/copy/lc.tif, ", ""},
        // A map whose name is not UTF-8: the manifest records its bytes, and
        // the merge reads the map by them.
        {"shards-on-a-map-named-not-utf8",
         "N=\"$T/lc$(printf '\\xff').tif\" && cp $L \"$N\" && cp $S/lc.tif.aux.xml \"$N.aux.xml\" && M=\"${M/$L/$N}\" && "
         MAP_SHARDS "keep $T/s0 $T/s1 $T/s2 \"$N\" && " MAP_MERGE " && same $T/../merged/whole $O && "
         "test \"$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[\"inputs\"][\"initial\"]"
         "[\"path_bytes_hex\"])' $O/manifest.json)\" = \"$(printf %s \"$N\" | od -An -tx1 | tr -d ' \\n')\"",
         0, "", "complete"},
        {"input-changed-since",
         "cp $L $T/lc.tif && M=\"${M/$L/$T/lc.tif}\" && " MAP_SHARDS
         "gdal_edit.py -a_srs EPSG:5070 $T/lc.tif && keep $T/s0 $T/s1 $T/s2 $T/lc.tif\n" MAP_MERGE,
         2, "was run on maps that changed since: ", ""},
    };
    ASSERT_EQ(Shell(MAP_SHARDS, "shards"), 0) << Errors_;
    for (const TCase& c : cases) Check(c);
}

// A kill at any moment, then --resume: the files an undisturbed sweep writes,
// byte for byte. And a complete sweep resumed is checked, not trusted: a map
// or final state cut, changed or missing is made again.
TEST_F(MapSweepTest, AResumeAfterAKillOrAChangeGivesTheUndisturbedSweep) {
    // 40 runs on two threads, each writing state maps, five to a point and
    // its probability map: each kill lands where the script chose, the sweep
    // stopped (SIGSTOP) first, with runs it has not begun.
#ifdef ORVANTA_SANITIZED
#define LONG_STEPS "1500"  // the same runs, only fewer steps where each is slower
#else
#define LONG_STEPS "6000"
#endif
#define LONG_SWEEP "$B $M --threshold 15,20,25,30 --noise 20 --random-cells both --repetitions 5 --steps " LONG_STEPS \
                   " --die-with-age 60 --maps-every 1000 --threads 2 --quiet"
    const TCase cases[] = {
        // A kill once the manifest is written (before the runs or among the
        // first), a kill once a probability map is (among the runs, maps and
        // probability maps); Ctrl-C once a run is in the table: the runs
        // under way end, every map written is whole, exit 130 and the
        // manifest says interrupted.
        {"killed",
         LONG_SWEEP " --out $T/whole\n"
         "has_a_run() { [ \"$(last_run $O)\" -ge 0 ]; }\n"
         "for moment in manifest probability-map ctrl-c; do\n"
         "  rm -rf $O; " LONG_SWEEP " --out $O & sweep=$!\n"
         "  case $moment in\n"
         "    manifest) stop_when $sweep test -e $O/manifest.json ;;\n"
         "    probability-map) stop_when $sweep test -e $O/probability/point-000000.tif ;;\n"
         "    ctrl-c) stop_when $sweep has_a_run ;;\n"
         "  esac\n"
         "  running $O; leaves_runs $O 40 2\n"
         "  if [ $moment = ctrl-c ]; then\n"
         "    kill -INT $sweep; kill -CONT $sweep; wait $sweep; [ $? = 130 ] || exit 83\n"
         "    grep -q '\"status\": \"interrupted\"' $O/manifest.json || exit 84\n"
         "  else\n"
         "    kill -KILL $sweep; wait $sweep 2>/dev/null; [ $? = 137 ] || exit 85\n"
         "  fi\n"
         "  " LONG_SWEEP " --out $O --resume && same $T/whole $O || { echo \"not the undisturbed sweep after the $moment\" >&2; exit 90; }\n"
         "done",
         0, "", "complete"},
// A copy of one complete sweep, changed, then resumed.
#define COMPLETE "cp -a $T/../complete/out $O && "
#define RESUMED "&& " MAP_SWEEP " --maps-every 20 --out $O --resume && same $T/../complete/out $O"
        {"probability-map-swapped", COMPLETE "cp $O/probability/point-000000.tif $O/probability/point-000001.tif " RESUMED,
         0, "", "complete"},
        {"probability-map-missing", COMPLETE "rm $O/probability/point-000003.tif " RESUMED, 0, "", "complete"},
        {"final-states-cut", COMPLETE "truncate -s -100 $O/final-states.bin " RESUMED, 0, "", "complete"},
        {"final-states-grown", COMPLETE "printf x >>$O/final-states.bin " RESUMED, 0, "", "complete"},
        {"state-map-missing", COMPLETE "rm $O/maps/run-000004/step-000040.tif " RESUMED, 0, "", "complete"},
        {"state-map-cut", COMPLETE "truncate -s 300 $O/maps/run-000007/step-000020.tif " RESUMED, 0, "", "complete"},
        {"state-map-swapped",
         COMPLETE "cp $O/maps/run-000007/step-000020.tif $O/maps/run-000007/step-000040.tif " RESUMED, 0, "",
         "complete"},
        // A copy of the map elsewhere is the same map.
        {"map-copied-elsewhere",
         COMPLETE "rm $O/probability/point-000001.tif && cp $S/lc.tif $S/lc.tif.aux.xml $T/ && M=\"${M/$L/$T/lc.tif}\" "
         RESUMED, 0, "", "complete"},
        // The map read out of an archive (named from the folder it lies in)
        // is the same map: its files' bytes are the same.
        {"map-in-a-zip",
         COMPLETE "rm $O/probability/point-000003.tif && cp $S/lc.tif $S/lc.tif.aux.xml $T/ && cd $T && "
         "/usr/bin/python3 -m zipfile -c lc.zip lc.tif lc.tif.aux.xml && rm lc.tif lc.tif.aux.xml && keep $T/lc.zip && "
         "M=\"${M/$L//vsizip/lc.zip/lc.tif}\" " RESUMED " && grep -q '\"/vsizip/'$T'/lc.zip/lc.tif\"' $O/manifest.json",
         0, "", "complete"},
        // Read through /vsigzip/ (which has no room for lc.tif.aux.xml: another
        // input), the same sweep; nothing is left beside the file.
        {"map-in-a-gzip",
         "gzip -c $L >$T/lc.tif.gz && keep $T/lc.tif.gz && M=\"${M/$L//vsigzip/$T/lc.tif.gz}\" && " MAP_SWEEP
         " --maps-every 20 --out $T/gz && same $T/../complete/out $T/gz && test ! -e $T/lc.tif.gz.properties",
         0, "", ""},
        // The same developed classes written another way are the same sweep.
        {"classes-written-another-way",
         COMPLETE "rm $O/probability/point-000002.tif && M=\"${M/21:24/24,23,22,21}\" " RESUMED, 0, "", "complete"},
    };
    ASSERT_EQ(Shell(MAP_SWEEP " --maps-every 20 --out $O", "complete"), 0) << Errors_;
    for (const TCase& c : cases) Check(c);
}

// Maps that changed since a sweep began are not the maps it ran on: --resume
// refuses them, saying what changed, and leaves the folder as it was.
TEST_F(MapSweepTest, AnInputChangedSinceIsRefusedOnResume) {
#define COPIED "cp $S/lc.tif $S/lc.tif.aux.xml $F/water.tif $T/ && M=\"${M/$L/$T/lc.tif}\" && M=\"${M/$F/$T}\" && "
#define INTERRUPTED(change) COPIED MAP_SWEEP " --out $O && " change " && keep $O && " MAP_SWEEP " --out $O --resume"
    const TCase cases[] = {
        {"cells-changed",
         INTERRUPTED("gdal_calc.py --quiet -A $T/lc.tif --outfile=$T/new.tif --calc='A+(A==42)' --type=Byte --hideNoData && "
                     "gdal_edit.py -unsetnodata $T/new.tif && mv $T/new.tif $T/lc.tif"),
         2, "/lc.tif is not the input it was: " , "complete"},
        {"coordinate-system-changed", INTERRUPTED("gdal_edit.py -a_srs EPSG:5070 $T/lc.tif"), 2,
         "lc.tif changed; its grid or georeference", "complete"},
        {"companion-gone", INTERRUPTED("rm $T/lc.tif.aux.xml"), 2, "it was read from 2 files, now from 1", "complete"},
        // Another map elsewhere is said to be that, not a change of the map.
        {"map-elsewhere-differs",
         COPIED MAP_SWEEP " --out $O && mkdir $T/other && cp $T/lc.tif $T/lc.tif.aux.xml $T/other/ && "
         "gdal_edit.py -a_srs EPSG:5070 $T/other/lc.tif && keep $O && M=\"${M/lc.tif/other/lc.tif}\" && " MAP_SWEEP
         " --out $O --resume" NOT_SAID_CHANGED,
         2, "/other/lc.tif is not the input ", "complete"},
        // A map in an archive: the bytes of its file in the archive.
        {"changed-in-its-zip",
         COPIED "cd $T && /usr/bin/python3 -m zipfile -c lc.zip lc.tif lc.tif.aux.xml && P=$T/lc.tif && "
         "M=\"${M/$P//vsizip/lc.zip/lc.tif}\" && " MAP_SWEEP " --out $O && gdal_edit.py -a_srs EPSG:5070 lc.tif && "
         "/usr/bin/python3 -m zipfile -c lc.zip lc.tif lc.tif.aux.xml && keep $O $T/lc.zip && " MAP_SWEEP " --out $O --resume",
         2, "/lc.zip/lc.tif changed; its grid or georeference", "complete"},
        {"changed-in-its-gzip",
         COPIED "gzip -k $T/lc.tif && P=$T/lc.tif && M=\"${M/$P//vsigzip/$T/lc.tif.gz}\" && " MAP_SWEEP " --out $O && "
         "gdal_calc.py --quiet -A $T/lc.tif --outfile=$T/new.tif --calc='A+(A==42)' --type=Byte --hideNoData && "
         "gdal_edit.py -unsetnodata $T/new.tif && gzip -c $T/new.tif >$T/lc.tif.gz && keep $O $T/lc.tif.gz && "
         MAP_SWEEP " --out $O --resume",
         2, "/lc.tif.gz is not the input it was: /vsigzip/", "complete"},
        {"gzip-cut-short",
         COPIED "gzip -k $T/lc.tif && P=$T/lc.tif && M=\"${M/$P//vsigzip/$T/lc.tif.gz}\" && " MAP_SWEEP " --out $O && "
         "truncate -s -200 $T/lc.tif.gz && keep $O $T/lc.tif.gz && " MAP_SWEEP " --out $O --resume",
         2, "--initial: /vsigzip/", "complete"},
        {"changed-with-a-name-not-utf8",
         COPIED "N=\"$T/lc$(printf '\\xff').tif\" && cp $T/lc.tif \"$N\" && cp $T/lc.tif.aux.xml \"$N.aux.xml\" && "
         "P=$T/lc.tif && M=\"${M/$P/$N}\" && " MAP_SWEEP " --out $O && gdal_edit.py -a_srs EPSG:5070 $T/lc.tif && "
         "cp $T/lc.tif \"$N\" && keep $O && "
         MAP_SWEEP " --out $O --resume",
         2, "/lc\xff.tif is not the input it was: ", "complete"},
        {"exclusion-changed", INTERRUPTED("cp $F/water-plain.tif $T/water.tif"), 2,
         "/water.tif is not the input it was", "complete"},
        {"classes-changed",
         COPIED MAP_SWEEP " --out $O && keep $O && M=\"${M/21:24/22:24}\" && " MAP_SWEEP " --out $O --resume", 2,
         "the developed classes were 21:24, now 22:24", "complete"},
        {"exclusion-left-out",
         COPIED MAP_SWEEP " --out $O && keep $O && ${B} --initial $T/lc.tif --initial-nodata 0 --developed-classes 21:24 "
                "--threshold 15,25 --noise 20 --random-cells both --repetitions 3 --steps 40 --out $O --resume",
         2, "/water.tif, now none", "complete"},
        {"map-left-out",
         MAP_SWEEP " --out $O && keep $O && $B --threshold 15,25 --noise 20 --random-cells both --repetitions 3 "
         "--steps 40 --out $O --resume",
         2, "was run on a map (--initial " ORVANTA_REAL_MAPS "/stars/lc.tif): resume it with the same map options",
         "complete"},
    };
    for (const TCase& c : cases) Check(c);
}

// A GeoTIFF that meets a file-size limit fails the sweep (exit 1, manifest
// failed, saying why), and --resume completes it as an undisturbed sweep. On
// the land cover made ten times finer, the manifest, tables and final states
// fit in 20 KiB and a probability map does not; in 8 KiB a state map does not.
TEST_F(MapSweepTest, AFileSizeLimitWhileWritingAMapFailsTheSweep) {
#define BIG "$B --initial $F/big.tif --initial-nodata 0 --developed-classes 21:24 --repetitions 2 --steps 5 --quiet"
    const TCase cases[] = {
        {"limit-on-a-probability-map", "(trap '' XFSZ; ulimit -f 20; exec " BIG " --out $O)", 1,
         "/probability/point-000000.tif.writing.", "failed", BIG " --out $O --resume && " BIG " --out $T/whole && same $T/whole $O"},
        {"limit-on-a-state-map", "(ulimit -f 8; exec " BIG " --maps-every 5 --out $O)", 1, "/step-000005.tif.writing.",
         "failed",
         BIG " --maps-every 5 --out $O --resume && " BIG " --maps-every 5 --out $T/whole && same $T/whole $O"},
    };
    for (const TCase& c : cases) Check(c);
}

// --overwrite removes the maps its folder's manifest records and nothing
// else; a sweep that would write over a map no manifest records is refused.
TEST_F(MapSweepTest, OverwriteRemovesOnlyItsOwnMaps) {
    const TCase cases[] = {
        {"overwrite",
         MAP_SWEEP " --maps-every 20 --out $O && mkdir -p $O/maps/run-000099 && "
         "echo mine >$O/probability/notes.txt && echo mine >$O/maps/run-000099/step-000020.tif && "
         "echo mine >$O/maps/run-000003/mine.tif && echo mine >$O/probability/point-000004.tif && "
         "keep $O/probability/notes.txt $O/maps/run-000099 $O/maps/run-000003/mine.tif $O/probability/point-000004.tif && "
         "$B $M --steps 10 --out $O --overwrite --quiet && test ! -e $O/maps/run-000000 && "
         "test \"$(ls $O/probability)\" = \"$(printf 'notes.txt\\npoint-000000.tif\\npoint-000004.tif')\"",
         0, "", "complete"},
        // What it reads it never removes or writes over, by whatever path:
        // a map of its own as a map, a VRT's source or through a link.
        {"initial-among-its-own-maps",
         MAP_SWEEP " --maps-every 20 --out $O && keep $O && "
         "$B --initial $O/probability/point-000000.tif --developed-classes 1 --random-cells on --steps 5 --out $O --overwrite",
         2, "/out/probability/point-000000.tif is a file of the folder's own that the sweep removes or writes over: "
            "copy it out of /tmp/orvanta-map-sweep-",
         "complete"},
        {"exclusion-among-its-own-maps",
         MAP_SWEEP " --maps-every 20 --out $O && keep $O && "
         "$B $LAND --exclude $O/maps/run-000002/step-000040.tif --random-cells on --steps 5 --maps-every 5 --out $O --overwrite",
         2, "/out/maps/run-000002/step-000040.tif is a file of the folder's own", "complete"},
        {"vrt-of-its-own-map",
         MAP_SWEEP " --out $O && keep $O && gdalbuildvrt -q $T/p.vrt $O/probability/point-000001.tif && keep $T/p.vrt && "
         "$B --initial $T/p.vrt --developed-classes 1 --random-cells on --steps 5 --out $O --overwrite",
         2, "/p.vrt reads /tmp/", "complete"},
        {"its-own-map-through-a-link",
         MAP_SWEEP " --out $O && keep $O && ln -s $O/probability $T/maps && "
         "$B --initial $T/maps/point-000003.tif --developed-classes 1 --random-cells on --steps 5 --out $O --resume",
         2, "/maps/point-000003.tif is /tmp/", "complete"},
        // A map in the folder that is not its own, or a copy of one, is read
        // and left as it is.
        {"a-map-of-the-users-in-its-folder",
         MAP_SWEEP " --out $O && cp $O/probability/point-000000.tif $O/mine.tif && "
         "cp $O/probability/point-000001.tif $T/copy.tif && keep $O/mine.tif $T/copy.tif && "
         "$B --initial $O/mine.tif --exclude $T/copy.tif --developed-classes 1 --random-cells on --steps 5 --out $O "
         "--overwrite --quiet",
         0, "", "complete"},
        {"onto-a-map-it-did-not-write",
         "$B --steps 10 --out $O --quiet && mkdir $O/probability && echo mine >$O/probability/point-000000.tif && keep $O && "
         "$B $M --steps 10 --out $O --overwrite",
         2, "probability/point-000000.tif is not a map of the sweep this folder records", "complete"},
    };
    for (const TCase& c : cases) Check(c);
}

}  // namespace
