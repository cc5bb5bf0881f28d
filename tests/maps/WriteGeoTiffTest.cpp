// Outputs lie cell for cell over their input, as GDAL's own gdalinfo sees
// them, and appear whole or not at all.
#include "MapsTest.h"

#include "Agreement.h"
#include "ReadRaster.h"
#include "WriteGeoTiff.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

namespace orvanta::maps::testing {
namespace {

// Writes rasters as GeoTIFFs and looks at them twice: through ReadRaster for values, types and
// nodata, and through the gdalinfo program as a witness apart from this code's own reader. The
// nodata of an output is chosen from its input first, then both put into the cells and declared in
// the file. Later tests turn to how a file reaches the disk: through links, onto things that are
// not files, past a size limit, into a missing folder and from two threads. Folder listings there
// show that no helper file stays behind.
nlohmann::json GdalInfo(const fs::path& path) {
    std::string text;
    EXPECT_EQ(Shell("gdalinfo -json '" + path.string() + "'", &text), 0) << text;
    return nlohmann::json::parse(text);
}

// A probability a cell for the cells with data, nodata for the others.
std::vector<float> Probabilities(const TRaster& input, float noData) {
    // 7919 and 1001 share no factor, so the remainders run through all of 0 to 1000 before they
    // repeat: cell 0 gives 0, cell 1 gives 7919 - 7 * 1001 = 912, hence 0.912. Data thus stays
    // within 0 to 1 and cannot clash with a nodata of -1.
    std::vector<float> values(input.Values.size());
    for (std::size_t cell = 0; cell < values.size(); ++cell)
        values[cell] = input.IsNoData[cell] ? noData : static_cast<float>((cell * 7919) % 1001) / 1000.0f;
    return values;
}

// Only the size is set; a default grid has no georeference, which the test of plain outputs relies
// on.
TGeoGrid Plain(std::int32_t columns, std::int32_t rows) {
    TGeoGrid grid;
    grid.Columns = columns;
    grid.Rows = rows;
    return grid;
}

std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted to be compared with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(MapsTest, AProbabilityMapLiesCellForCellOverItsLandCover) {
    TReadOptions options;
    options.NoData = 0;
    const TRaster land = ReadRaster(Real("lc.tif"), options);
    const double noData = ProbabilityMapNoData(land);
    EXPECT_EQ(noData, -1.0);  // 0 would mark every cell that never developed
    const std::vector<float> values = Probabilities(land, static_cast<float>(noData));
    const fs::path output = Scratch / "probability.tif";
    // The nodata passed here must be the one Probabilities put into the cells, or the flags read
    // back would not match those of the input.
    WriteGeoTiff(output, land.Grid, values, noData);

    const TRaster back = ReadRaster(output);
    EXPECT_EQ(back.Grid.Transform, land.Grid.Transform);  // bit for bit
    EXPECT_EQ(GridDifference(land, back), "");
    EXPECT_EQ(back.Type, ECellType::Float32);
    EXPECT_EQ(back.DeclaredNoData, -1.0);
    EXPECT_EQ(back.IsNoData, land.IsNoData);
    // Exact equality is right here, since a float widens to double unchanged. ASSERT stops at the
    // first wrong cell instead of reporting each one.
    for (std::size_t cell = 0; cell < values.size(); ++cell) ASSERT_EQ(back.Values[cell], values[cell]) << cell;
    // The output stands alone in its folder: neither a temporary file nor a companion with
    // metadata was left beside it.
    EXPECT_EQ(Listing(Scratch), std::vector<std::string>{"probability.tif"});

    const nlohmann::json info = GdalInfo(output), source = GdalInfo(Real("lc.tif"));
    EXPECT_EQ(info["size"], source["size"]);
    EXPECT_EQ(info["geoTransform"], source["geoTransform"]);
    EXPECT_EQ(info["coordinateSystem"]["wkt"], source["coordinateSystem"]["wkt"]);
    EXPECT_EQ(info["cornerCoordinates"], source["cornerCoordinates"]);
    EXPECT_EQ(info["bands"][0]["type"], "Float32");
    EXPECT_EQ(info["bands"][0]["noDataValue"], -1.0);
    EXPECT_EQ(info["metadata"]["IMAGE_STRUCTURE"]["COMPRESSION"], "DEFLATE");
}

// Bytes made in memory are the file's, the same every time, with their tags.
TEST_F(MapsTest, AGeoTiffMadeInMemoryIsTheFileWithItsTags) {
    const TRaster elevation = ReadRaster(Real("elev.tif"));
    const std::vector<float> values = Probabilities(elevation, -32768.0f);
    const fs::path output = Scratch / "probability.tif";
    WriteGeoTiff(output, elevation.Grid, values, -32768.0);
    // Compared inside EXPECT_TRUE so that a failure does not print two whole files of binary data.
    EXPECT_TRUE(EncodeGeoTiff(elevation.Grid, values, -32768.0) == ReadBytes(output));
    const std::string tagged = EncodeGeoTiff(elevation.Grid, values, -32768.0, {{"RUNS", "10"}, {"THRESHOLD", "-3"}});
    EXPECT_TRUE(tagged == EncodeGeoTiff(elevation.Grid, values, -32768.0, {{"RUNS", "10"}, {"THRESHOLD", "-3"}}));
    WriteBytes(Scratch / "tagged.tif", tagged);
    const nlohmann::json info = GdalInfo(Scratch / "tagged.tif");
    EXPECT_EQ(info["metadata"][""]["RUNS"], "10");
    EXPECT_EQ(info["metadata"][""]["THRESHOLD"], "-3");
    EXPECT_EQ(info["geoTransform"], GdalInfo(Real("elev.tif"))["geoTransform"]);
}

TEST_F(MapsTest, ARotatedGridsStatesKeepItsGeotransform) {
    const TRaster rotated = ReadRaster(Real("geomatrix.tif"));
    std::vector<std::uint8_t> states(rotated.Values.size());
    for (std::size_t cell = 0; cell < states.size(); ++cell) states[cell] = rotated.Values[cell] > 100.0;
    const fs::path output = Scratch / "states.tif";
    // The comparison above makes states of 0 and 1 only, which leaves 255 free to mean nodata.
    WriteGeoTiff(output, rotated.Grid, states, StateMapNoData(rotated));
    const TRaster back = ReadRaster(output);
    // In GDAL's order of the six terms, one column on moves x by 1.5 and y by -5, one row down
    // moves x by -5 and y by -1.5. A writer that kept only origin and cell size would lose the two
    // terms of -5.
    EXPECT_EQ(back.Grid.Transform, (TGeoTransform{1841001.75, 1.5, -5.0, 1144003.25, -5.0, -1.5}));
    EXPECT_EQ(back.Type, ECellType::Byte);
    EXPECT_EQ(back.DeclaredNoData, 255.0);
    EXPECT_EQ(std::vector<double>(states.begin(), states.end()), back.Values);
    const nlohmann::json info = GdalInfo(output);
    EXPECT_EQ(info["geoTransform"], GdalInfo(Real("geomatrix.tif"))["geoTransform"]);
}

TEST_F(MapsTest, OutputsCarryTheInputsNodataWhereTheirTypeCanAndNoValueClashes) {
    const TRaster elevation = ReadRaster(Real("elev.tif"));
    EXPECT_EQ(ProbabilityMapNoData(elevation), -32768.0);
    EXPECT_EQ(StateMapNoData(elevation), 255.0);  // a byte cannot hold -32768
    const fs::path output = Scratch / "probability.tif";
    WriteGeoTiff(output, elevation.Grid, Probabilities(elevation, -32768.0f), ProbabilityMapNoData(elevation));
    EXPECT_EQ(GdalInfo(output)["bands"][0]["noDataValue"], -32768.0);
    EXPECT_EQ(ReadRaster(output).IsNoData, elevation.IsNoData);

    TRaster input = elevation;
    input.DeclaredNoData = 200.0;
    // 200 fits a byte and is no cell state, so the input's own nodata is kept; the next case fails
    // the second condition.
    EXPECT_EQ(StateMapNoData(input), 200.0);
    input.DeclaredNoData = 1.0;  // a developed cell's state
    EXPECT_EQ(StateMapNoData(input), 255.0);
    input.DeclaredNoData = 0.1;  // no float is 0.1: a reader would not find it
    // As a float 0.1 becomes about 0.1000000015, so the input's nodata is dropped and the last
    // argument, -7, comes back instead.
    EXPECT_EQ(OutputNoData(input, ECellType::Float32, 2, 3, -7), -7.0);
    input.DeclaredNoData = std::nan("");
    // A float can hold NaN, so it is carried over; it equals nothing, hence isnan rather than a
    // comparison.
    EXPECT_TRUE(std::isnan(ProbabilityMapNoData(input)));
    // A UInt64 band's 2^64 - 1: its nearest double, 2^64, is a float, but it
    // is not the input's nodata, which no output's type holds.
    input.Type = ECellType::UInt64;
    input.DeclaredNoData = 18446744073709551616.0;
    input.DeclaredNoDataExact = "18446744073709551615";
    EXPECT_EQ(ProbabilityMapNoData(input), -1.0);
}

// A map of a user's own, in each band type it may hold: written in that
// type, read back value for value.
template <class Value>
void ExpectWrittenAs(const fs::path& output, const TRaster& over, const std::vector<Value>& values, double noData,
                     ECellType type) {
    // The element type of the vector selects the band type; the argument type only says what must
    // be read back.
    WriteGeoTiff(output, over.Grid, values, noData);
    const TRaster back = ReadRaster(output);
    EXPECT_EQ(back.Type, type) << CellTypeName(type);
    EXPECT_EQ(back.Grid.Transform, over.Grid.Transform);
    EXPECT_EQ(back.DeclaredNoData, noData);
    // Both sides are doubles, which hold every value of the types used here exactly. 64-bit whole
    // numbers may not fit one and have a test of their own.
    EXPECT_EQ(back.Values, std::vector<double>(values.begin(), values.end())) << CellTypeName(type);
}

TEST_F(MapsTest, EveryBandTypeOfAUsersMapIsWrittenInItsOwnType) {
    const TRaster elevation = ReadRaster(Real("elev.tif"));  // Int16, nodata -32768
    // The values were read from an Int16 band, so narrowing them back loses nothing.
    std::vector<std::int16_t> heights(elevation.Values.begin(), elevation.Values.end());
    ExpectWrittenAs(Scratch / "int16.tif", elevation, heights, -32768.0, ECellType::Int16);
    EXPECT_EQ(ReadRaster(Scratch / "int16.tif").IsNoData, elevation.IsNoData);
    const std::size_t cells = elevation.Values.size();
    std::vector<std::uint16_t> unsigned16(cells);
    std::vector<std::uint32_t> unsigned32(cells);
    std::vector<std::int32_t> signed32(cells);
    std::vector<double> reals(cells);
    for (std::size_t cell = 0; cell < cells; ++cell) {
        unsigned16[cell] = static_cast<std::uint16_t>(cell * 7);
        // Products past 2^32 wrap, which is well defined for unsigned types: cell 4295 would give
        // 4295012885, stored as 45589. The values so reach beyond what Int32 could hold.
        unsigned32[cell] = static_cast<std::uint32_t>(cell * 1'000'003);
        // The product fits Int32 up to cell 21474. Up to there the values are 0 or negative, which
        // leaves 1 free as the nodata declared below.
        signed32[cell] = -static_cast<std::int32_t>(cell * 100'003);
        // At cell 0 this is -1e-300, which a float would turn into zero; at cell 1 it is the
        // double 0.1, which a float would round.
        reals[cell] = 0.1 * static_cast<double>(cell) - 1e-300;  // no float holds them
    }
    ExpectWrittenAs(Scratch / "uint16.tif", elevation, unsigned16, 65535.0, ECellType::UInt16);
    ExpectWrittenAs(Scratch / "uint32.tif", elevation, unsigned32, 4294967295.0, ECellType::UInt32);
    ExpectWrittenAs(Scratch / "int32.tif", elevation, signed32, 1.0, ECellType::Int32);
    ExpectWrittenAs(Scratch / "float64.tif", elevation, reals, -1e300, ECellType::Float64);
    // A UInt16 band cannot hold -1. That is a mistake in the call, so it raises
    // std::invalid_argument and not the EMapOutputError of a failed write.
    EXPECT_THROW(WriteGeoTiff(Scratch / "bad.tif", elevation.Grid, unsigned16, -1.0), std::invalid_argument);
}

// A 64-bit band's nodata is its own type's whole number, exactly: UInt64's
// usual 2^64 - 1 is no double's.
TEST_F(MapsTest, ASixtyFourBitBandCarriesItsNodataExactly) {
    const TGeoGrid plain = Plain(3, 1);
    WriteGeoTiff(Scratch / "uint64.tif", plain, std::vector<std::uint64_t>{1, UINT64_MAX, 7}, UINT64_MAX);
    WriteGeoTiff(Scratch / "int64.tif", plain, std::vector<std::int64_t>{-5, INT64_MAX, 1LL << 53}, INT64_MAX);
    const TRaster unsigned64 = ReadRaster(Scratch / "uint64.tif"), signed64 = ReadRaster(Scratch / "int64.tif");
    EXPECT_EQ(unsigned64.Type, ECellType::UInt64);
    EXPECT_EQ(unsigned64.DeclaredNoDataExact, "18446744073709551615");
    EXPECT_EQ(unsigned64.IsNoData, (std::vector<std::uint8_t>{0, 1, 0}));
    EXPECT_EQ(signed64.Type, ECellType::Int64);
    EXPECT_EQ(signed64.DeclaredNoDataExact, "9223372036854775807");
    // 2^53 is a power of two and exact as a double, so it can be compared through Values.
    // INT64_MAX in the cell before would round to 2^63, which is why the nodata is checked by its
    // exact text.
    EXPECT_EQ(signed64.Values[2], 9007199254740992.0);
    EXPECT_EQ(GdalInfo(Scratch / "uint64.tif")["bands"][0]["noDataValue"], "18446744073709551615");  // gdalinfo's
}

// What lies under a name that is not a file is never replaced: a link is
// written through to the file it leads to and stays a link; a folder, FIFO
// or device is refused, and an empty name.
TEST_F(MapsTest, AWriteGoesThroughALinkAndNeverReplacesWhatIsNotAFile) {
    const std::vector<std::uint8_t> cells{1, 0};
    fs::create_directory(Scratch / "maps");
    WriteBytes(Scratch / "maps" / "land.tif", "an old map");
    // The link's target is relative, so it has to be resolved from the folder the link lies in,
    // not from the working directory of the test.
    fs::create_symlink("maps/land.tif", Scratch / "land.tif");
    WriteGeoTiff(Scratch / "land.tif", Plain(2, 1), cells, std::nullopt);
    EXPECT_TRUE(fs::is_symlink(Scratch / "land.tif"));
    EXPECT_EQ(ReadRaster(Scratch / "maps" / "land.tif").Values, (std::vector<double>{1, 0}));
    // Nothing else is left in the folder the link leads to, where a helper file might otherwise be
    // overlooked.
    EXPECT_EQ(Listing(Scratch / "maps"), std::vector<std::string>{"land.tif"});

    // Opening a FIFO for writing normally waits for a reader, so it has to be recognised before it
    // is opened, or this test would hang.
    ASSERT_EQ(::mkfifo((Scratch / "pipe.tif").c_str(), 0666), 0);
    fs::create_directory(Scratch / "folder.tif");
    fs::create_symlink("/dev/null", Scratch / "null.tif");
    const std::pair<fs::path, std::string> refused[] = {
        {Scratch / "pipe.tif", "it is a FIFO (named pipe), not a file"},
        {Scratch / "folder.tif", "it is a folder, not a file"},
        {Scratch / "null.tif", "it leads to /dev/null, a device, not a file"},
    };
    for (const auto& [path, why] : refused)
        EXPECT_EQ(MessageOf<EMapOutputError>([&] { WriteGeoTiff(path, Plain(2, 1), cells, std::nullopt); }),
                  "cannot write " + path.string() + ": " + why);
    EXPECT_EQ(MessageOf<EMapOutputError>([&] { WriteGeoTiff("", Plain(2, 1), cells, std::nullopt); }),
              "cannot write a file without a name: the path is empty");
    // A writer that makes a new file and renames it over the given name would have replaced the
    // FIFO or the link, so each is looked at again after its refusal.
    EXPECT_EQ(fs::status(Scratch / "pipe.tif").type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_empty(Scratch / "folder.tif"));
    EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
    EXPECT_EQ(Listing(Scratch), (std::vector<std::string>{"folder.tif", "land.tif", "maps", "null.tif", "pipe.tif"}));
}

TEST_F(MapsTest, AnOutputWithoutGeoreferenceCarriesNone) {
    const TGeoGrid plain = Plain(5, 3);
    const fs::path output = Scratch / "plain.tif";
    WriteGeoTiff(output, plain, std::vector<std::uint8_t>(15, 1), std::nullopt);
    const nlohmann::json info = GdalInfo(output);
    EXPECT_FALSE(info.contains("geoTransform")) << info.dump();
    EXPECT_FALSE(info.contains("coordinateSystem")) << info.dump();
    EXPECT_FALSE(ReadRaster(output).Grid.Georeferenced);
}

TEST_F(MapsTest, AFileSizeLimitLeavesTheOldFileAndNoOther) {
    const TRaster elevation = ReadRaster(Real("elev.tif"));
    const fs::path output = Scratch / "probability.tif";
    WriteBytes(output, "the run before");
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The message is kept and judged later, so that limit and signal are restored before any
    // check.
    const std::string message = MessageOf<EMapOutputError>(
        [&] { WriteGeoTiff(output, elevation.Grid, Probabilities(elevation, -1.0f), -1.0); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Limit and signal handling belong to the whole process and would reach the tests that follow.
    // The limit goes back first, so no write can meet it once the signal may kill again.
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(message, "cannot write " + output.string() + ": File too large");
    EXPECT_EQ(ReadBytes(output), "the run before");
    EXPECT_EQ(Listing(Scratch), std::vector<std::string>{"probability.tif"});
}

TEST_F(MapsTest, AFolderThatIsNotThereIsReported) {
    const fs::path output = Scratch / "no" / "probability.tif";
    const std::string message = MessageOf<EMapOutputError>(
        [&] { WriteGeoTiff(output, Plain(2, 1), std::vector<float>{0.5f, 1.0f}, std::nullopt); });
    EXPECT_EQ(message, "cannot write " + output.string() + ": No such file or directory");
}

TEST_F(MapsTest, AWriteThatDoesNotMatchItsGridIsTheCallersFault) {
    const TGeoGrid grid = Plain(2, 2);
    // Three values for four cells; the next call has the right count but a nodata no byte can
    // hold.
    EXPECT_THROW(WriteGeoTiff(Scratch / "a.tif", grid, std::vector<float>(3), std::nullopt), std::invalid_argument);
    EXPECT_THROW(WriteGeoTiff(Scratch / "b.tif", grid, std::vector<std::uint8_t>(4), -1.0), std::invalid_argument);
    // Both calls are refused before anything is created on disk.
    EXPECT_TRUE(fs::is_empty(Scratch));
}


// Each thread's GDAL messages are its own, and its outputs too.
TEST_F(MapsTest, TwoThreadsReadAndWriteAsOneWould) {
    const fs::path cut = Scratch / "cut.tif";
    WriteBytes(cut, ReadBytes(Real("lc.tif")).substr(0, 1000));
    const TRaster land = ReadRaster(Real("lc.tif"));
    const std::vector<float> values = Probabilities(land, -1.0f);
    WriteGeoTiff(Scratch / "alone.tif", land.Grid, values, -1.0);
    // Written before the threads start, these bytes are the measure for both: the same grid,
    // values and nodata must encode to the same file.
    const std::string alone = ReadBytes(Scratch / "alone.tif");
    // Each thread touches only its own slot here and in same, so no lock is needed; the main
    // thread reads them after both joins.
    std::vector<std::string> messages[2];
    bool same[2] = {true, true};
    const auto work = [&](int thread) {
        for (int round = 0; round < 20; ++round) {
            // One thread keeps meeting a damaged file and the other a missing one, so a GDAL
            // message that crossed over would turn up in the wrong list.
            messages[thread].push_back(MessageOf<EBadMapInput>([&] { ReadRaster(thread == 0 ? cut : Scratch / "none.tif"); }));
            const fs::path output = Scratch / ("thread-" + std::to_string(thread) + ".tif");
            WriteGeoTiff(output, ReadRaster(Real("lc.tif")).Grid, values, -1.0);
            // The old value comes first, so a mismatch in an early round is not covered up by a
            // later match.
            same[thread] = same[thread] && ReadBytes(output) == alone;
        }
    };
    std::thread first(work, 0), second(work, 1);
    first.join();
    second.join();
    for (const std::string& message : messages[0]) EXPECT_NE(message.find("cut.tif: truncated or damaged"), std::string::npos) << message;
    for (const std::string& message : messages[1]) EXPECT_EQ(message, (Scratch / "none.tif").string() + ": no such file");
    EXPECT_TRUE(same[0] && same[1]);
    EXPECT_EQ(Listing(Scratch), (std::vector<std::string>{"alone.tif", "cut.tif", "thread-0.tif", "thread-1.tif"}));
}

}  // namespace
}  // namespace orvanta::maps::testing
