#include "WithoutGil.h"

#include <atomic>
#include <pthread.h>
#include <chrono>
#include <thread>

namespace py = pybind11;

namespace orvanta::python {

namespace {

std::atomic<bool> ExitingNow{false};
std::atomic<int> CallsUnderWay{0};  // on other threads than the main one
std::atomic<unsigned long> MainThread{0};

bool OnMainThread() { return PyThread_get_thread_ident() == MainThread.load(); }

// A (daemon) thread that would take the GIL back while Python exits waits
// here, without it, until the process ends.
[[noreturn]] void WaitForTheEnd() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

TWithoutGil::TWithoutGil() {
    if (!OnMainThread()) {
        if (ExitingNow.load()) {
            PyEval_SaveThread();
            WaitForTheEnd();
        }
        ++CallsUnderWay;
        Counted_ = true;
    }
    Released_.emplace();
}

TWithoutGil::~TWithoutGil() {
    if (Counted_ && ExitingNow.load()) {
        --CallsUnderWay;
        WaitForTheEnd();
    }
    Released_.reset();  // the GIL back before the call counts as ended
    if (Counted_) --CallsUnderWay;
}

void TWithoutGil::Start() {
    const py::module_ threading = py::module_::import("threading");
    MainThread = threading.attr("main_thread")().attr("ident").cast<unsigned long>();
    // A forked child has none of its parent's other threads, nor their calls.
    pthread_atfork(nullptr, nullptr, [] {
        CallsUnderWay = 0;
        ExitingNow = false;
    });
}

bool TWithoutGil::ExitStopsThisThread() {
    return ExitingNow.load(std::memory_order_relaxed) && !OnMainThread();
}

void TWithoutGil::CloseForExit() {
    ExitingNow = true;
    const py::gil_scoped_release released;
    // Each call ends within a step; a step of the largest grid takes about a
    // second, its setup a few. Past the deadline Python exits as it would.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (CallsUnderWay.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace orvanta::python
