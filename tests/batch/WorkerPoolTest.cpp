// The worker pool: every task once, its threads joined on every path, a
// worker's error on the caller's thread, and a stop that lets the tasks under
// way finish.
#include "WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace orvanta::batch {
namespace {

using namespace std::chrono_literals;

// A task that, once taken, waits for the pool's stop: what a test does
// while tasks are under way happens while they cannot finish, on any machine.
class TUntilTheStop {
public:
    void operator()(const std::stop_token& stop) {
        const std::stop_callback wake(stop, [this] {
            const std::lock_guard lock(Mutex_);
            Stopped_.notify_all();
        });
        std::unique_lock lock(Mutex_);
        Stopped_.wait(lock, [&] { return stop.stop_requested(); });
    }

private:
    std::mutex Mutex_;
    std::condition_variable Stopped_;
};

TEST(WorkerPool, RunsEveryTaskOnce) {
    for (const unsigned threads : {1u, 3u, 8u}) {
        // Declared before the pool, so it outlives the workers that count in it from several
        // threads.
        std::vector<std::atomic<int>> runs(100);
        TWorkerPool pool(threads, 100, [&](std::int64_t task, std::stop_token) { ++runs[static_cast<std::size_t>(task)]; });
        pool.Wait();
        for (const auto& count : runs) EXPECT_EQ(count.load(), 1) << threads << " threads";
    }
}

// Tasks 0 to 2 end at once, 3 fails, those after it wait for the stop: the
// other thread has taken at most task 4 when the error stops the pool.
TEST(WorkerPool, AWorkersErrorStopsThePoolAndReachesTheCaller) {
    std::atomic<int> started{0};
    TUntilTheStop untilTheStop;
    TWorkerPool pool(2, 1000, [&](std::int64_t task, const std::stop_token& stop) {
        ++started;
        if (task == 3) throw std::runtime_error("file size limit exceeded");
        if (task > 3) untilTheStop(stop);
    });
    try {
        pool.Wait();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "file size limit exceeded");
    }
    EXPECT_LE(started.load(), 5) << "no new task after the error";
    EXPECT_TRUE(pool.Stopping());
}

TEST(WorkerPool, ACallerThatThrowsLeavesNoWorkerRunning) {
    std::atomic<int> running{0}, finished{0};
    TUntilTheStop untilTheStop;
    try {
        TWorkerPool pool(2, 1000, [&](std::int64_t, const std::stop_token& stop) {
            ++running;
            untilTheStop(stop);
            --running;
            ++finished;
        });
        pool.Wait([] { throw std::runtime_error("interrupted"); }, 1ms);
        ADD_FAILURE() << "the wake's error did not go on";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "interrupted");
    }
    EXPECT_EQ(running.load(), 0) << "every worker joined before the error left";
    EXPECT_LE(finished.load(), 2);

    // The pool goes with the caller's own error, its workers in their tasks:
    // its destructor stops and joins them, each out of its task.
    std::atomic<int> taken{0};
    running = 0;
    try {
        const TWorkerPool pool(2, 1000, [&](std::int64_t, const std::stop_token& stop) {
            ++running;
            ++taken;
            untilTheStop(stop);
            --running;
        });
        while (taken.load() < 2) std::this_thread::sleep_for(1ms);  // both under way
        throw std::logic_error("the caller's own error");
    } catch (const std::logic_error&) {
    }
    EXPECT_EQ(running.load(), 0) << "the destructor joined the workers";
    EXPECT_EQ(taken.load(), 2) << "no task taken after the stop";
}

TEST(WorkerPool, AStopFromTheWakeLetsTheTasksUnderWayFinish) {
    std::atomic<int> started{0}, finished{0};
    TUntilTheStop untilTheStop;
    TWorkerPool pool(2, 1000, [&](std::int64_t task, const std::stop_token& stop) {
        ++started;
        if (task >= 4) untilTheStop(stop);  // under way when the stop comes
        ++finished;
    });
    pool.Wait([&] { if (started.load() >= 6) pool.Stop(); }, 1ms);
    EXPECT_EQ(started.load(), 6);
    EXPECT_EQ(finished.load(), 6);
}

TEST(WorkerPool, ATaskWaitingOnItsOwnIsWokenByTheStop) {
    std::mutex mutex;
    std::condition_variable never;
    std::atomic<int> started{0}, woken{0};
    // As many threads as tasks: each task holds its thread until the stop, so with two threads the
    // third task would never start and the loop below would not end.
    TWorkerPool pool(3, 3, [&](std::int64_t, std::stop_token stop) {
        // Made before this thread locks the mutex: if the stop is already requested, the callback
        // runs here at once and locks it itself. That lock keeps the notification from falling
        // between the predicate's check and the sleep. On the way out the task's own lock is
        // released first, so the callback's destructor never waits for a callback that waits for
        // the mutex.
        const std::stop_callback wake(stop, [&] {
            const std::lock_guard lock(mutex);
            never.notify_all();
        });
        ++started;
        std::unique_lock lock(mutex);
        never.wait(lock, [&] { return stop.stop_requested(); });
        ++woken;
    });
    // A task not yet taken when the stop comes is never started: stop only
    // once all three wait (on a busy machine a thread may start late).
    while (started.load() < 3) std::this_thread::sleep_for(1ms);
    pool.Stop();
    pool.Wait();
    EXPECT_EQ(woken.load(), 3);
}

}  // namespace
}  // namespace orvanta::batch
