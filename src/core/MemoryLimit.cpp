/*
 * Finds the tightest bound on memory by comparing the kernel's estimate of available memory, two
 * process limits and the room left in the control groups, then words the result for messages. The
 * system is read afresh on each call of UsableMemory and nothing is cached. A source that is
 * absent or unlimited yields an empty optional or UINT64_MAX, so it cannot win the comparison. The
 * file readers feed the control group walk, which hands its minimum to UsableMemory.
 */
#include "MemoryLimit.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace orvanta {
namespace {

std::uint64_t LimitOf(int resource) {
    rlimit limit{};
    // This is the soft limit, the one the kernel enforces. A failed query counts as no limit.
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return limit.rlim_cur;
}

// A number a file holds ("max", none or anything else: none).
std::optional<std::uint64_t> NumberIn(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::uint64_t value = 0;
    return in >> value ? std::optional(value) : std::nullopt;
}

// A line "NAME VALUE" of a memory.stat or of /proc/meminfo (in kB there).
std::optional<std::uint64_t> Field(const std::filesystem::path& file, const std::string& name) {
    std::ifstream in(file);
    // The name must start the line and be followed by a space or colon, so inactive_file does not
    // match total_inactive_file. stoull skips the padding before the number and stops at a
    // trailing " kB".
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name, 0) == 0 && line.size() > name.size() && (line[name.size()] == ' ' || line[name.size()] == ':'))
            return std::stoull(line.substr(name.size() + 1));
    return std::nullopt;
}

// What a control group's limit leaves: the limit less what the group uses,
// but for the files' pages it can drop.
std::optional<std::uint64_t> RoomIn(const std::filesystem::path& group, const char* limitFile, const char* usageFile,
                                    const char* reclaimable) {
    const std::optional<std::uint64_t> limit = NumberIn(group / limitFile), usage = NumberIn(group / usageFile);
    if (!limit || !usage || *limit >= (std::uint64_t{1} << 62)) return std::nullopt;  // v1 says "none" so
    // Both subtractions are clamped, since the unsigned values would otherwise wrap to a huge
    // room. With limit 1000, usage 700 and 200 reclaimable, 500 count as used and 500 are left;
    // usage above the limit leaves 0.
    const std::uint64_t used = *usage - std::min(*usage, Field(group / "memory.stat", reclaimable).value_or(0));
    return *limit - std::min(*limit, used);
}

// The control groups this process is in, and those above them (each limits
// it), as /proc/self/cgroup names them, under /sys/fs/cgroup.
std::optional<std::uint64_t> ControlGroupRoom() {
    std::optional<std::uint64_t> room;
    const auto least = [&room](std::optional<std::uint64_t> found) {
        if (found) room = std::min(room.value_or(UINT64_MAX), *found);
    };
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        // A line reads id:controllers:path. "0::/a/b" has an empty middle part, which marks v2,
        // while "4:memory:/a" is v1.
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool v2 = controllers.empty(), v1 = controllers == "memory";
        if (!v1 && !v2) continue;
        const std::filesystem::path root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
        // Inside a container the group's own folder is the root.
        for (std::filesystem::path group = std::filesystem::path(line.substr(second + 1)).relative_path();;
             group = group.parent_path()) {
            least(v2 ? RoomIn(root / group, "memory.max", "memory.current", "inactive_file")
                     : RoomIn(root / group, "memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file"));
            // Tested after the reading, so the root is consulted too: a/b, then a, then the empty
            // path. The parent of an empty path is empty again, so without this the loop would not
            // end.
            if (group.empty()) break;
        }
    }
    return room;
}

}  // namespace

TMemoryLimit UsableMemory() {
    TMemoryLimit usable;
    const auto consider = [&usable](std::uint64_t bytes, const std::string& source) {
        // Strictly less, so on a tie the source considered first keeps its name in the message.
        if (bytes < usable.Bytes) usable = {bytes, source};
    };
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t physical = pages > 0 && pageSize > 0
                                       ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
                                       : UINT64_MAX;
    if (const std::optional<std::uint64_t> available = Field("/proc/meminfo", "MemAvailable"))
        consider(*available * 1024, "available now: MemAvailable, of " + ByteCount(physical) + " on the machine");
    else
        consider(physical, "the machine's memory");
    consider(LimitOf(RLIMIT_AS), "its address-space limit, ulimit -v");
    consider(LimitOf(RLIMIT_DATA), "its data limit, ulimit -d");
    if (const std::optional<std::uint64_t> room = ControlGroupRoom())
        consider(*room, "what its control group's memory limit leaves");
    return usable;
}

std::string MoreThanUsable(const TMemoryLimit& usable) {
    return "more than the " + ByteCount(usable.Bytes) + " of memory this process may use (" + usable.Source + ")";
}

std::string ByteCount(std::uint64_t bytes) {
    constexpr std::array<const char*, 7> units{"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    double amount = static_cast<double>(bytes);
    std::size_t unit = 0;
    // 3145728 is divided twice, to 3072 and then 3, giving "3.0 MiB".
    while (amount >= 1024.0 && unit + 1 < units.size()) {
        amount /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", amount, units[unit]);
    return text;
}

}  // namespace orvanta
