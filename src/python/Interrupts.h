// Ctrl-C during a long call: the C++ side looks, between steps and runs, for a
// signal Python has yet to handle, taking the GIL only for that look.
#pragma once

#include "StopFlag.h"

#include <chrono>

namespace orvanta::python {

// A run's steps ask `KeepGoing()` between them. Every LookEvery it takes the
// GIL, lets Python handle its pending signals (Ctrl-C raises
// KeyboardInterrupt) in the caller's rounding direction, and answers false
// from then on if that raised. Only the main thread handles signals: made in
// another thread, the watch never looks. Either way it answers false once
// the optional stop flag is set, or Python is exiting (and the call is not
// on its main thread).
class TSignalWatch {
public:
    static constexpr std::chrono::milliseconds LookEvery{50};

    // Made with the GIL held, in the thread of the call.
    explicit TSignalWatch(const TStopFlag* stop = nullptr);
    // Called without the GIL, in the thread that made the watch.
    bool KeepGoing();
    // Looks now, whatever the time.
    bool LookNow();
    // True once Python's handler raised: its exception is set in the calling
    // thread, to be thrown (py::error_already_set) once the GIL is back.
    bool Interrupted() const { return Interrupted_; }
    // Interrupted, or told to stop by the flag or by Python's exit.
    bool Stopped() const;

private:
    const TStopFlag* Stop_;
    bool MainThread_;
    int CallersRounding_;
    bool Interrupted_ = false;
    std::chrono::steady_clock::time_point NextLook_;
};

}  // namespace orvanta::python
