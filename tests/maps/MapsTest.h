// The map tests' fixture: the real rasters from Debian's packages (fetched
// once into the build folder; a test fails, never skips, without them), a
// scratch folder a test, and ways to make bad files from the real ones.
#pragma once

#include "MapErrors.h"
#include "Raster.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace orvanta::maps::testing {

namespace fs = std::filesystem;

// Runs a shell command; its exit code, and stdout and stderr together.
inline int Shell(const std::string& command, std::string* output = nullptr) {
    std::string text;
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen((command + " 2>&1").c_str(), "r"), &pclose);
    if (!pipe) return -1;
    char buffer[4096];
    while (std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe.get())) text.append(buffer, read);
    const int status = pclose(pipe.release());
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class MapsTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::string fetchOutput;
        static const int fetched = Shell(std::string("'" ORVANTA_REAL_MAPS_SCRIPT "' '" ORVANTA_REAL_MAPS "'"), &fetchOutput);
        ASSERT_EQ(fetched, 0) << "the real maps could not be had from Debian's packages:\n" << fetchOutput;
        GDALAllRegister();
        char name[] = "/tmp/orvanta-maps-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        Scratch = name;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(Scratch, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(Scratch, ignored);
    }

    // lc.tif, elev.tif, geomatrix.tif, L7_ETMs.tif, na.tif, logo.tif, lux.shp, ...
    static fs::path Real(const std::string& name) {
        const fs::path stars = fs::path(ORVANTA_REAL_MAPS) / "stars" / name;
        return fs::exists(stars) ? stars : fs::path(ORVANTA_REAL_MAPS) / "terra" / name;
    }

    // A copy of a real raster in GDAL's format `driver`, changed by `change`
    // before it is closed (nullptr: as it is).
    fs::path Translate(const fs::path& source, const std::string& name, const char* driver = "GTiff",
                       const std::function<void(GDALDataset&)>& change = nullptr,
                       const char* const* options = nullptr) const {
        const fs::path target = Scratch / name;
        GDALDatasetUniquePtr from(GDALDataset::Open(source.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        EXPECT_TRUE(from) << source;
        GDALDriver* format = GetGDALDriverManager()->GetDriverByName(driver);
        GDALDatasetUniquePtr to(format->CreateCopy(target.c_str(), from.get(), FALSE,
                                                           const_cast<char**>(options), nullptr, nullptr));
        EXPECT_TRUE(to) << target;
        if (change) change(*to);
        return target;
    }

    // A new GeoTIFF of `bands` bands of `type`, every cell 0, on lc.tif's
    // geotransform (or none), changed by `change` before it is closed.
    fs::path Make(const std::string& name, int columns, int rows, GDALDataType type, int bands = 1,
                  const std::function<void(GDALDataset&)>& change = nullptr, const char* const* options = nullptr,
                  bool georeferenced = true) const {
        const fs::path target = Scratch / name;
        GDALDriver* tiff = GetGDALDriverManager()->GetDriverByName("GTiff");
        GDALDatasetUniquePtr to(tiff->Create(target.c_str(), columns, rows, bands, type, const_cast<char**>(options)));
        EXPECT_TRUE(to) << target;
        double transform[6] = {3092415.0, 3000.0, 0.0, 59415.0, 0.0, -3000.0};
        if (georeferenced) to->SetGeoTransform(transform);
        if (change) change(*to);
        return target;
    }

    fs::path Scratch;
};

// Runs `call`, which must throw E; returns its message ("" when it did not).
template <class E, class Call>
std::string MessageOf(Call call) {
    try {
        call();
    } catch (const E& error) {
        return error.what();
    }
    return "";
}

}  // namespace orvanta::maps::testing
