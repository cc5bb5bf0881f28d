/*
 * Divides the memory the process may use by the size of one run's field, and words what a number
 * of fields would need against it.
 */
#include "FieldMemory.h"

#include <fmt/format.h>

namespace orvanta::batch {

TFieldsThatFit FieldsThatFit(std::uint64_t cells, std::uint64_t bytesPerCell) {
    TFieldsThatFit fit;
    fit.Usable = UsableMemory();
    // Fields are at most 2^62 bytes (the map reader's and the torus's caps).
    if (__builtin_mul_overflow(cells, bytesPerCell, &fit.BytesPerThread)) fit.BytesPerThread = UINT64_MAX;
    // Rounds down, so 0 means that not even one field fits. A field of no bytes sets no limit.
    fit.Threads = fit.BytesPerThread == 0 ? UINT64_MAX : fit.Usable.Bytes / fit.BytesPerThread;
    return fit;
}

std::string FieldsNeed(const TFieldsThatFit& fit, std::uint64_t cells, std::uint64_t threads) {
    std::uint64_t bytes = 0;
    // After an overflow `bytes` holds only the wrapped product, so the message gives words
    // instead.
    const bool overflows = __builtin_mul_overflow(fit.BytesPerThread, threads, &bytes);
    return fmt::format("{} run{} field{} of {} cells would need {}, {}", threads, threads == 1 ? "'s" : "s'",
                       threads == 1 ? "" : "s", cells, overflows ? std::string("over 2^64 bytes") : ByteCount(bytes),
                       MoreThanUsable(fit.Usable));
}

}  // namespace orvanta::batch
