/*
 * Sets up the models of several runs once and then moves them all forward by the same number of
 * steps per call. Each model is built and ticked under its own saved rounding direction, so
 * switching from one run to the next carries no rounding over. Calls to Advance are serialised by
 * the mutex, and Step_ moves only after every run has made the whole segment.
 */
#include "RunGroup.h"

#include "Rounding.h"
#include "Runs.h"

#include <algorithm>
#include <cfenv>
#include <stdexcept>

namespace orvanta::python {

TRunGroup::TRunGroup(const batch::TDesign& design, std::span<const std::int64_t> numbers,
                     std::shared_ptr<const TFieldMap> map)
    : Design_(design), Numbers_(numbers.begin(), numbers.end()), Map_(std::move(map)) {
    if (Numbers_.empty()) throw batch::EFieldError("runs", "no run to make");
    CheckRuns(Design_, Numbers_);
    Members_.reserve(Numbers_.size());
    for (const std::int64_t number : Numbers_) {
        const batch::TRunSettings run = Design_.Run(number);
        if (!Members_.empty() && run.Steps != Steps_)
            throw batch::EFieldError("run", "the runs of a group make the same steps");
        Steps_ = run.Steps;
        TMember member{nullptr, FE_TONEAREST};
        {
            // The guard writes the direction back into member.Rounding when it is destroyed, so
            // this scope has to close before the member is moved into Members_.
            const TRunsRounding rounding(member.Rounding);
            member.Model = std::make_unique<batch::TRunModel>(run, Map_.get());
        }
        Members_.push_back(std::move(member));
    }
}

std::vector<std::int32_t> TRunGroup::Advance(std::int64_t steps, TSignalWatch& watch) {
    const std::lock_guard lock(Mutex_);
    if (Broken_) throw std::logic_error("this group of runs was stopped in the middle of a segment");
    // With Steps_ at 100 and 90 made, a request for 25 makes 10; a negative request makes 0.
    const std::int64_t made = std::clamp<std::int64_t>(steps, 0, Steps_ - Step_);
    std::vector<std::int32_t> developed;
    developed.reserve(static_cast<std::size_t>(made) * Members_.size());
    for (TMember& member : Members_) {
        const TRunsRounding rounding(member.Rounding);
        for (std::int64_t step = 0; step < made; ++step) {
            developed.push_back(member.Model->Tick());
            if (!watch.KeepGoing()) {
                Broken_ = true;
                throw EStopped{};
            }
        }
    }
    Step_ += made;
    return developed;
}

}  // namespace orvanta::python
