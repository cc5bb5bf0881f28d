// The stop of a sweep's chunks of runs, shared by every process of this
// machine that holds a copy of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace orvanta::python {

// Set when the sweep a chunk of runs belongs to is given up (Ctrl-C, or
// another chunk failed): the chunk's runs, on whatever thread they are, stop
// at their next step.
//
// A flag sent to another process (pickled for a process pool's worker, or a
// Dask worker on this machine) is the same flag there: the first time it is
// sent it moves into a page of shared memory, which its copies map. So a
// sweep given up in the caller stops the chunks its workers are running, and
// a worker's Ctrl-C stops the sweep's other chunks, queued or running, in
// every process. Where the page cannot be had (another machine, no
// /dev/shm), a copy is a flag of its own, unset.
class TStopFlag {
public:
    TStopFlag() = default;
    ~TStopFlag();
    TStopFlag(const TStopFlag&) = delete;
    TStopFlag& operator=(const TStopFlag&) = delete;

    void Stop();
    bool Stopped() const;

    // The name of the shared page, made the first time it is asked for; ""
    // when none can be made (the flag then stays this process's own).
    std::string SharedName();
    // A copy of the flag of that name: it maps the page while the page is
    // there, else it is a flag of its own.
    static std::shared_ptr<TStopFlag> Joined(const std::string& name);

private:
    std::atomic<bool> Stopped_{false};
    // The word in the shared page (0: going on, 1: stopped), or null.
    std::atomic<std::uint32_t*> Shared_{nullptr};
    std::string Name_;
    // The process that made the page removes its name at the end (not a
    // forked copy of it).
    int OwnerProcess_ = 0;
    std::mutex Sharing_;
};

}  // namespace orvanta::python
