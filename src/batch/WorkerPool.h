// A few threads that run numbered tasks: 0, 1, ..., count - 1, each once,
// taken in order by whichever worker is free.
//
// The threads are joined on every path: the destructor stops the pool and
// joins them, so a caller that throws never leaves a worker running. A task's
// exception never leaves its thread: the first one is kept, the pool stops
// taking new tasks, and Wait() rethrows it on the caller's thread once every
// worker has ended.
//
// From a front end whose thread must look up now and then (Python's pending
// signals, say):
//
//     TWorkerPool pool(threads, count, [&](std::int64_t task, std::stop_token) { results[task] = ...; });
//     pool.Wait([&] { if (SignalPending()) pool.Stop(); }, std::chrono::milliseconds(100));
//
// `wake` runs on the caller's thread about once a period while the workers
// work. It may call Stop() (the tasks under way finish, no new one starts) or
// throw (the same, and once the workers are joined its exception goes on).
// A task that waits for something of its own can stop waiting when the pool
// stops: a std::stop_callback on its token.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace orvanta::batch {

class TWorkerPool {
public:
    using TTask = std::function<void(std::int64_t task, std::stop_token stop)>;

    // Starts `threads` workers (at least one) on tasks 0 to count - 1.
    TWorkerPool(unsigned threads, std::int64_t count, TTask task);
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // No new task starts; those under way finish. Any thread may call it.
    void Stop();
    bool Stopping() const { return Stop_.stop_requested(); }

    // Waits until every worker has ended (calling `wake` meanwhile, see
    // above), then rethrows the first error of a task, if any.
    void Wait(const std::function<void()>& wake = {},
              std::chrono::milliseconds period = std::chrono::milliseconds(100));
    // Waits until every worker has ended; returns the first error of a task
    // (null for none) for a caller that reports it its own way.
    std::exception_ptr Join();

    // The threads to start for `tasks` tasks when `asked` (0: one a core).
    static unsigned ThreadsFor(unsigned asked, std::int64_t tasks);

private:
    void Work();

    TTask Task_;
    std::int64_t Count_;
    std::stop_source Stop_;
    std::mutex Mutex_;
    std::condition_variable Ended_;
    unsigned Running_ = 0;
    std::int64_t Next_ = 0;
    std::exception_ptr FirstError_;
    std::vector<std::thread> Threads_;
};

}  // namespace orvanta::batch
