// How many runs, a field a thread, fit in the memory this process may use:
// a sweep's threads are as many as fit, and a field that does not fit even
// once is refused before anything is allocated for it.
#pragma once

#include "MemoryLimit.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvanta::batch {

struct TFieldsThatFit {
    std::uint64_t Threads = 0;         // how many runs' fields fit at once
    std::uint64_t BytesPerThread = 0;  // a run's field
    TMemoryLimit Usable;
};

// Fields of `cells` cells of `bytesPerCell` bytes each.
TFieldsThatFit FieldsThatFit(std::uint64_t cells, std::uint64_t bytesPerCell);

// What `threads` runs' fields would need against what may be used:
// "1 run's field of 16777216 cells would need 2.0 GiB, more than the 293.0
// MiB of memory this process may use (its address-space limit, ulimit -v)".
std::string FieldsNeed(const TFieldsThatFit& fit, std::uint64_t cells, std::uint64_t threads);

// A field too large for even one run: Python's MemoryError, with its message.
struct EFieldTooLarge : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace orvanta::batch
