#include "WithoutGil.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace py = pybind11;

namespace orvanta::python {

namespace {

std::atomic<bool> ExitingNow{false};
std::atomic<int> CallsUnderWay{0};

// A (daemon) thread that would take the GIL back while Python exits waits
// here, without it, until the process ends.
[[noreturn]] void WaitForTheEnd() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

TWithoutGil::TWithoutGil() {
    if (ExitingNow.load()) {
        PyEval_SaveThread();
        WaitForTheEnd();
    }
    ++CallsUnderWay;
    Released_.emplace();
}

TWithoutGil::~TWithoutGil() {
    if (ExitingNow.load()) {
        --CallsUnderWay;
        WaitForTheEnd();
    }
    Released_.reset();  // the GIL back before the call counts as ended
    --CallsUnderWay;
}

bool TWithoutGil::Exiting() { return ExitingNow.load(std::memory_order_relaxed); }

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
