/*
 * Carries runs from a design's numbers to flat arrays. RunMany and RunFinalCounts wrap one run
 * each in a task, and RunEach spreads the tasks over a pool or loops over them in the calling
 * thread. A task steps its run through RunCounts or RunToEnd, which ask keepGoing after a step and
 * leave by throwing EStopped. Numbers go through CheckRuns first, since the later functions use
 * them unchecked.
 */
#include "Runs.h"

#include "CellModel.h"
#include "FieldMemory.h"
#include "Run.h"
#include "WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <system_error>

namespace orvanta::python {

using batch::TRunSettings;

void CheckRuns(const batch::TDesign& design, std::span<const std::int64_t> numbers) {
    design.Validate();
    const std::int64_t count = design.RunCount();
    // With 5 runs, 0 to 4 pass and 5 throws; with a single run only negative numbers do.
    for (const std::int64_t number : numbers)
        if (number < 0 || (count > 1 && number >= count))
            throw batch::EFieldError("run", std::to_string(number) + " is not a run of the design (0 to " +
                                                std::to_string(count - 1) + ")");
}

// A running sum with a leading 0: runs of 3 and 5 steps give 0, 3, 8, and no runs give just 0.
std::vector<std::size_t> FlatOffsets(const batch::TDesign& design, std::span<const std::int64_t> numbers) {
    std::vector<std::size_t> offsets{0};
    offsets.reserve(numbers.size() + 1);
    for (const std::int64_t number : numbers)
        offsets.push_back(offsets.back() + static_cast<std::size_t>(design.Run(number).Steps));
    return offsets;
}

void RunCounts(const TRunSettings& run, const std::function<bool()>& keepGoing, std::int32_t* developed,
               const TFieldMap* map) {
    // orvanta-batch's own run, its counts kept here as the steps come.
    const auto step = [&](std::int32_t count) {
        *developed++ = count;
        // The count is stored before asking, so a stopped run keeps the counts of the steps it
        // made and leaves the rest of its range untouched.
        if (!keepGoing()) throw EStopped{};
    };
    if (map)
        batch::StreamRunOnMap(*map, run, nullptr, step);
    else
        batch::StreamRun(run, nullptr, step);
}

void RunToEnd(const TRunSettings& run, const std::function<bool()>& keepGoing, const TFieldMap* map,
              const std::function<void(const TCellModel&)>& last) {
    // No frames, only the model as it ends.
    const batch::TFrameSink end{0, {}, [&](std::int64_t, const TCellModel& model) { last(model); }};
    const auto step = [&](std::int32_t) {
        if (!keepGoing()) throw EStopped{};
    };
    if (map)
        batch::StreamRunOnMap(*map, run, &end, step);
    else
        batch::StreamRun(run, &end, step);
}

void RunEach(std::size_t count, std::uint64_t cells, const TRunTask& task, unsigned threads, TSignalWatch& watch) {
    const auto inThisThread = [&] {
        const auto keepGoing = [&watch] { return watch.KeepGoing(); };
        for (std::size_t i = 0; i < count; ++i) task(i, keepGoing);
    };
    const auto tasks = static_cast<std::int64_t>(count);
    // As many threads as fields fit: the results are the same on any number.
    const batch::TFieldsThatFit fit = batch::FieldsThatFit(cells, TCellModel::BytesPerCell());
    if (count > 0 && fit.Threads == 0) throw batch::EFieldTooLarge(batch::FieldsNeed(fit, cells, 1));
    // If ThreadsFor gives 8 and three fields fit, 3 workers start. The inner max matters only for
    // an empty list, where no fit has not thrown above.
    const auto workers = static_cast<unsigned>(
        std::min<std::uint64_t>(batch::TWorkerPool::ThreadsFor(threads, tasks), std::max<std::uint64_t>(fit.Threads, 1)));
    if (workers == 1) return inThisThread();
    std::optional<batch::TWorkerPool> pool;
    try {
        pool.emplace(workers, tasks, [&](std::int64_t i, const std::stop_token& stop) {
            try {
                task(static_cast<std::size_t>(i), [&stop] { return !stop.stop_requested(); });
            } catch (const EStopped&) {
            }
        });
    } catch (const std::system_error&) {
        // No threads to be had (a process or memory limit): the runs go in
        // this thread, and give the same results.
        return inThisThread();
    }
    // Workers ask their stop token, not the watch: this thread looks at the watch and passes a
    // stop on through the pool. Waiting outside the try keeps a system_error raised here from
    // being taken for a lack of threads.
    pool->Wait([&] {
        if (!watch.LookNow()) pool->Stop();
    }, TSignalWatch::LookEvery);
    // The tasks swallowed their EStopped, so the stop has to be raised again from the watch.
    if (watch.Stopped()) throw EStopped{};
}

void RunMany(const batch::TDesign& design, std::span<const std::int64_t> numbers,
             const std::vector<std::size_t>& offsets, std::int32_t* developed, unsigned threads,
             TSignalWatch& watch, const TFieldMap* map) {
    const std::uint64_t cells = map ? map->CellCount()
                                    : static_cast<std::uint64_t>(design.size) * static_cast<std::uint64_t>(design.size);
    // Tasks need no lock: each writes only its own range, provided the offsets come from
    // FlatOffsets for these same numbers.
    RunEach(numbers.size(), cells, [&](std::size_t i, const std::function<bool()>& keepGoing) {
        RunCounts(design.Run(numbers[i]), keepGoing, developed + offsets[i], map);
    }, threads, watch);
}

// Cells is indexed column first but written row by row: with 3 columns, column 1 of row 1 lands in
// out[4].
void DevelopedCells(const TCellModel& model, std::uint8_t* out) {
    for (std::int32_t row = 0; row < model.RowCount; ++row)
        for (std::int32_t column = 0; column < model.ColCount; ++column)
            *out++ = model.Cells[column][row].State() != 0 ? 1 : 0;
}

void RunFinalCounts(const batch::TDesign& design, std::span<const std::int64_t> numbers, const TFieldMap& map,
                    std::span<const std::size_t> slots, std::uint32_t* counts, unsigned threads,
                    TSignalWatch& watch) {
    const std::size_t cells = map.CellCount();
    RunEach(numbers.size(), cells, [&](std::size_t i, const std::function<bool()>& keepGoing) {
        RunToEnd(design.Run(numbers[i]), keepGoing, &map, [&](const TCellModel& model) {
            // With 100 cells, slot 2 starts at counts[200]. Counts are added to what is already
            // there, so the caller sets the starting values.
            std::uint32_t* slot = counts + slots[i] * cells;
            for (std::int32_t row = 0; row < model.RowCount; ++row)
                for (std::int32_t column = 0; column < model.ColCount; ++column)
                    if (model.Cells[column][row].State() != 0)
                        std::atomic_ref<std::uint32_t>(slot[map.Index(column, row)])
                            .fetch_add(1, std::memory_order_relaxed);
        });
    }, threads, watch);
}

}  // namespace orvanta::python
