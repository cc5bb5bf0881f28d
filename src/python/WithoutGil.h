// Calls that let go of the GIL, and the interpreter's exit.
//
// A thread still in such a call when Python finalises could not take the GIL
// back (CPython ends it mid-way, which aborts a C++ frame). So at exit (an
// atexit hook, before finalisation) the runs under way on other threads than
// the main one are told to stop, and every such thread that would take the
// GIL back (ending its call, or starting a new one) waits instead, without
// it, for the process to end. Only daemon threads can be in a call then:
// Python has joined the others. The main thread (later atexit handlers)
// calls as ever.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace orvanta::python {

// In place of py::gil_scoped_release: counts the call, and once Python is
// exiting never returns to it.
class TWithoutGil {
public:
    TWithoutGil();
    ~TWithoutGil();
    TWithoutGil(const TWithoutGil&) = delete;
    TWithoutGil& operator=(const TWithoutGil&) = delete;

    // Whoever imported the package calls this once, with the GIL: which
    // thread is Python's main thread, and a forked child's fresh start.
    static void Start();
    // True once Python is exiting and this is not its main thread: runs
    // stop at their next step.
    static bool ExitStopsThisThread();
    // For the atexit hook, with the GIL: from now on no call returns to
    // Python; waits (without the GIL) until none can.
    static void CloseForExit();

private:
    std::optional<pybind11::gil_scoped_release> Released_;
    bool Counted_ = false;
};

}  // namespace orvanta::python
