/*
 * Tells a run working without the GIL whether to go on: a stop flag, the interpreter's exit or, on
 * Python's main thread, a signal handler that raised ends it.
 */
#include "Interrupts.h"

#include "WithoutGil.h"

#include <pybind11/pybind11.h>

#include <cfenv>

namespace py = pybind11;

namespace orvanta::python {

namespace {

bool OnMainThread() {
    const py::module_ threading = py::module_::import("threading");
    const py::object main = threading.attr("main_thread")().attr("ident");
    const py::object current = threading.attr("get_ident")();
    return main.equal(current);
}

}  // namespace

// Needs the GIL, as OnMainThread calls Python.
TSignalWatch::TSignalWatch(const TStopFlag* stop)
    : Stop_(stop),
      MainThread_(OnMainThread()),
      CallersRounding_(std::fegetround()),
      NextLook_(std::chrono::steady_clock::now() + LookEvery) {}

bool TSignalWatch::KeepGoing() {
    if (Interrupted_ || (Stop_ && Stop_->Stopped()) || TWithoutGil::ExitStopsThisThread()) return false;
    // Python runs signal handlers on its main thread only, so other threads never take the GIL
    // here.
    if (!MainThread_) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < NextLook_) return true;
    // Set before looking, so a slow handler does not delay the next look further.
    NextLook_ = now + LookEvery;
    return LookNow();
}

bool TSignalWatch::Stopped() const {
    return Interrupted_ || (Stop_ && Stop_->Stopped()) || TWithoutGil::ExitStopsThisThread();
}

bool TSignalWatch::LookNow() {
    if ((Stop_ && Stop_->Stopped()) || TWithoutGil::ExitStopsThisThread()) return false;
    if (Interrupted_ || !MainThread_) return !Interrupted_;
    // A handler is Python code: it runs in the caller's rounding direction,
    // and the run's comes back after.
    const int runs = std::fegetround();
    std::fesetround(CallersRounding_);
    {
        const py::gil_scoped_acquire gil;
        // Not 0 means a handler raised; its exception stays pending for the caller to throw.
        Interrupted_ = PyErr_CheckSignals() != 0;
    }
    std::fesetround(runs);
    return !Interrupted_;
}

}  // namespace orvanta::python
