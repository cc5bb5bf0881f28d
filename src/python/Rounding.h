// The rounding direction of a run, kept apart from its caller's.
//
// A run rounds to nearest until its first tick and toward zero in every tick
// after; Python's own arithmetic in the calling thread rounds to nearest. The
// guards below switch between the two at the edges of a call (and around the
// moments a run hands the thread back to Python while it works).
#pragma once

#include <cfenv>

namespace orvanta::python {

// Restores the caller's rounding direction when the call ends, whatever the
// model did to it.
class TCallersRounding {
public:
    TCallersRounding() : Rounding_(std::fegetround()) {}
    ~TCallersRounding() { std::fesetround(Rounding_); }
    TCallersRounding(const TCallersRounding&) = delete;
    TCallersRounding& operator=(const TCallersRounding&) = delete;
    int Rounding() const { return Rounding_; }

private:
    int Rounding_;
};

// For the span of one call on a model that lives across calls: the run's own
// rounding direction (what its last tick left) in place of the caller's, and
// the caller's back afterwards, remembering the run's for the next call.
class TRunsRounding {
public:
    explicit TRunsRounding(int& runs) : Runs_(runs) { std::fesetround(Runs_); }
    ~TRunsRounding() { Runs_ = std::fegetround(); }
    TRunsRounding(const TRunsRounding&) = delete;
    TRunsRounding& operator=(const TRunsRounding&) = delete;

private:
    TCallersRounding Callers_;  // a member: restored after the destructor has saved the run's
    int& Runs_;
};

}  // namespace orvanta::python
