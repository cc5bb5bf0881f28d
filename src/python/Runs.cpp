#include "Runs.h"

#include "Run.h"
#include "WorkerPool.h"

namespace orvanta::python {

using batch::TRunModel;
using batch::TRunSettings;

std::vector<std::int32_t> RunCounts(const TRunSettings& run, const std::function<bool()>& keepGoing) {
    TRunModel model(run);
    std::vector<std::int32_t> developed(static_cast<std::size_t>(run.Steps));
    for (std::int32_t& count : developed) {
        count = model.Tick();
        if (!keepGoing()) throw EStopped{};
    }
    return developed;
}

std::vector<std::vector<std::int32_t>> RunMany(const batch::TDesign& design, const std::vector<std::int64_t>& numbers,
                                               unsigned threads, TSignalWatch& watch) {
    std::vector<std::vector<std::int32_t>> results(numbers.size());
    const auto count = static_cast<std::int64_t>(numbers.size());
    const unsigned workers = batch::TWorkerPool::ThreadsFor(threads, count);
    if (workers == 1) {
        const auto keepGoing = [&watch] { return watch.KeepGoing(); };
        for (std::size_t i = 0; i < numbers.size(); ++i) results[i] = RunCounts(design.Run(numbers[i]), keepGoing);
        return results;
    }
    batch::TWorkerPool pool(workers, count, [&](std::int64_t task, const std::stop_token& stop) {
        const auto i = static_cast<std::size_t>(task);
        try {
            results[i] = RunCounts(design.Run(numbers[i]), [&stop] { return !stop.stop_requested(); });
        } catch (const EStopped&) {
        }
    });
    pool.Wait([&] {
        if (!watch.LookNow()) pool.Stop();
    }, TSignalWatch::LookEvery);
    if (watch.Interrupted()) throw EStopped{};
    return results;
}

}  // namespace orvanta::python
