// What a manifest keeps of an input, and whether the input changed since.
#include "MapsTest.h"

#include "InputRecord.h"
#include "ReadRaster.h"

#include <cmath>

namespace orvanta::maps::testing {
namespace {

// Records rasters read from disk and checks the digests of their files, the way of a record
// through JSON text and back, and the words in which InputChange names a difference. After each
// change to a file the raster is read and recorded again before it is compared. Tests that alter
// files work on copies in Scratch, so the shared real maps stay as they are.
TEST_F(MapsTest, DigestsAreSha256AsSha256sumPrintsThem) {
    WriteBytes(Scratch / "abc", "abc");
    EXPECT_EQ(DigestFile((Scratch / "abc").string()),
              (TFileDigest{(Scratch / "abc").string(), 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}));
    std::string printed;
    ASSERT_EQ(Shell("sha256sum '" + Real("L7_ETMs.tif").string() + "'", &printed), 0);
    const TFileDigest large = DigestFile(Real("L7_ETMs.tif").string());  // more than one buffer
    // sha256sum prints 64 hexadecimal digits before the file name, so only those are compared.
    EXPECT_EQ(large.Sha256, printed.substr(0, 64));
    EXPECT_EQ(large.Bytes, fs::file_size(Real("L7_ETMs.tif")));
    EXPECT_NE(MessageOf<EBadMapInput>([&] { DigestFile((Scratch / "none").string()); }).find("cannot read it"),
              std::string::npos);
}

TEST_F(MapsTest, ARecordReadsBackFromJsonAsItWas) {
    TReadOptions options;
    options.NoData = std::nan("");
    const TRaster rotated = ReadRaster(Real("na.tif"), options);
    for (const TRaster& raster : {ReadRaster(Real("lc.tif")), ReadRaster(Real("geomatrix.tif")), rotated}) {
        const TInputRecord record = RecordInput(raster);
        // Going through text, not just a JSON object in memory, shows whether numbers survive
        // being printed: the transform below must come back equal to the last bit.
        const nlohmann::json json = nlohmann::json::parse(ToJson(record).dump());
        const TInputRecord back = InputRecordFromJson(json);
        // One of the rasters was read with NaN as its nodata. NaN is unequal to itself, so a plain
        // comparison would report a change here.
        EXPECT_EQ(InputChange(record, back), "");
        EXPECT_EQ(back.Grid.Transform, raster.Grid.Transform);
        EXPECT_EQ(ToJson(back), ToJson(record));
    }
    const nlohmann::json land = ToJson(RecordInput(ReadRaster(Real("lc.tif"))));
    EXPECT_EQ(land["columns"], 84);
    EXPECT_EQ(land["coordinate_system"], "Albers Conical Equal Area");
    EXPECT_EQ(land["files"].size(), 2u);  // lc.tif and lc.tif.aux.xml
    // JSON has no number for NaN, so the record carries it as text.
    EXPECT_EQ(ToJson(RecordInput(rotated))["nodata_given"], "nan");
    EXPECT_THROW(InputRecordFromJson(nlohmann::json{{"path", "x"}}), EBadMapInput);

    // A name that is not UTF-8 comes back byte for byte from the text a
    // manifest is written as.
    const fs::path named = Scratch / "lc\xff.tif";
    fs::copy_file(Real("lc.tif"), named);
    const TInputRecord record = RecordInput(ReadRaster(named));
    // The default error handler throws on bytes that are not UTF-8; this one writes U+FFFD in
    // their place, which loses the byte ff from the path.
    const std::string text = ToJson(record).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    const nlohmann::json json = nlohmann::json::parse(text);
    EXPECT_EQ(json["path"], (Scratch / "lc\xef\xbf\xbd.tif").string()) << "U+FFFD for people";
    // Twelve digits are the last six bytes of the name, from its c through ff to the extension.
    // They restore what the readable path lost.
    EXPECT_EQ(json["path_bytes_hex"].get<std::string>().substr(json["path_bytes_hex"].get<std::string>().size() - 12),
              "63ff2e746966");
    const TInputRecord back = InputRecordFromJson(json);
    EXPECT_EQ(back.Path, named.string());
    EXPECT_EQ(back.Files.at(0).Path, named.string());
    EXPECT_EQ(InputChange(record, back), "");
    EXPECT_FALSE(ToJson(RecordInput(ReadRaster(Real("lc.tif")))).contains("path_bytes_hex"));
}

TEST_F(MapsTest, AChangeToTheRasterOrItsCompanionIsNamed) {
    fs::copy_file(Real("lc.tif"), Scratch / "lc.tif");
    fs::copy_file(Real("lc.tif.aux.xml"), Scratch / "lc.tif.aux.xml");
    const fs::path land = Scratch / "lc.tif";
    const TInputRecord before = RecordInput(ReadRaster(land));
    EXPECT_EQ(InputChange(before, RecordInput(ReadRaster(land))), "");

    std::string companion = ReadBytes(Scratch / "lc.tif.aux.xml");
    // Both names have seven characters, so the file keeps its size and only its content tells the
    // change.
    companion.replace(companion.find("Layer_1"), 7, "Layer_2");
    WriteBytes(Scratch / "lc.tif.aux.xml", companion);
    EXPECT_EQ(InputChange(before, RecordInput(ReadRaster(land))),
              land.string() + " is not the input it was: " + land.string() + ".aux.xml changed");

    std::string cells = ReadBytes(land);
    // Flipping one bit again leaves the size alone.
    cells[cells.size() - 1] ^= 1;  // the bottom-right cell
    WriteBytes(land, cells);
    TReadOptions options;
    options.NoData = 0;
    // The companion's edit from above is still in place, so the message names several changes and
    // is searched for its parts.
    const std::string change = InputChange(before, RecordInput(ReadRaster(land, options)));
    EXPECT_NE(change.find(land.string() + " changed"), std::string::npos) << change;
    EXPECT_NE(change.find("given nodata none, now 0"), std::string::npos) << change;

    fs::remove(Scratch / "lc.tif.aux.xml");
    EXPECT_NE(InputChange(before, RecordInput(ReadRaster(land))).find("it was read from 2 files, now from 1"),
              std::string::npos);
}

}  // namespace
}  // namespace orvanta::maps::testing
