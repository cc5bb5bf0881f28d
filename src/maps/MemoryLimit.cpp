/*
 * Finds the tightest of several memory ceilings and words byte counts for messages. A ceiling that
 * is not set or cannot be read counts as UINT64_MAX, so it drops out of the minimum.
 */
#include "MemoryLimit.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace orvanta::maps {
namespace {

std::uint64_t LimitOf(int resource) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return limit.rlim_cur;
}

std::uint64_t ControlGroupLimit() {
    std::ifstream file("/sys/fs/cgroup/memory.max");  // cgroup v2; "max" when unlimited
    std::uint64_t bytes = 0;
    // With "max" in the file, or no such file, the extraction fails and this ceiling counts as
    // none.
    return file >> bytes ? bytes : UINT64_MAX;
}

}  // namespace

std::uint64_t UsableMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    std::uint64_t usable = pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
                                                     : UINT64_MAX;
    usable = std::min({usable, LimitOf(RLIMIT_AS), LimitOf(RLIMIT_DATA), ControlGroupLimit()});
    return usable;
}

std::string ByteCount(std::uint64_t bytes) {
    constexpr std::array<const char*, 7> units{"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    double amount = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Stops at EiB, the last unit, however large the amount. 3145728 is divided twice, to 3.0 with
    // unit 2: "3.0 MiB".
    while (amount >= 1024.0 && unit + 1 < units.size()) {
        amount /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", amount, units[unit]);
    return text;
}

}  // namespace orvanta::maps
