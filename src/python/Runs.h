// Whole runs for Python: one at a time in the calling thread, or many on a
// pool of threads, every one stoppable between its steps.
#pragma once

#include "Design.h"
#include "Interrupts.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace orvanta::python {

// Thrown out of a run whose KeepGoing answered false.
struct EStopped {};

// The developed count of every step of a run; asks `keepGoing` after each step.
std::vector<std::int32_t> RunCounts(const batch::TRunSettings& run, const std::function<bool()>& keepGoing);

// The design's runs by number, in the order asked for, on `threads` threads
// (0: every core). Called without the GIL, in the thread that made `watch`,
// which looks for signals while the pool works. The first error of any run
// (or an interrupt) stops the others between their steps; every thread is
// joined before this returns or throws. After an interrupt it throws
// EStopped, and watch.Interrupted() is true; after the watch's stop flag,
// EStopped too.
std::vector<std::vector<std::int32_t>> RunMany(const batch::TDesign& design, const std::vector<std::int64_t>& numbers,
                                               unsigned threads, TSignalWatch& watch);

}  // namespace orvanta::python
