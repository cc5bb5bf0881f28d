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

TEST(WorkerPool, AWorkersErrorStopsThePoolAndReachesTheCaller) {
    std::atomic<int> started{0};
    TWorkerPool pool(2, 1000, [&](std::int64_t task, std::stop_token) {
        ++started;
        if (task == 3) throw std::runtime_error("file size limit exceeded");
        std::this_thread::sleep_for(1ms);
    });
    try {
        pool.Wait();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "file size limit exceeded");
    }
    // If the error were merely kept for Wait, all 1000 tasks would start; 10 leaves room for what
    // the other worker takes before it sees the stop.
    EXPECT_LT(started.load(), 10) << "no new task after the error";
    EXPECT_TRUE(pool.Stopping());
}

TEST(WorkerPool, ACallerThatThrowsLeavesNoWorkerRunning) {
    std::atomic<int> running{0}, finished{0};
    try {
        TWorkerPool pool(2, 1000, [&](std::int64_t, std::stop_token) {
            ++running;
            std::this_thread::sleep_for(2ms);
            --running;
            ++finished;
        });
        // Two workers need about 1000 x 2 ms / 2 = 1 s for all the tasks, so the wake throws long
        // before the work is done.
        pool.Wait([] { throw std::runtime_error("interrupted"); }, 1ms);
        ADD_FAILURE() << "the wake's error did not go on";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "interrupted");
    }
    EXPECT_EQ(running.load(), 0) << "every worker joined before the error left";
    EXPECT_LT(finished.load(), 1000);

    std::atomic<int> after{0};
    try {
        const TWorkerPool pool(2, 1000, [&](std::int64_t, std::stop_token) {
            std::this_thread::sleep_for(1ms);
            ++after;
        });
        throw std::logic_error("the caller's own error");
    } catch (const std::logic_error&) {
    }
    const int count = after.load();
    // Time for some twenty tasks: a worker that outlived the pool would raise the count meanwhile.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(after.load(), count) << "the destructor joined the workers";
}

TEST(WorkerPool, AStopFromTheWakeLetsTheTasksUnderWayFinish) {
    std::atomic<int> started{0}, finished{0};
    TWorkerPool pool(2, 1000, [&](std::int64_t, std::stop_token) {
        ++started;
        std::this_thread::sleep_for(2ms);
        ++finished;
    });
    // At least 4, not exactly 4: two workers can take the count from 3 to 5 between two wakes.
    pool.Wait([&] { if (started.load() >= 4) pool.Stop(); }, 1ms);
    EXPECT_EQ(started.load(), finished.load());
    EXPECT_LT(finished.load(), 1000);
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
