// One run to step through from Python, safe to share between threads.
#pragma once

#include "Design.h"
#include "Run.h"

#include <cfenv>
#include <cstdint>
#include <memory>
#include <mutex>

namespace orvanta::python {

// A run's model with what Python needs around it:
// - every tick computes as the same tick of a whole run, whatever rounding
//   direction the caller keeps between ticks (the run's own direction is kept
//   here and put back at the start of each tick; the caller's after it);
// - calls are serialised by a lock per model, taken without the GIL, so two
//   threads ticking one model give the cells of as many ticks in one thread,
//   while different models tick in parallel.
// Whatever reads the cells holds the lock through Locked(), without the GIL
// (a thread waiting for the lock must not keep other threads from Python).
class TPyModel {
public:
    // On the window's torus of run.Size cells a side, or on a map's field.
    explicit TPyModel(const batch::TRunSettings& run, std::shared_ptr<const TFieldMap> map = nullptr);

    // One tick, without the GIL; returns its developed count.
    std::int32_t Tick();
    // Ticks until `ticks` ticks have been made since setup (a copy catching up
    // with its original: runs are reproducible, so the same ticks give the
    // same model). Without the GIL; stops with the caller's KeyboardInterrupt.
    void CatchUp(std::int64_t ticks);

    // The model with its lock held, for reading; taken without the GIL.
    class TLocked {
    public:
        explicit TLocked(TPyModel& owner) : Lock_(owner.Mutex_), Model_(owner.Model_->Model()) {}
        const TCellModel& operator*() const { return Model_; }
        const TCellModel* operator->() const { return &Model_; }

    private:
        std::lock_guard<std::mutex> Lock_;
        const TCellModel& Model_;
    };
    TLocked Locked() { return TLocked(*this); }

    const batch::TRunSettings& Settings() const { return Settings_; }
    // The map the model runs on (null on the torus): a copy of a model runs
    // on it too.
    const std::shared_ptr<const TFieldMap>& Map() const { return Map_; }
    std::int64_t Ticks();

private:
    std::int32_t TickLocked();

    const batch::TRunSettings Settings_;
    const std::shared_ptr<const TFieldMap> Map_;
    std::mutex Mutex_;
    std::unique_ptr<batch::TRunModel> Model_;
    std::int64_t Ticks_ = 0;
    int Rounding_ = FE_TONEAREST;  // the run's: to nearest until its first tick
};

}  // namespace orvanta::python
