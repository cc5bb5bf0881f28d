// How much memory this process may take: what the fields of a sweep or a
// map read for one must fit in before anything is allocated for them.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta {

struct TMemoryLimit {
    std::uint64_t Bytes = UINT64_MAX;
    // Which limit it is, with its figures, for messages ("available now:
    // MemAvailable, of 62.8 GiB on the machine").
    std::string Source;
};

// The least of the memory available now (MemAvailable: free memory and what
// the kernel can reclaim; on a shared machine far less than it holds), the
// process's address-space and data limits (ulimit -v, -d) and what its
// control group's memory limit leaves (v2 memory.max or v1
// memory.limit_in_bytes, less what the group uses but could reclaim).
TMemoryLimit UsableMemory();

// "more than the 22.4 GiB of memory this process may use (available now:
// MemAvailable, of 23.5 GiB on the machine)", for the messages that refuse
// what would need more.
std::string MoreThanUsable(const TMemoryLimit& usable);

// 1536 → "1.5 KiB", for messages.
std::string ByteCount(std::uint64_t bytes);

}  // namespace orvanta
