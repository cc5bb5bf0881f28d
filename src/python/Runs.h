// Whole runs for Python: one at a time in the calling thread, or many on a
// pool of threads, every one stoppable between its steps, on the window's
// torus or on the field of a map. What a run gives back is either its
// developed counts, into one flat array run after run with nothing kept per
// run but where its counts start, or its last state: each run's own, or only
// added up per parameter point (a probability map's counts).
#pragma once

#include "Design.h"
#include "FieldMap.h"
#include "Interrupts.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace orvanta {
class TCellModel;
}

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
// them): orvanta-batch's run (batch::StreamRun, or batch::StreamRunOnMap on
// a map's field), asking `keepGoing` after each step.
void RunCounts(const batch::TRunSettings& run, const std::function<bool()>& keepGoing, std::int32_t* developed,
               const TFieldMap* map = nullptr);

// The same run, handing its model to `last` after its last step.
void RunToEnd(const batch::TRunSettings& run, const std::function<bool()>& keepGoing, const TFieldMap* map,
              const std::function<void(const TCellModel&)>& last);

// Run i of `count`, asking `keepGoing` after each step (and throwing
// EStopped when it says no).
using TRunTask = std::function<void(std::size_t i, const std::function<bool()>& keepGoing)>;

// The runs 0 to count - 1 of a task, on `threads` threads (0: every core),
// no more than fields of `cells` cells fit in memory at once (none fits:
// EFieldTooLarge, before any run). Called without the GIL, in the thread
// that made `watch`, which looks for signals while the pool works. The first error of any run (or an
// interrupt) stops the others between their steps; every thread is joined
// before this returns or throws. After an interrupt, or once the watch's
// stop flag is set, it throws EStopped (watch.Interrupted() tells which).
void RunEach(std::size_t count, std::uint64_t cells, const TRunTask& task, unsigned threads, TSignalWatch& watch);

// The design's runs (checked) by number, run i's counts at developed +
// offsets[i]: RunEach of RunCounts.
void RunMany(const batch::TDesign& design, std::span<const std::int64_t> numbers,
             const std::vector<std::size_t>& offsets, std::int32_t* developed, unsigned threads,
             TSignalWatch& watch, const TFieldMap* map = nullptr);

// 1 where a cell of the model is developed at its last step, 0 elsewhere:
// columns x rows bytes from `out`, row by row from the top (a map's order).
void DevelopedCells(const TCellModel& model, std::uint8_t* out);

// The design's runs (checked) on the map's field, each one's last state
// added to its slot's counts: run i's developed cells each add 1 to
// counts[slots[i] x cells + cell] (atomically: runs of one slot may go on
// different threads; the sums do not depend on their order).
void RunFinalCounts(const batch::TDesign& design, std::span<const std::int64_t> numbers, const TFieldMap& map,
                    std::span<const std::size_t> slots, std::uint32_t* counts, unsigned threads,
                    TSignalWatch& watch);

}  // namespace orvanta::python
