// How much memory this process may take: what a field read from a map must
// fit in before anything is allocated for it.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta::maps {

// The least of the machine's memory, the process's address-space and data
// limits (ulimit -v, -d) and its control group's memory limit.
std::uint64_t UsableMemory();

// 1536 → "1.5 KiB", for messages.
std::string ByteCount(std::uint64_t bytes);

}  // namespace orvanta::maps
