// Every kind of bad file, made from the real ones, is refused with one line
// that names the file and says what is wrong, and GDAL prints nothing.
#include "MapsTest.h"

#include "MemoryLimit.h"
#include "ReadRaster.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>
#include <vector>

#include <sys/stat.h>

namespace orvanta::maps::testing {
namespace {

// One file to refuse. Make runs when the case's turn comes, not when the table is built, so a
// failure inside it is reported under the case's name. Says is a fragment that must occur in the
// message, not the whole of it.
struct TBadCase {
    const char* Name;
    std::function<fs::path()> Make;
    TReadOptions Options;
    const char* Says;
};

// Band 0 stands for no choice, which a file with six bands refuses and a file with one accepts.
// The option name is what the message tells the user to type.
TReadOptions Band(int band) {
    TReadOptions options;
    options.Band = band;
    options.BandOptionName = "--band";
    return options;
}

// Starts from Band, so the band's option name is set as well; the default of 0 suits the files
// with a single band.
TReadOptions NoData(double value, int band = 0) {
    TReadOptions options = Band(band);
    options.NoData = value;
    options.NoDataOptionName = "--nodata";
    return options;
}

// A maxCells of 0 sets no limit, so Limits(0, UINT64_MAX / 2) gets as far as the size in bytes.
// There 3864 cells times about 2^63 no longer fits in 64 bits, and the product must be caught, not
// wrapped to a small number.
TReadOptions Limits(std::uint64_t maxCells, std::uint64_t bytesPerCell) {
    TReadOptions options;
    options.MaxCells = maxCells;
    options.BytesPerCell = bytesPerCell;
    return options;
}

// Adds two ways to make a file in the test's Scratch folder; both return its path, ready to be
// handed to the reader.
class BadMapTest : public MapsTest {
protected:
    // Writes the first `keep` bytes of the source under a new name and leaves the source as it is.
    // A `keep` beyond the end copies the whole file, as substr stops there, so the cut must be
    // shorter than the source.
    fs::path Cut(const fs::path& source, const std::string& name, std::size_t keep) const {
        WriteBytes(Scratch / name, ReadBytes(source).substr(0, keep));
        return Scratch / name;
    }
    fs::path Text(const std::string& name, const std::string& content) const {
        WriteBytes(Scratch / name, content);
        return Scratch / name;
    }
};

TEST_F(BadMapTest, EachIsRefusedWithOneLineThatNamesItAndSaysWhy) {
    // Measured, not written as a number, so that "cut in its cells" loses just the last ten bytes
    // whatever the size of the file.
    const std::size_t landBytes = fs::file_size(Real("lc.tif"));
    // GDAL takes its creation options as a list that ends with a null pointer. The small
    // compressed tiles give the shortened file many blocks, some of them beyond the cut.
    const char* const tiled[] = {"TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=32", "COMPRESS=DEFLATE", nullptr};
    // With SPARSE_OK, blocks that were never written take no space, so 200000 × 200000 cells make
    // a small file. The 372.5 GiB expected below are 4 × 10^10 cells at 10 bytes each, so a change
    // in the reader's memory per cell changes that text.
    const char* const sparse[] = {"TILED=YES", "SPARSE_OK=TRUE", "COMPRESS=DEFLATE", nullptr};
    const TBadCase cases[] = {
        {"missing", [&] { return Scratch / "nothing.tif"; }, {}, "no such file"},
        {"missing folder", [&] { return Scratch / "no" / "lc.tif"; }, {}, "no such file"},
        {"a path through a file", [&] { return Real("lc.tif") / "lc.tif"; }, {}, "cannot read it: Not a directory"},
        // Opened as a file, it would wait for a writer that never comes.
        {"a FIFO",
         [&] {
             // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
             // that returns a path cannot do.
             EXPECT_EQ(::mkfifo((Scratch / "pipe.tif").c_str(), 0666), 0);
             return Scratch / "pipe.tif";
         },
         {}, "a FIFO (named pipe), not a file"},
        {"a device", [&] { return fs::path("/dev/null"); }, {}, "a device, not a file"},
        {"cut in its header", [&] { return Cut(Real("lc.tif"), "header.tif", 100); }, {}, "not a raster GDAL can read"},
        // GDAL opens it with warnings alone, its georeference lost.
        {"cut in its tags", [&] { return Cut(Real("lc.tif"), "tags.tif", 1000); }, {}, "truncated or damaged"},
        {"cut in its cells", [&] { return Cut(Real("lc.tif"), "cells.tif", landBytes - 10); }, {},
         "truncated or damaged: its cells cannot be read"},
        {"compressed tiles cut short",
         [&] {
             const fs::path whole = Translate(Real("elev.tif"), "whole.tif", "GTiff", nullptr, tiled);
             return Cut(whole, "tiles.tif", fs::file_size(whole) * 3 / 4);
         },
         {}, "truncated or damaged"},
        {"an ASCII grid cut short",
         [&] {
             // The header of an ASCII grid stands at its start, so half of the file still declares
             // the full number of rows and columns while its values run out.
             const fs::path whole = Translate(Real("elev.tif"), "whole.asc", "AAIGrid");
             return Cut(whole, "cut.asc", fs::file_size(whole) / 2);
         },
         {}, "truncated or damaged"},
        {"an empty file", [&] { return Text("empty.tif", ""); }, {}, "not a raster GDAL can read"},
        {"a text", [&] { return Text("notes.tif", "threshold 20, noise 27\n"); }, {}, "not a raster GDAL can read"},
        {"vector data", [&] { return Real("lux.shp"); }, {}, "holds vector data (ESRI Shapefile), not a raster"},
        {"no columns",
         [&] { return Text("empty.asc", "ncols 0\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 1\n"); }, {},
         "an empty raster"},
        {"too large for memory",
         [&] { return Make("huge.tif", 200000, 200000, GDT_Byte, 1, nullptr, sparse); }, {},
         "200000 × 200000 cells would need 372.5 GiB, more than the"},
        {"too large for any memory",
         [&] {
             // A VRT only describes a raster, so a few bytes can claim the largest int in both
             // directions. The expected text stops before the amount of memory.
             return Text("huge.vrt", "<VRTDataset rasterXSize=\"2147483647\" rasterYSize=\"2147483647\">"
                                     "<VRTRasterBand dataType=\"Float32\" band=\"1\"/></VRTDataset>");
         },
         {}, "2147483647 × 2147483647 cells would need"},
        {"more cells than the field may have", [&] { return Real("lc.tif"); }, Limits(1000, 0),
         "84 × 46 cells (3864), more than the 1000 a field may have"},
        {"more bytes than a 64-bit size", [&] { return Real("lc.tif"); }, Limits(0, UINT64_MAX / 2),
         "would need over 2^64 bytes"},
        {"six bands and none chosen", [&] { return Real("L7_ETMs.tif"); }, Band(0),
         "has 6 bands: choose one with --band (1 to 6)"},
        {"band 7 of six", [&] { return Real("L7_ETMs.tif"); }, Band(7), "there is no band 7: it has 6 bands, 1 to 6"},
        {"band -1", [&] { return Real("L7_ETMs.tif"); }, Band(-1), "there is no band -1"},
        {"band 2 of one", [&] { return Real("lc.tif"); }, Band(2), "there is no band 2: it has one band"},
        {"nodata -1 for bytes", [&] { return Real("lc.tif"); }, NoData(-1),
         "--nodata gives -1, which its Byte band cannot hold"},
        {"nodata 256 for bytes", [&] { return Real("lc.tif"); }, NoData(256), "--nodata gives 256"},
        {"nodata 1e40 for floats", [&] { return Real("na.tif"); }, NoData(1e40),
         "--nodata gives 1e+40, which its Float32 band cannot hold"},
        {"nodata 3.5 for Int16", [&] { return Real("elev.tif"); }, NoData(3.5),
         "--nodata gives 3.5, which its Int16 band cannot hold"},
        {"nodata 40000 for Int16", [&] { return Real("elev.tif"); }, NoData(40000), "--nodata gives 40000"},
        {"a declared nodata its band cannot hold", [&] { return Real("logo.tif"); }, Band(1),
         "declares nodata -1, which its Byte band cannot hold"},
        {"complex numbers", [&] { return Make("complex.tif", 4, 4, GDT_CInt16); }, {},
         "band 1 holds CInt16 values, which cannot be a map"},
        // A map is a local file (orvanta-batch's tests count the connections).
        {"a network path", [&] { return fs::path("/vsicurl/http://127.0.0.1:9/lc.tif"); }, {},
         "reads over the network (/vsicurl/): a map is read from local files only"},
        {"a network path in an archive's", [&] { return fs::path("/vsitar/{/vsis3/maps/lc.tar}/lc.tif"); }, {},
         "reads over the network (/vsis3/)"},
        {"a VRT of a URL",
         [&] {
             // The VRT itself is a local file, so a check of the path given is not enough: the
             // reader has to look at the sources named inside it.
             return Text("url.vrt", "<VRTDataset rasterXSize=\"4\" rasterYSize=\"4\"><VRTRasterBand dataType=\"Byte\" "
                                    "band=\"1\"><SimpleSource><SourceFilename>https://127.0.0.1:9/lc.tif</SourceFilename>"
                                    "</SimpleSource></VRTRasterBand></VRTDataset>");
         },
         {}, "has a source, https://127.0.0.1:9/lc.tif, that reads over the network (https://)"},
        {"a network service's description",
         [&] { return Text("wms.xml", "<GDAL_WMS><Service name=\"WMS\"><ServerUrl>http://127.0.0.1:9/wms</ServerUrl>"
                                      "</Service></GDAL_WMS>"); },
         {}, "is read by GDAL's WMS driver (OGC Web Map Service) over the network"},
        {"a format whose data may lie anywhere",
         [&] { return Text("lc.mrf", "<MRF_META><Raster><Size x=\"4\" y=\"4\"/><DataFile>/vsicurl/http://127.0.0.1:9/x"
                                     "</DataFile></Raster></MRF_META>"); },
         {}, "is read by GDAL's MRF driver (Meta Raster Format), whose data may lie anywhere"},
        {"ground control points alone",
         [&] {
             return Make("gcps.tif", 4, 4, GDT_Byte, 1, [](GDALDataset& dataset) {
                 GDAL_GCP points[3];
                 GDALInitGCPs(3, points);
                 // Each row is pixel, line, x, y. The three corners fit a plain north-up grid of
                 // one unit per cell (4 pixels go from x 10 to 14, 4 lines from y 20 to 16), and
                 // yet points alone are refused.
                 const double where[3][4] = {{0, 0, 10, 20}, {4, 0, 14, 20}, {0, 4, 10, 16}};
                 for (int i = 0; i < 3; ++i) {
                     points[i].dfGCPPixel = where[i][0];
                     points[i].dfGCPLine = where[i][1];
                     points[i].dfGCPX = where[i][2];
                     points[i].dfGCPY = where[i][3];
                 }
                 OGRSpatialReference wgs84;
                 wgs84.importFromEPSG(4326);
                 EXPECT_EQ(dataset.SetGCPs(3, points, &wgs84), CE_None);
                 // Frees the strings that GDALInitGCPs set up, so it has to come after SetGCPs has
                 // read the points.
                 GDALDeinitGCPs(3, points);
             }, nullptr, false);
         },
         {}, "georeferenced by ground control points alone"},
    };
    for (const TBadCase& bad : cases) {
        SCOPED_TRACE(bad.Name);
        // The file is made before the capture starts, so whatever GDAL prints while writing it is
        // not counted against the reader.
        const fs::path path = bad.Make();
        ::testing::internal::CaptureStderr();
        const std::string message = MessageOf<EBadMapInput>([&] { ReadRaster(path, bad.Options); });
        // Ends the capture as well as returning the text. Google Test allows one capture of stderr
        // at a time, so each pass must end its own before the next begins.
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(message.find(bad.Says), std::string::npos) << message;
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the path.
        EXPECT_EQ(message.rfind(path.string() + ": ", 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_EQ(printed, "") << "GDAL spoke on stderr";
    }
}

// The memory a map must fit in is what the machine has available now (or
// less, under a limit), not all it holds: on a shared machine far less.
TEST_F(BadMapTest, TheMemoryAMapMustFitInIsWhatIsAvailableNow) {
    // Reads the kernel's figure, which is in kB: the 13 characters of "MemAvailable:" are skipped,
    // stoull passes over the blanks and stops before the unit, and "2048 kB" becomes 2097152
    // bytes. The result is 0 if the line is not there.
    const auto available = [] {
        std::ifstream meminfo("/proc/meminfo");
        for (std::string line; std::getline(meminfo, line);)
            if (line.rfind("MemAvailable:", 0) == 0) return std::stoull(line.substr(13)) * 1024;
        return 0ull;
    };
    // Available memory changes all the time, so it is read on both sides of the call and the
    // larger figure is the bound.
    const std::uint64_t before = available();
    const TMemoryLimit usable = UsableMemory();
    const std::uint64_t after = available();
    ASSERT_GT(before, 0u);
    // 256u << 20 is 256 MiB of slack for changes between the readings. There is no lower bound,
    // because a limit on the process may make the usable amount far smaller.
    EXPECT_LE(usable.Bytes, std::max(before, after) + (256u << 20)) << usable.Source;
    EXPECT_FALSE(usable.Source.empty());
    const std::string message = MessageOf<EBadMapInput>([&] {
        // The vector of options is a temporary that lives until the end of the whole expression,
        // so its data() stays valid throughout Make.
        ReadRaster(Make("huge.tif", 200000, 200000, GDT_Byte, 1, nullptr,
                        std::vector<const char*>{"TILED=YES", "SPARSE_OK=TRUE", "COMPRESS=DEFLATE", nullptr}.data()));
    });
    EXPECT_NE(message.find(" of memory this process may use (" + usable.Source.substr(0, 12)), std::string::npos)
        << message;
}

// Root reads any file: the reader then runs as nobody in a child process.
TEST_F(BadMapTest, AFileItMayNotReadIsRefused) {
    const fs::path path = Scratch / "private.tif";
    fs::copy_file(Real("lc.tif"), path);
    fs::permissions(path, fs::perms::none);
    // Others get the right to pass through the folder. Without it nobody could not reach the file,
    // and the refusal would come from the folder instead of the file's own mode.
    fs::permissions(Scratch, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    std::string message;
    if (::geteuid() != 0) {
        message = MessageOf<EBadMapInput>([&] { ReadRaster(path); });
    } else {
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child sends its message through the pipe and leaves with _exit, so it does not run
        // the parent's exit handlers or go on with the remaining tests.
        if (child == 0) {
            ::close(pipe[0]);
            // Sent if the change of user fails, so that the comparison at the end shows the cause
            // and not just an empty text.
            std::string said = "could not become nobody";
            // The group has to go first: once the process has given up root, it may no longer
            // change it.
            if (::setgid(65534) == 0 && ::setuid(65534) == 0) said = MessageOf<EBadMapInput>([&] { ReadRaster(path); });
            [[maybe_unused]] const ssize_t written = ::write(pipe[1], said.data(), said.size());
            ::_exit(0);
        }
        ::close(pipe[1]);
        char buffer[1024];
        // The message may arrive in pieces, so reading goes on until 0, which comes when no write
        // end is open. That is why the parent closes its own copy first; otherwise this loop would
        // wait for ever.
        ssize_t read = 0;
        while ((read = ::read(pipe[0], buffer, sizeof buffer)) > 0) message.append(buffer, static_cast<std::size_t>(read));
        ::close(pipe[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    // Both branches end here, and the whole message is compared, not a fragment as in the table.
    EXPECT_EQ(message, path.string() + ": cannot read it: Permission denied");
}

}  // namespace
}  // namespace orvanta::maps::testing
