/*
 * Passes the two map calls on to a shared library that is opened at the first of them.
 * MapLibrary() keeps either the library's table of functions or the reason it could not be had.
 * Both calls go through it, so either may throw EBadInput before any map is read.
 */
#include "SweepMap.h"

#include <dlfcn.h>

#include <mutex>

namespace orvanta::batch {
namespace {

// orvanta-batch-maps.so beside the program (in the build folder), or in its
// library folder (installed: ORVANTA_BATCH_MAPS_INSTALLED, relative to the
// program's folder). Loaded once and kept: what it made may outlive any
// caller.
const TMapLibrary& MapLibrary() {
    static const TMapLibrary* library = nullptr;
    static std::string failure;
    static std::once_flag loaded;
    // The first caller settles the outcome while others wait; after a failure, later calls throw
    // the same text without searching again.
    std::call_once(loaded, [] {
#ifdef ORVANTA_BATCH_MAPS
        std::error_code error;
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
        for (const std::filesystem::path& candidate :
             {program / "orvanta-batch-maps.so", program / ORVANTA_BATCH_MAPS_INSTALLED}) {
            if (!std::filesystem::exists(candidate, error)) continue;
            // RTLD_NOW makes an unresolved function fail here, where it can be reported, not at a
            // later call.
            void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
            const auto entry = handle ? reinterpret_cast<const TMapLibrary* (*)()>(::dlsym(handle, "OrvantaBatchMapLibrary"))
                                      : nullptr;
            if (entry) {
                library = entry();
                return;
            }
            // A library found but unusable ends the search, so the second place is not tried.
            failure = "the map library " + candidate.string() + " cannot be loaded: " + ::dlerror();
            return;
        }
        failure = "the map library (orvanta-batch-maps.so) is not installed beside " + program.string();
#else
        failure = "this orvanta-batch was built without the map library (GDAL)";
#endif
    });
    if (!library) throw EBadInput(failure);
    return *library;
}

}  // namespace

TSweepMap ReadSweepMap(const TMapOptions& options, std::uint64_t bytesPerCell) {
    return MapLibrary().ReadSweepMap(options, bytesPerCell);
}

std::shared_ptr<const IMapFiles> ReopenMapFiles(const nlohmann::json& inputs) {
    return MapLibrary().ReopenMapFiles(inputs);
}

}  // namespace orvanta::batch
