/*
 * Lets Python threads share one model: ticks and the tick count go through Mutex_, awaited without
 * the GIL so that a waiting thread doesn't hold up the interpreter. Each tick runs under the
 * model's own rounding.
 */
#include "PyModel.h"

#include "Interrupts.h"
#include "Rounding.h"
#include "WithoutGil.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace orvanta::python {

TPyModel::TPyModel(const batch::TRunSettings& run, std::shared_ptr<const TFieldMap> map)
    : Settings_(run), Map_(std::move(map)) {
    const TRunsRounding rounding(Rounding_);
    // Built on the members, which live as long as the model, not on the arguments.
    Model_ = std::make_unique<batch::TRunModel>(Settings_, Map_.get());
}

std::int32_t TPyModel::TickLocked() {
    const TRunsRounding rounding(Rounding_);
    const std::int32_t developed = Model_->Tick();
    // Counted only once the tick has returned; a pickle stores this count for CatchUp.
    ++Ticks_;
    return developed;
}

std::int32_t TPyModel::Tick() {
    const TWithoutGil released;
    const std::lock_guard lock(Mutex_);
    return TickLocked();
}

void TPyModel::CatchUp(std::int64_t ticks) {
    TSignalWatch watch;
    {
        const TWithoutGil released;
        // The lock is let go between ticks: the watch takes the GIL.
        for (bool more = true; more && watch.KeepGoing();) {
            const std::lock_guard lock(Mutex_);
            // Makes no tick when the count is already reached.
            if ((more = Ticks_ < ticks)) TickLocked();
        }
    }
    // Thrown outside the block, with the GIL back.
    if (watch.Interrupted()) throw py::error_already_set();
    if (watch.Stopped()) throw std::runtime_error("orvanta: Python is exiting");
}

std::int64_t TPyModel::Ticks() {
    const TWithoutGil released;
    const std::lock_guard lock(Mutex_);
    return Ticks_;
}

}  // namespace orvanta::python
