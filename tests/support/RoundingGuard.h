// The rounding direction in tests. The model switches the whole program to
// rounding toward zero on its first tick, so a test, or a case of a table,
// that starts a run of its own must first put back the direction a program
// starts with, and must not leave its own to the next.
#pragma once

#include <gtest/gtest.h>

#include <cfenv>
#include <optional>

namespace orvanta::testing {

// Rounds in the given direction (to nearest, as a program starts, unless told)
// while it lives, and then puts back the direction it found.
class TRoundingGuard {
public:
    explicit TRoundingGuard(int direction = FE_TONEAREST) : Found_(std::fegetround()) { std::fesetround(direction); }
    ~TRoundingGuard() { std::fesetround(Found_); }
    TRoundingGuard(const TRoundingGuard&) = delete;
    TRoundingGuard& operator=(const TRoundingGuard&) = delete;

private:
    int Found_;
};

// Every test runs under a guard of its own: it starts rounding to nearest.
class TGuardRoundingOfEachTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { Guard_.emplace(); }
    void OnTestEnd(const ::testing::TestInfo&) override { Guard_.reset(); }
    std::optional<TRoundingGuard> Guard_;
};

}  // namespace orvanta::testing
