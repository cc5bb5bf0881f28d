#include "Runs.h"

#include "Run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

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

namespace {

// The pool's shared state: the next run to take, the first error, and how many
// workers are still at it.
class TPoolState {
public:
    explicit TPoolState(std::size_t runs) : Runs_(runs) {}

    std::size_t TakeRun() { return Next_.fetch_add(1, std::memory_order_relaxed); }
    bool KeepGoing() const { return !Stop_.load(std::memory_order_relaxed); }
    bool More(std::size_t index) const { return index < Runs_ && KeepGoing(); }
    void Stop() { Stop_ = true; }

    void Fail(std::exception_ptr error) {
        const std::lock_guard lock(Mutex_);
        if (!FirstError_) FirstError_ = error;
        Stop_ = true;
    }
    std::exception_ptr FirstError() const { return FirstError_; }

    void Started() {
        const std::lock_guard lock(Mutex_);
        ++Working_;
    }
    void Finished() {
        {
            const std::lock_guard lock(Mutex_);
            --Working_;
        }
        Done_.notify_all();
    }
    // Waits until every worker finished or `period` passed; true when done.
    bool WaitFor(std::chrono::milliseconds period) {
        std::unique_lock lock(Mutex_);
        return Done_.wait_for(lock, period, [this] { return Working_ == 0; });
    }

private:
    const std::size_t Runs_;
    std::atomic<std::size_t> Next_{0};
    std::atomic<bool> Stop_{false};
    std::mutex Mutex_;
    std::condition_variable Done_;
    std::size_t Working_ = 0;
    std::exception_ptr FirstError_;
};

// Joins the pool's threads on every way out, after telling them to stop.
class TJoined {
public:
    TJoined(std::vector<std::thread>& threads, TPoolState& state) : Threads_(threads), State_(state) {}
    ~TJoined() {
        State_.Stop();
        for (std::thread& thread : Threads_)
            if (thread.joinable()) thread.join();
    }
    TJoined(const TJoined&) = delete;
    TJoined& operator=(const TJoined&) = delete;

private:
    std::vector<std::thread>& Threads_;
    TPoolState& State_;
};

}  // namespace

std::vector<std::vector<std::int32_t>> RunMany(const batch::TDesign& design, const std::vector<std::int64_t>& numbers,
                                               unsigned threads, TSignalWatch& watch) {
    std::vector<std::vector<std::int32_t>> results(numbers.size());
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto workers = static_cast<unsigned>(
        std::clamp<std::size_t>(threads ? threads : cores, 1, std::max<std::size_t>(1, numbers.size())));
    if (workers == 1) {
        const auto keepGoing = [&watch] { return watch.KeepGoing(); };
        for (std::size_t i = 0; i < numbers.size(); ++i) results[i] = RunCounts(design.Run(numbers[i]), keepGoing);
        return results;
    }

    TPoolState state(numbers.size());
    const auto work = [&] {
        try {
            const auto keepGoing = [&state] { return state.KeepGoing(); };
            for (std::size_t i = state.TakeRun(); state.More(i); i = state.TakeRun())
                results[i] = RunCounts(design.Run(numbers[i]), keepGoing);
        } catch (const EStopped&) {
        } catch (...) {
            state.Fail(std::current_exception());
        }
        state.Finished();
    };
    {
        std::vector<std::thread> pool;
        const TJoined joined(pool, state);
        for (unsigned t = 0; t < workers; ++t) {
            state.Started();
            try {
                pool.emplace_back(work);
            } catch (...) {
                state.Finished();
                throw;
            }
        }
        while (!state.WaitFor(TSignalWatch::LookEvery))
            if (!watch.LookNow()) state.Stop();
    }
    if (watch.Interrupted()) throw EStopped{};
    if (state.FirstError()) std::rethrow_exception(state.FirstError());
    return results;
}

}  // namespace orvanta::python
