#include "Runs.h"

#include "Run.h"
#include "WorkerPool.h"

#include <optional>
#include <string>
#include <system_error>

namespace orvanta::python {

using batch::TRunSettings;

void CheckRuns(const batch::TDesign& design, std::span<const std::int64_t> numbers) {
    design.Validate();
    const std::int64_t count = design.RunCount();
    for (const std::int64_t number : numbers)
        if (number < 0 || (count > 1 && number >= count))
            throw batch::EFieldError("run", std::to_string(number) + " is not a run of the design (0 to " +
                                                std::to_string(count - 1) + ")");
}

std::vector<std::size_t> FlatOffsets(const batch::TDesign& design, std::span<const std::int64_t> numbers) {
    std::vector<std::size_t> offsets{0};
    offsets.reserve(numbers.size() + 1);
    for (const std::int64_t number : numbers)
        offsets.push_back(offsets.back() + static_cast<std::size_t>(design.Run(number).Steps));
    return offsets;
}

void RunCounts(const TRunSettings& run, const std::function<bool()>& keepGoing, std::int32_t* developed) {
    // orvanta-batch's own run, its counts kept here as the steps come.
    batch::StreamRun(run, nullptr, [&](std::int32_t count) {
        *developed++ = count;
        if (!keepGoing()) throw EStopped{};
    });
}

void RunMany(const batch::TDesign& design, std::span<const std::int64_t> numbers,
             const std::vector<std::size_t>& offsets, std::int32_t* developed, unsigned threads,
             TSignalWatch& watch) {
    const auto inThisThread = [&] {
        const auto keepGoing = [&watch] { return watch.KeepGoing(); };
        for (std::size_t i = 0; i < numbers.size(); ++i)
            RunCounts(design.Run(numbers[i]), keepGoing, developed + offsets[i]);
    };
    const auto count = static_cast<std::int64_t>(numbers.size());
    const unsigned workers = batch::TWorkerPool::ThreadsFor(threads, count);
    if (workers == 1) return inThisThread();
    std::optional<batch::TWorkerPool> pool;
    try {
        pool.emplace(workers, count, [&](std::int64_t task, const std::stop_token& stop) {
            const auto i = static_cast<std::size_t>(task);
            try {
                RunCounts(design.Run(numbers[i]), [&stop] { return !stop.stop_requested(); },
                          developed + offsets[i]);
            } catch (const EStopped&) {
            }
        });
    } catch (const std::system_error&) {
        // No threads to be had (a process or memory limit): the runs go in
        // this thread, and give the same counts.
        return inThisThread();
    }
    pool->Wait([&] {
        if (!watch.LookNow()) pool->Stop();
    }, TSignalWatch::LookEvery);
    if (watch.Stopped()) throw EStopped{};
}

}  // namespace orvanta::python
