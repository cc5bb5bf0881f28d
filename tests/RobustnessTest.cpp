// Extreme values and long runs: no crash, no undefined behaviour (the sanitizer
// build runs these too), and the model's invariants hold after every tick.
#include "ModelInvariants.h"
#include "ModelStandIns.h"
#include "RoundingGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace orvanta::testing {
namespace {

// The ASSERT returns from this helper only, so a caller that wants to stop must ask
// HasFatalFailure itself.
void ExpectInvariants(const TModelRig& rig, bool noiseNeverNegative, const std::string& context) {
    const std::optional<std::string> broken = BrokenInvariant(rig.Model, noiseNeverNegative);
    ASSERT_FALSE(broken.has_value()) << *broken << " (" << context << ")";
}

TEST(ExtremeValues, EveryCombinationRunsWithItsInvariants) {
    const char* const noises[] = {"27", "2147483647", "-5", "0"};
    const char* const deaths[] = {"-1", "1", "2", "255", "256", "2147483647", "-2147483648"};
    const char* const probabs[] = {"-100", "0", "20", "100", "2147483647", "-2147483648"};
    for (const char* noise : noises) {
        for (const char* death : deaths) {
            for (const char* probab : probabs) {
                // A tick leaves the rounding mode at toward zero; the guard puts it back to
                // nearest, so that each combination is set up alike.
                const TRoundingGuard rounding;
                TModelRig rig(60, 60);
                rig.Parameters.Noise = noise;
                rig.Parameters.Death = death;
                rig.Parameters.Probab = probab;
                rig.Parameters.Rnd = true;
                rig.Model.CreateCells();
                // 2147483647 has no minus sign, yet ten times it wraps to -10 in 32 bits, so its
                // noise can be negative as well.
                const bool noiseNeverNegative = noise[0] != '-' && std::string(noise) != "2147483647";
                for (int tick = 1; tick <= 12; ++tick) {
                    // Ticks 5 and 10 run without aging, and ticks 6 and 11 switch it on again.
                    rig.Parameters.Aging = tick % 5 != 0;  // switched off and on mid-run
                    rig.Model.Timer1Timer();
                    ExpectInvariants(rig, noiseNeverNegative,
                                     std::string("noise ") + noise + " death " + death + " probab " + probab);
                }
            }
        }
    }
}

TEST(ExtremeValues, StepCountWrapsAtTheTopOfItsRange) {
    TModelRig rig(40, 40);
    // The count goes from 2147483647 to -2147483648, which is exactly this age, so the wrapping
    // tick is also the one that disables the timer.
    rig.Parameters.Death = "-2147483648";
    rig.Model.CreateCells();
    rig.Model.StepCount = INT32_MAX;
    rig.Model.Timer1Timer();
    EXPECT_EQ(rig.Model.StepCount, INT32_MIN);
    EXPECT_EQ(rig.Run.Disables, 1) << "the wrapped count equals the field";
    // Called directly, the tick runs even though the timer was disabled, and counting goes on from
    // the wrapped value.
    rig.Model.Timer1Timer();
    EXPECT_EQ(rig.Model.StepCount, INT32_MIN + 1);
}

// A long headless run, on when ORVANTA_SOAK_TICKS is set (scripts/orvanta soak
// sets a million).
TEST(Soak, LongRunKeepsItsInvariants) {
    const char* setting = std::getenv("ORVANTA_SOAK_TICKS");
    if (!setting) GTEST_SKIP() << "set ORVANTA_SOAK_TICKS to run";
    const long ticks = std::atol(setting);
    TModelRig rig;
    rig.Parameters.Death = "60";
    rig.Parameters.Rnd = true;
    rig.Model.CreateCells();
    for (long tick = 1; tick <= ticks; ++tick) {
        // 60 is the age set above, so a run lasts 60 ticks: tick 61 finds the count at 60, starts
        // over and becomes step 1.
        if (rig.Model.StepCount == 60) {  // the run has ended: the next one
            rig.Model.StepCount = 0;
            rig.Model.NewSetup();
        }
        rig.Model.Timer1Timer();
        ExpectInvariants(rig, true, "tick " + std::to_string(tick));
        // Without this a broken invariant would be reported again on every remaining tick.
        if (::testing::Test::HasFatalFailure()) return;
        rig.Chart.Calls.clear();
        rig.Random.Ranges.clear();
        rig.Run.Shown.clear();
    }
}

}  // namespace
}  // namespace orvanta::testing
