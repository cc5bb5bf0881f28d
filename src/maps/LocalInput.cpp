#include "LocalInput.h"

#include "GdalSession.h"
#include "MapErrors.h"

#include <cpl_conv.h>
#include <cpl_minixml.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_priv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace orvanta::maps {
namespace {

// GDAL's file systems that read a local file's bytes; those that read none
// (memory, the standard streams) or another file's by a recipe; and every
// other of its /vsi prefixes (/vsicurl/, /vsis3/, ..., and any it gains)
// reads over the network.
constexpr std::array<std::string_view, 6> LocalFileSystems{"zip", "gzip", "tar", "7z", "rar", "subfile"};
constexpr std::array<std::string_view, 7> OtherFileSystems{"mem", "stdin", "stdout", "stdout_redirect",
                                                           "crypt", "sparse", "cached"};

// Raster drivers that read over the network (those that declare a
// connection prefix, "WMS:" and the like, are found by it too), and those
// that name their data elsewhere by any path, which nothing here walks.
constexpr std::array<std::string_view, 14> NetworkDrivers{
    "WMS", "WMTS", "WCS", "HTTP", "PostGISRaster", "OGCAPI", "STACTA", "STACIT", "KMLSUPEROVERLAY", "EEDAI", "DAAS",
    "PLMOSAIC", "PLSCENES", "NGW"};
constexpr std::array<std::string_view, 3> ElsewhereDrivers{"MRF", "DERIVED", "GTI"};

template <std::size_t N>
bool IsOneOf(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool IsNetworkDriver(GDALDriverH driver) {
    return IsOneOf(GDALGetDriverShortName(driver), NetworkDrivers) ||
           GDALGetMetadataItem(driver, GDAL_DMD_CONNECTION_PREFIX, nullptr) != nullptr;
}

// GDAL's raster drivers in two lists for GDALOpenEx (null-terminated): those
// a map is opened with, and the others with the VRT's.
struct TDriverLists {
    std::vector<const char*> Local, Others{"VRT"};
};

const TDriverLists& Drivers() {
    static TDriverLists lists;
    static std::once_flag listed;
    detail::UseGdal();
    std::call_once(listed, [] {
        for (int i = 0; i < GDALGetDriverCount(); ++i) {
            GDALDriverH driver = GDALGetDriver(i);
            if (!GDALGetMetadataItem(driver, GDAL_DCAP_RASTER, nullptr)) continue;
            const char* name = GDALGetDriverShortName(driver);
            const bool local = !IsNetworkDriver(driver) && !IsOneOf(name, ElsewhereDrivers);
            (local ? lists.Local : lists.Others).push_back(name);
        }
        lists.Local.push_back(nullptr);
        lists.Others.push_back(nullptr);
    });
    return lists;
}

// The /vsi file system a path starts with ("curl" for "/vsicurl/..."), if
// it starts with one.
std::optional<std::string_view> FileSystemAt(std::string_view path) {
    if (path.substr(0, 4) != "/vsi") return std::nullopt;
    std::size_t end = 4;
    while (end < path.size() && (std::isalnum(static_cast<unsigned char>(path[end])) || path[end] == '_')) ++end;
    if (end == 4 || end == path.size() || (path[end] != '/' && path[end] != '?')) return std::nullopt;
    return path.substr(4, end - 4);
}

// Where the file inside an archive's path (or a subfile's) is named: the
// text after the prefix, or inside the braces GDAL allows around it.
std::string_view Inner(std::string_view path, std::string_view system) {
    std::string_view rest = path.substr(4 + system.size() + 1);
    if (system == "subfile") {
        const std::size_t comma = rest.find(',');
        return comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    if (!rest.empty() && rest.front() == '{') {
        int depth = 0;
        for (std::size_t at = 0; at < rest.size(); ++at) {
            depth += rest[at] == '{' ? 1 : rest[at] == '}' ? -1 : 0;
            if (depth == 0) return rest.substr(1, at - 1);
        }
    }
    return rest;
}

// What in the path itself would read over the network ("" for nothing): a
// URL, or a network file system anywhere in it (inside an archive's path, a
// subdataset's name, ...).
std::string NetworkPart(std::string_view path) {
    for (std::size_t at = path.find("/vsi"); at != std::string_view::npos; at = path.find("/vsi", at + 1)) {
        const std::optional<std::string_view> system = FileSystemAt(path.substr(at));
        if (system && !IsOneOf(*system, LocalFileSystems) && !IsOneOf(*system, OtherFileSystems))
            return "/vsi" + std::string(*system) + path[at + 4 + system->size()];
    }
    for (std::size_t at = path.find("://"); at != std::string_view::npos; at = path.find("://", at + 1)) {
        std::size_t begin = at;
        while (begin > 0 && std::isalpha(static_cast<unsigned char>(path[begin - 1]))) --begin;
        const std::string scheme(path.substr(begin, at + 3 - begin));
        if (scheme != "vrt://") return scheme;  // GDAL's name for a VRT made of a dataset, checked as one
    }
    return "";
}

// The local file the path's bytes come from: [begin, end) within it, none
// for GDAL's memory.
std::optional<std::pair<std::size_t, std::size_t>> LocalPart(std::string_view path, std::size_t offset = 0) {
    const std::optional<std::string_view> system = FileSystemAt(path);
    if (!system) return std::pair(offset, offset + path.size());
    if (!IsOneOf(*system, LocalFileSystems)) return std::nullopt;
    const std::string_view inner = Inner(path, *system);
    const std::size_t innerAt = offset + static_cast<std::size_t>(inner.data() - path.data());
    if (FileSystemAt(inner) || *system == "subfile") return LocalPart(inner, innerAt);
    // The archive: the first part of the path that is a file (GDAL's own
    // rule but for the extensions it also knows archives by).
    for (std::size_t end = inner.find('/', 1);; end = inner.find('/', end + 1)) {
        const std::string candidate(inner.substr(0, end));
        struct stat status {};
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            return std::pair(innerAt, innerAt + candidate.size());
        if (end == std::string_view::npos) return std::pair(innerAt, innerAt + inner.size());
    }
}

// Why reading `path` could make a connection ("" when it cannot), in words
// that follow its name; `depth` VRTs deep.
std::string NetworkReason(const std::string& path, int depth) {
    if (const std::string part = NetworkPart(path); !part.empty()) return "reads over the network (" + part + ")";
    if (const std::optional<std::string_view> system = FileSystemAt(path);
        system && *system != "mem" && !IsOneOf(*system, LocalFileSystems))
        return "is read through GDAL's /vsi" + std::string(*system) + "/, not from a local file";
    if (path.rfind("vrt://", 0) == 0) {
        const std::string dataset = path.substr(6, path.find('?') - 6);
        const std::string reason = NetworkReason(dataset, depth + 1);
        return reason.empty() ? "" : "names " + dataset + ", which " + reason;
    }
    // Only a file or a folder is looked into: opening a FIFO waits for a
    // writer, and the read refuses it, saying what it is.
    if (struct stat status {}; !FileSystemAt(path) && ::stat(path.c_str(), &status) == 0 &&
                               !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        return "";
    detail::TGdalMessages quiet;
    // Identified among the drivers a map is not opened with, and the VRT's.
    GDALDriverH driver = GDALIdentifyDriverEx(path.c_str(), GDAL_OF_RASTER, Drivers().Others.data(), nullptr);
    if (!driver) return "";
    const std::string driverName = GDALGetDriverShortName(driver);
    if (IsNetworkDriver(driver))
        return "is read by GDAL's " + driverName + " driver (" + GDALGetDriverLongName(driver) + ") over the network";
    if (driverName != "VRT")
        return "is read by GDAL's " + driverName + " driver (" + GDALGetDriverLongName(driver) +
               "), whose data may lie anywhere";
    // A VRT: each of its sources, before GDAL opens any.
    if (depth >= 16) return "nests VRTs more than 16 deep";
    // GDAL takes a name that holds a VRT's XML for the VRT itself.
    const bool isText = path.find("<VRTDataset") != std::string::npos;
    const std::unique_ptr<CPLXMLNode, decltype(&CPLDestroyXMLNode)> tree(
        isText ? CPLParseXMLString(path.c_str()) : CPLParseXMLFile(path.c_str()), &CPLDestroyXMLNode);
    if (!tree) return "";  // GDAL will say what is wrong with it
    const std::string folder = isText ? std::string() : CPLGetPath(path.c_str());
    std::vector<const CPLXMLNode*> nodes{tree.get()};
    while (!nodes.empty()) {
        const CPLXMLNode* node = nodes.back();
        nodes.pop_back();
        for (const CPLXMLNode* child = node->psChild; child; child = child->psNext)
            if (child->eType == CXT_Element) nodes.push_back(child);
        if (node->eType != CXT_Element) continue;
        const std::string_view element = node->pszValue;
        if (element != "SourceFilename" && element != "SourceDataset") continue;
        const char* text = CPLGetXMLValue(node, nullptr, "");
        std::string source = text;
        if (CPLTestBool(CPLGetXMLValue(node, "relativeToVRT", "0")) && !folder.empty())
            source = CPLProjectRelativeFilename(folder.c_str(), text);
        if (const std::string reason = NetworkReason(source, depth + 1); !reason.empty())
            return "has a source, " + source + ", that " + reason;
    }
    return "";
}

[[noreturn]] void RefuseAsNetwork(const std::string& path, const std::string& reason) {
    throw EBadMapInput(path + ": " + reason +
                       ": a map is read from local files only (download it, or gdal_translate it into a GeoTIFF, "
                       "first)");
}

}  // namespace

const char* const* LocalRasterDrivers() { return Drivers().Local.data(); }

void RefuseNetworkInput(const std::string& path) {
    detail::UseGdal();
    if (const std::string reason = NetworkReason(path, 0); !reason.empty()) RefuseAsNetwork(path, reason);
}

void RefuseNetworkOverviews(const std::string& path, GDALDataset& dataset) {
    // GDAL opens the file by any driver when it lists the dataset's files.
    const char* named = dataset.GetMetadataItem("OVERVIEW_FILE", "OVERVIEWS");
    if (!named) return;
    std::string overviews = named;
    if (STARTS_WITH_CI(named, ":::BASE:::"))
        overviews = CPLFormFilename(CPLGetPath(dataset.GetDescription()), named + 10, nullptr);
    if (const std::string reason = NetworkReason(overviews, 1); !reason.empty())
        RefuseAsNetwork(path, "names its overviews' file, " + overviews + ", which " + reason);
}

std::string LocalFileOf(const std::string& path) {
    const auto part = LocalPart(path);
    return part ? path.substr(part->first, part->second - part->first) : std::string();
}

std::string AbsoluteInputPath(const std::string& path) {
    const auto part = LocalPart(path);
    if (!part) return path;
    const std::filesystem::path local = path.substr(part->first, part->second - part->first);
    if (local.empty() || local.is_absolute()) return path;
    return path.substr(0, part->first) + std::filesystem::absolute(local).lexically_normal().string() +
           path.substr(part->second);
}

}  // namespace orvanta::maps
