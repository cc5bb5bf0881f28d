/*
 * Hands out task numbers from one counter under a mutex that also guards the number of running
 * workers and the first error. The constructor starts the threads; each loops in Work() until the
 * numbers run out or a stop is requested, then lowers Running_ and signals Ended_. Join() waits
 * for that count to reach zero and then joins the threads; Wait() first waits in timed slices, so
 * that the caller's thread can act in between.
 */
#include "WorkerPool.h"

#include <algorithm>

namespace orvanta::batch {

TWorkerPool::TWorkerPool(unsigned threads, std::int64_t count, TTask task) : Task_(std::move(task)), Count_(count) {
    threads = std::max(1u, threads);
    Threads_.reserve(threads);
    try {
        for (unsigned t = 0; t < threads; ++t) {
            {
                // Counted before the thread exists: a worker that ended at once would otherwise
                // take the unsigned Running_ below zero.
                const std::lock_guard lock(Mutex_);
                ++Running_;
            }
            try {
                Threads_.emplace_back([this] { Work(); });
            } catch (...) {
                const std::lock_guard lock(Mutex_);
                // No Work() will lower the count for a thread that failed to start, and the Join()
                // below would wait for it forever.
                --Running_;
                throw;
            }
        }
    } catch (...) {
        // The workers started so far must not outlive the pool being built.
        Stop();
        Join();
        throw;
    }
}

TWorkerPool::~TWorkerPool() {
    Stop();
    Join();
}

void TWorkerPool::Stop() { Stop_.request_stop(); }

void TWorkerPool::Work() {
    const std::stop_token stop = Stop_.get_token();
    while (!stop.stop_requested()) {
        std::int64_t task;
        {
            const std::lock_guard lock(Mutex_);
            if (Next_ >= Count_) break;
            task = Next_++;
        }
        try {
            Task_(task, stop);
        } catch (...) {
            {
                const std::lock_guard lock(Mutex_);
                if (!FirstError_) FirstError_ = std::current_exception();
            }
            Stop();
        }
    }
    const std::lock_guard lock(Mutex_);
    --Running_;
    Ended_.notify_all();
}

std::exception_ptr TWorkerPool::Join() {
    {
        std::unique_lock lock(Mutex_);
        Ended_.wait(lock, [this] { return Running_ == 0; });
    }
    // joinable() lets Join() run again, as it does when the destructor follows Wait().
    for (std::thread& thread : Threads_)
        if (thread.joinable()) thread.join();
    const std::lock_guard lock(Mutex_);
    return FirstError_;
}

void TWorkerPool::Wait(const std::function<void()>& wake, std::chrono::milliseconds period) {
    while (wake) {
        {
            std::unique_lock lock(Mutex_);
            // False means the period passed with workers still running; the lock is released
            // before wake(), so they can go on taking tasks.
            if (Ended_.wait_for(lock, period, [this] { return Running_ == 0; })) break;
        }
        try {
            wake();
        } catch (...) {
            Stop();
            Join();
            throw;
        }
    }
    if (const std::exception_ptr error = Join()) std::rethrow_exception(error);
}

unsigned TWorkerPool::ThreadsFor(unsigned asked, std::int64_t tasks) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::int64_t wanted = asked ? asked : cores;
    // Never more threads than tasks, but at least one: 8 asked for 3 tasks gives 3, and for 0
    // tasks gives 1.
    return static_cast<unsigned>(std::clamp<std::int64_t>(wanted, 1, std::max<std::int64_t>(1, tasks)));
}

}  // namespace orvanta::batch
