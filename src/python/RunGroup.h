// The runs of one parameter point stepped together, a segment of steps at a
// time: a calibration looks at their mean curve between segments and stops
// them as soon as it cannot be accepted. Each step computes exactly as the
// same step of a whole run (run_many), and costs as much.
#pragma once

#include "Design.h"
#include "FieldMap.h"
#include "Interrupts.h"
#include "Run.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace orvanta::python {

class TRunGroup {
public:
    // Sets up the design's runs of these numbers, at least one (checked as
    // run_many checks them; every one making the same steps), on the map's
    // field if given, as run_many makes them there. Called without the GIL:
    // a large field's setup takes a while.
    TRunGroup(const batch::TDesign& design, std::span<const std::int64_t> numbers,
              std::shared_ptr<const TFieldMap> map = nullptr);

    // Advances every run by `steps` steps (those left, if fewer), run after
    // run: the developed counts of the new steps, run by run (runs x steps
    // made). Called without the GIL; asks the watch between steps and throws
    // EStopped when it says stop, leaving the runs apart (a later call
    // throws std::logic_error). One call at a time: a second thread waits
    // for the first.
    std::vector<std::int32_t> Advance(std::int64_t steps, TSignalWatch& watch);

    std::int64_t Step() const { return Step_.load(); }  // made by every run
    std::int64_t Steps() const { return Steps_; }  // of a whole run
    const batch::TDesign& Design() const { return Design_; }
    const std::vector<std::int64_t>& Numbers() const { return Numbers_; }
    const std::shared_ptr<const TFieldMap>& Map() const { return Map_; }  // none: the torus

private:
    // A run's model and its own rounding direction, kept across calls (to
    // nearest until its first tick), the caller's left as it was.
    struct TMember {
        std::unique_ptr<batch::TRunModel> Model;
        int Rounding;
    };

    const batch::TDesign Design_;
    const std::vector<std::int64_t> Numbers_;
    const std::shared_ptr<const TFieldMap> Map_;  // kept alive while its runs are
    std::vector<TMember> Members_;
    std::int64_t Steps_ = 0;
    std::atomic<std::int64_t> Step_ = 0;
    bool Broken_ = false;  // stopped in the middle of a segment
    std::mutex Mutex_;
};

}  // namespace orvanta::python
