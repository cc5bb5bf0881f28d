// Whole runs for Python: one at a time in the calling thread, or many on a
// pool of threads, every one stoppable between its steps. Their developed
// counts go into one flat array, run after run, with nothing kept per run
// but where its counts start.
#pragma once

#include "Design.h"
#include "Interrupts.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace orvanta::python {

// Thrown out of a run whose KeepGoing answered false.
struct EStopped {};

// Checks the design and that every number is one of its runs (a design of a
// single run takes any number from 0: it picks the run's generator, as
// run() does). Throws EFieldError otherwise.
void CheckRuns(const batch::TDesign& design, std::span<const std::int64_t> numbers);

// Where each run's counts start in the flat array; the last entry is the
// array's length.
std::vector<std::size_t> FlatOffsets(const batch::TDesign& design, std::span<const std::int64_t> numbers);

// The developed count of every step of a run into `developed` (run.Steps of
// them): orvanta-batch's run (batch::StreamRun), asking `keepGoing` after
// each step.
void RunCounts(const batch::TRunSettings& run, const std::function<bool()>& keepGoing, std::int32_t* developed);

// The runs (checked), run i's counts at developed + offsets[i], on `threads`
// threads (0: every core). Called without the GIL, in the thread that made
// `watch`, which looks for signals while the pool works. The first error of
// any run (or an interrupt) stops the others between their steps; every
// thread is joined before this returns or throws. After an interrupt, or
// once the watch's stop flag is set, it throws EStopped
// (watch.Interrupted() tells which).
void RunMany(const batch::TDesign& design, std::span<const std::int64_t> numbers,
             const std::vector<std::size_t>& offsets, std::int32_t* developed, unsigned threads,
             TSignalWatch& watch);

}  // namespace orvanta::python
