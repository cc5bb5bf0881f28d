/*
 * Records what a raster was read from, carries that record through JSON and tells in words how two
 * records differ. RecordInput takes the raster's properties and digests its files; ToJson and
 * InputRecordFromJson are inverses, so a key or spelling changed in one must change in the other.
 * InputChange then compares a stored record with a fresh one. The small helpers come in pairs, one
 * writing and one reading, for what JSON cannot hold directly: numbers that are not finite, absent
 * values and paths that are not UTF-8.
 */
#include "InputRecord.h"

#include "GdalSession.h"
#include "MapErrors.h"
#include "Numbers.h"

#include <cpl_vsi.h>
#include <ogr_spatialref.h>

#include <cmath>

namespace orvanta::maps {
namespace {

// JSON has no NaN or infinity.
nlohmann::json Real(double value) {
    // A NaN or infinity would be written as null, which here means that there is no value, so it
    // goes in as text instead.
    if (std::isfinite(value)) return value;
    return NumberText(value);
}

// Takes back what Real wrote: a number, or exactly "nan", "inf" or "-inf". NumberText must keep to
// these spellings for records to be readable. Json of another kind makes get throw, which
// InputRecordFromJson turns into EBadMapInput.
double RealFrom(const nlohmann::json& json) {
    if (json.is_number()) return json.get<double>();
    const std::string text = json.get<std::string>();
    if (text == "nan") return std::nan("");
    if (text == "inf") return HUGE_VAL;
    if (text == "-inf") return -HUGE_VAL;
    throw EBadMapInput("'" + text + "' is not a number");
}

// Null stands for no value, which differs from a nodata value of NaN, written as text.
nlohmann::json Optional(const std::optional<double>& value) { return value ? Real(*value) : nlohmann::json(nullptr); }

std::optional<double> OptionalFrom(const nlohmann::json& json) {
    return json.is_null() ? std::nullopt : std::optional<double>(RealFrom(json));
}

// A system that OGR cannot read, or one without a name, gives "" and no error: the name is for
// people, and the WKT is recorded beside it.
std::string SystemName(const std::string& wkt) {
    if (wkt.empty()) return "";
    OGRSpatialReference system;
    const char* name = system.importFromWkt(wkt.c_str()) == OGRERR_NONE ? system.GetName() : nullptr;
    // The name belongs to `system`; it is copied into the result before `system` is destroyed.
    return name ? name : "";
}

// Finds a type by trying the names CellTypeName gives. A type missing from this list could be
// written by ToJson but not read back.
ECellType TypeNamed(const std::string& name) {
    for (ECellType type : {ECellType::Byte, ECellType::Int8, ECellType::UInt16, ECellType::Int16, ECellType::UInt32,
                           ECellType::Int32, ECellType::UInt64, ECellType::Int64, ECellType::Float32, ECellType::Float64})
        if (CellTypeName(type) == name) return type;
    throw EBadMapInput("'" + name + "' is not a band type");
}

// Two absent values are the same, and so are two NaNs. With == alone, an unchanged nodata of NaN
// would be reported as a change, since NaN never equals itself.
bool SameReal(const std::optional<double>& a, const std::optional<double>& b) {
    if (!a || !b) return !a && !b;
    return (std::isnan(*a) && std::isnan(*b)) || *a == *b;
}

std::string NoDataText(const std::optional<double>& value) { return value ? NumberText(*value) : "none"; }

// A path as JSON holds it: "path" a string for people (a byte that is not
// UTF-8 reads as U+FFFD once written), and beside it, for a path that is not
// UTF-8, "path_bytes_hex": its bytes exactly, in hexadecimal, which are read
// back in its stead.
void PutPath(nlohmann::json& json, const std::string& path) {
    // The string keeps its bytes as they are, so json with such a path must not be dumped with the
    // default strict handler, which throws on them.
    json["path"] = path;
    // The dump serves only as the test for UTF-8: it throws type_error on an invalid byte, and its
    // text is dropped.
    try {
        (void)nlohmann::json(path).dump();
    } catch (const nlohmann::json::type_error&) {
        std::string hex;
        constexpr char digits[] = "0123456789abcdef";
        // The byte is unsigned so that the shift gives 0 to 15; a negative char would index before
        // the digits. Byte 0xe9 gives "e9".
        for (const unsigned char byte : path) {
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        json["path_bytes_hex"] = hex;
    }
}

// The hexadecimal form wins when present, as it alone is exact. Only lowercase digits are
// accepted, the ones PutPath writes.
std::string PathFrom(const nlohmann::json& json) {
    if (!json.contains("path_bytes_hex")) return json.at("path").get<std::string>();
    const std::string hex = json.at("path_bytes_hex").get<std::string>();
    const auto digit = [&hex](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        throw EBadMapInput("path_bytes_hex '" + hex + "' is not hexadecimal");
    };
    // The loop below takes digits in pairs and would read past the last one of an odd count.
    if (hex.size() % 2 != 0) throw EBadMapInput("path_bytes_hex '" + hex + "' is not whole bytes");
    std::string path;
    // "c3" gives 12 * 16 + 3 = 195, one byte of the path.
    for (std::size_t at = 0; at < hex.size(); at += 2) path += static_cast<char>(digit(hex[at]) * 16 + digit(hex[at + 1]));
    return path;
}

}  // namespace

// The digests are taken when this is called, from the files as they are then. They keep the order
// of raster.Files, on which InputChange relies.
TInputRecord RecordInput(const TRaster& raster) {
    detail::UseGdal();
    TInputRecord record;
    record.Path = raster.Path;
    record.Band = raster.Band;
    record.Type = raster.Type;
    record.Grid = raster.Grid;
    record.CoordinateSystemName = SystemName(raster.Grid.CoordinateSystem);
    record.DeclaredNoData = raster.DeclaredNoData;
    record.GivenNoData = raster.GivenNoData;
    for (const std::string& file : raster.Files) {
        VSIStatBufL status;
        // A folder has no bytes to digest. A path whose status cannot be read is not skipped:
        // DigestFile gets it, and throws if it cannot be read.
        if (VSIStatL(file.c_str(), &status) == 0 && VSI_ISDIR(status.st_mode)) continue;  // a grid's folder
        record.Files.push_back(DigestFile(file));
    }
    return record;
}

nlohmann::json ToJson(const TInputRecord& record) {
    nlohmann::json files = nlohmann::json::array();
    for (const TFileDigest& file : record.Files) {
        nlohmann::json entry{{"bytes", file.Bytes}, {"sha256", file.Sha256}};
        PutPath(entry, file.Path);
        files.push_back(entry);
    }
    nlohmann::json transform = nlohmann::json::array();
    // Term by term through Real, so that a term that is not finite survives the way to JSON and
    // back.
    for (double term : record.Grid.Transform) transform.push_back(Real(term));
    nlohmann::json json{{"band", record.Band},
            {"type", std::string(CellTypeName(record.Type))},
            {"columns", record.Grid.Columns},
            {"rows", record.Grid.Rows},
            {"georeferenced", record.Grid.Georeferenced},
            {"geotransform", transform},
            {"coordinate_system", record.CoordinateSystemName},
            {"coordinate_system_wkt", record.Grid.CoordinateSystem},
            {"nodata_declared", Optional(record.DeclaredNoData)},
            {"nodata_given", Optional(record.GivenNoData)},
            {"files", files}};
    PutPath(json, record.Path);
    return json;
}

// Reads with at(), which throws when a key is missing, so an incomplete record is refused and not
// filled with defaults.
TInputRecord InputRecordFromJson(const nlohmann::json& json) {
    try {
        TInputRecord record;
        record.Path = PathFrom(json);
        record.Band = json.at("band").get<int>();
        record.Type = TypeNamed(json.at("type").get<std::string>());
        record.Grid.Columns = json.at("columns").get<std::int32_t>();
        record.Grid.Rows = json.at("rows").get<std::int32_t>();
        record.Grid.Georeferenced = json.at("georeferenced").get<bool>();
        const nlohmann::json& transform = json.at("geotransform");
        // Checked before the loop, which indexes six terms without a bounds check of its own.
        if (!transform.is_array() || transform.size() != 6) throw EBadMapInput("a geotransform has six terms");
        for (std::size_t term = 0; term < 6; ++term) record.Grid.Transform[term] = RealFrom(transform[term]);
        record.CoordinateSystemName = json.at("coordinate_system").get<std::string>();
        record.Grid.CoordinateSystem = json.at("coordinate_system_wkt").get<std::string>();
        record.DeclaredNoData = OptionalFrom(json.at("nodata_declared"));
        record.GivenNoData = OptionalFrom(json.at("nodata_given"));
        for (const nlohmann::json& file : json.at("files"))
            record.Files.push_back({PathFrom(file), file.at("bytes").get<std::uint64_t>(),
                                    file.at("sha256").get<std::string>()});
        return record;
    } catch (const nlohmann::json::exception& error) {
        // Both kinds of failure leave as EBadMapInput with the same opening words, so callers have
        // one type to catch.
        throw EBadMapInput(std::string("an input's record: ") + error.what());
    } catch (const EBadMapInput& error) {
        throw EBadMapInput(std::string("an input's record: ") + error.what());
    }
}

std::string InputChange(const TInputRecord& recorded, const TInputRecord& now) {
    // A copy elsewhere (each node's of a cluster, say) is the same input:
    // files are compared by their contents, and a path that differs is said
    // as such, never as a change.
    const bool elsewhere = recorded.Path != now.Path;
    std::vector<std::string> changes;
    // Files are compared by position, which makes sense only for lists of equal length; with other
    // lengths the counts alone are reported. The same files in another order count as changed.
    if (recorded.Files.size() != now.Files.size()) {
        changes.push_back("it was read from " + std::to_string(recorded.Files.size()) + " files, now from " +
                          std::to_string(now.Files.size()));
    } else {
        for (std::size_t i = 0; i < now.Files.size(); ++i) {
            const TFileDigest &was = recorded.Files[i], &is = now.Files[i];
            // Size and digest decide, not the path. The path only chooses the wording when the
            // contents differ.
            if (was.Bytes == is.Bytes && was.Sha256 == is.Sha256) continue;
            changes.push_back(was.Path == is.Path ? is.Path + " changed" : is.Path + " holds other bytes than " + was.Path);
        }
    }
    if (recorded.Band != now.Band)
        changes.push_back("band " + std::to_string(recorded.Band) + ", now " + std::to_string(now.Band));
    if (recorded.Type != now.Type)
        changes.push_back(std::string(CellTypeName(recorded.Type)) + " values, now " + std::string(CellTypeName(now.Type)));
    const TGeoGrid &was = recorded.Grid, &is = now.Grid;
    // Compared exactly, without GridTolerance, and the coordinate system by its text: this asks
    // whether the input is the same, not whether two grids fit. CoordinateSystemName is left out,
    // as RecordInput derives it from that text.
    if (was.Columns != is.Columns || was.Rows != is.Rows || was.Georeferenced != is.Georeferenced ||
        was.Transform != is.Transform || was.CoordinateSystem != is.CoordinateSystem)
        changes.push_back("its grid or georeference");
    if (!SameReal(recorded.DeclaredNoData, now.DeclaredNoData))
        changes.push_back("declared nodata " + NoDataText(recorded.DeclaredNoData) + ", now " + NoDataText(now.DeclaredNoData));
    if (!SameReal(recorded.GivenNoData, now.GivenNoData))
        changes.push_back("given nodata " + NoDataText(recorded.GivenNoData) + ", now " + NoDataText(now.GivenNoData));
    // A copy under another path with nothing else different ends here, with "".
    if (changes.empty()) return "";
    std::string line = elsewhere ? now.Path + " is not the input " + recorded.Path + " was:"
                                 : recorded.Path + " is not the input it was:";
    // The first change follows the colon after a space, later ones a semicolon, so the result
    // stays one sentence.
    for (std::size_t i = 0; i < changes.size(); ++i) line += (i ? "; " : " ") + changes[i];
    return line;
}

}  // namespace orvanta::maps
