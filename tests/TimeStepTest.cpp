/*
 * Follows single ticks of the model through Timer1Timer: how potential spreads to neighbours, when
 * a cell develops, greys and reverts, and what is painted, plotted and reported. Most tests start
 * from QuietRig, whose only seed is the centre, so the expected values can be worked out by hand.
 * Parameters are read anew in every tick, so a test can change them between ticks. A tick leaves
 * the rounding mode at toward zero, so tests that build several rigs in a loop take a
 * TRoundingGuard for each.
 */
#include "Differences.h"
#include "Errors.h"
#include "ModelStandIns.h"
#include "RoundingGuard.h"

#include <gtest/gtest.h>

#include <cfenv>

namespace orvanta::testing {
namespace {

// A model with no noise, so that only the centre seed develops and its
// neighbours take up exactly a ninth of its potential.
struct QuietRig : TModelRig {
    // The noise must be set before the first tick, which is where it is read; setup then seeds the
    // centre alone, as random seeds are off.
    QuietRig() {
        Parameters.Noise = "0";
        Model.CreateCells();
    }
    // Adding up the states counts the developed cells only because a state here is 0 or 1.
    std::int32_t Developed() const {
        std::int32_t count = 0;
        for (std::size_t i = 0; i < Model.Cells.size(); ++i) count += Model.Cells.data()[i].State();
        return count;
    }
};

TEST(TimeStep, DefaultTickReadsParametersThenReportsTheStep) {
    QuietRig rig;
    rig.Model.Timer1Timer();
    EXPECT_EQ(rig.Random.Reseeds, 2u) << "setup and tick each reseed";
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    EXPECT_EQ(rig.Model.StepCount, 1);
    EXPECT_EQ(rig.Run.Shown, std::vector<std::int32_t>{1});
    EXPECT_EQ(rig.Model.Cells[50][50].State(), 1);
    EXPECT_EQ(rig.Model.Cells[50][50].Gray, 255);
    // Developing uses up the potential: a developed cell holds 0.
    EXPECT_EQ(rig.Model.Cells[50][50].Potential, 0.0L);
    // Column 50 covers pixels 200 to 203, so this one lies inside the centre cell.
    EXPECT_EQ(rig.Canvas.Pixel(201, 202), clWhite);
    // The line runs from step 0 with no developed cell to step 1 with one.
    EXPECT_EQ(rig.Chart.Calls.back(), "AddLine 0 0 1 1");
}

TEST(TimeStep, ADevelopingCellFeedsItsNeighboursInTheSameTick) {
    QuietRig rig;
    rig.Model.Timer1Timer();
    for (auto [c, r] : {std::pair{49, 49}, {50, 49}, {51, 51}, {49, 51}}) {
        // The bytes are compared, not just the values, so a difference in the last bit or in the
        // sign of a zero would show.
        EXPECT_EQ(RealBytes(rig.Model.Influence[c][r]), RealBytes(1.0L / 9.0L)) << c << "," << r;
        EXPECT_EQ(RealBytes(rig.Model.Cells[c][r].Potential), RealBytes(rig.Model.Influence[c][r]))
            << "noise 0: the potential is the influence exactly";
        EXPECT_EQ(rig.Model.Cells[c][r].State(), 0);
    }
    // Two columns from the centre nothing arrives: potential travels one cell per tick.
    EXPECT_EQ(rig.Model.Influence[48][50], 0.0L);
    // The eight neighbours draw with range 0, as the noise is 0; the draw is made all the same.
    EXPECT_EQ(rig.Random.Ranges, std::vector<std::int32_t>(8, 0)) << "one draw per cell with influence";
}

TEST(TimeStep, ThresholdDecidesWhatDevelops) {
    // A cell develops when its potential is greater than Probab / 100. A ninth is 0.1111, above
    // 0.11 but below 0.12, so "11" lets the eight neighbours join the centre in tick 2 and "12"
    // does not. With "0" cells at potential 0 stay undeveloped; with "-1" even they pass, which
    // makes 101 * 101.
    struct {
        const char* Probab;
        std::int32_t AfterTick1, AfterTick2;
    } const cases[] = {
        {"20", 1, 1},  // a ninth of the seed stays below 0.2
        {"0", 1, 9},   // every positive potential develops
        {"11", 1, 9},  // a ninth of 1.0 is just above 0.11
        {"12", 1, 1},
        {"100", 0, 0},  // a potential equal to the threshold does not develop, not even the seed
        {"-1", 101 * 101, 101 * 101},
    };
    for (const auto& c : cases) {
        const TRoundingGuard rounding;
        QuietRig rig;
        rig.Parameters.Probab = c.Probab;
        rig.Model.Timer1Timer();
        EXPECT_EQ(rig.Developed(), c.AfterTick1) << c.Probab;
        rig.Model.Timer1Timer();
        EXPECT_EQ(rig.Developed(), c.AfterTick2) << c.Probab;
        EXPECT_EQ(rig.Chart.Calls.back(), "AddLine 1 " + std::to_string(c.AfterTick1) + " 2 " +
                                              std::to_string(c.AfterTick2));
    }
}

TEST(TimeStep, AgingDarkensThenRevertsTheSeed) {
    // Gray is 255 less the age times a step of 255 / E_death, cut to an integer. For "2" the step
    // is 127, giving 255, 128, 1 at ages 0, 1, 2, and age 3 is past the limit, so tick 4 reverts
    // the cell. From 256 on the step is 0 and the cell stays white; with "-1" age 0 is already
    // past the limit.
    struct {
        const char* Death;
        std::vector<std::int32_t> Grays;  // of the centre cell after ticks 1, 2, ...
        int RevertsAtTick;                // 0: never within the grays listed
    } const cases[] = {
        {"2", {255, 128, 1, 0}, 4},
        {"1", {255, 0, 0}, 3},
        {"300", {255, 255, 255, 255}, 0},
        {"256", {255, 255, 255}, 0},
        {"-1", {0, 0, 0}, 1},
    };
    for (const auto& c : cases) {
        const TRoundingGuard rounding;
        QuietRig rig;
        rig.Parameters.Death = c.Death;
        for (std::size_t tick = 1; tick <= c.Grays.size(); ++tick) {
            rig.Model.Timer1Timer();
            const TCell& centre = rig.Model.Cells[50][50];
            EXPECT_EQ(centre.Gray, c.Grays[tick - 1]) << "E_death " << c.Death << " tick " << tick;
            const bool reverted = c.RevertsAtTick != 0 && static_cast<int>(tick) >= c.RevertsAtTick;
            EXPECT_EQ(centre.State(), reverted ? 0 : 1) << "E_death " << c.Death << " tick " << tick;
        }
    }
}

TEST(TimeStep, DeathFiftyStepsGrayByFiveUntilAgeFiftyOne) {
    QuietRig rig;
    for (std::int32_t tick = 1; tick <= 51; ++tick) {
        rig.Model.Timer1Timer();
        // 255 / 50 is 5.1, cut to 5. Tick 51 sees age 50, which is not yet greater than 50, so the
        // cell is still developed with gray 5.
        ASSERT_EQ(rig.Model.Cells[50][50].Gray, 255 - 5 * (tick - 1)) << "tick " << tick;
        ASSERT_EQ(rig.Model.Cells[50][50].State(), 1);
    }
    rig.Model.Timer1Timer();
    EXPECT_EQ(rig.Model.Cells[50][50].State(), 0);
    EXPECT_EQ(rig.Model.Cells[50][50].Gray, 0);
    // Reverting sets Birth to the step count with which tick 52 began.
    EXPECT_EQ(rig.Model.Cells[50][50].Birth, 51);
    EXPECT_EQ(rig.Canvas.Pixel(200, 200), clBlack);
}

TEST(TimeStep, AgingOffKeepsCellsWhiteAndSwitchingItOnCatchesUp) {
    QuietRig rig;
    rig.Parameters.Aging = false;
    rig.Parameters.Death = "3";
    for (int tick = 0; tick < 5; ++tick) rig.Model.Timer1Timer();
    // Age stands still while aging is off, but the birth step is kept. Switched on again, the age
    // is worked out from it and jumps to 5 at once.
    EXPECT_EQ(rig.Model.Cells[50][50].Age, 0);
    EXPECT_EQ(rig.Model.Cells[50][50].Gray, 255);
    rig.Parameters.Aging = true;
    rig.Model.Timer1Timer();  // age 5 > 3: reverts at the start of this tick
    EXPECT_EQ(rig.Model.Cells[50][50].State(), 0);
}

TEST(TimeStep, LowByteOfANegativeGrayIsPainted) {
    QuietRig rig;
    // 255 / 100000 is cut to a step of 0, so the seed grows old without darkening or reverting.
    rig.Parameters.Death = "100000";
    for (int tick = 0; tick < 51; ++tick) rig.Model.Timer1Timer();  // the seed is 50 steps old
    // Aging off freezes the age at 50 and keeps the cell from reverting, although 50 is greater
    // than the new limit of 10.
    rig.Parameters.Aging = false;
    rig.Parameters.Death = "10";  // GrayStep 25
    rig.Model.Timer1Timer();
    // 255 - 25 * 50 is -995. Its low byte is 29, since -995 + 4 * 256 = 29.
    EXPECT_EQ(rig.Model.Cells[50][50].Gray, -995);
    EXPECT_EQ(rig.Canvas.Pixel(201, 201), GrayColor(29));
}

TEST(TimeStep, TimerIsDisabledOnlyWhenStepCountEqualsDeath) {
    QuietRig rig;
    // The count is compared for equality: tick 3 disables the timer, and ticks 4 to 6, past the
    // limit, do not do so again.
    rig.Parameters.Death = "3";
    for (int tick = 0; tick < 6; ++tick) rig.Model.Timer1Timer();
    EXPECT_EQ(rig.Run.Disables, 1);
    EXPECT_EQ(rig.Run.Shown, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));

    // Steps 7 to 9 never equal -5, so the number of disables stays at one.
    rig.Parameters.Death = "-5";
    for (int tick = 0; tick < 3; ++tick) rig.Model.Timer1Timer();
    EXPECT_EQ(rig.Run.Disables, 1);
}

TEST(TimeStep, NoisePercentTimesTenWrapsAsThirtyTwoBits) {
    // 2147483647 * 10 is 21474836470, which is 10 short of 5 * 2^32 and so wraps to -10. $80000000
    // is -2^31, and ten times that is a whole multiple of 2^32, hence 0.
    struct {
        const char* Noise;
        std::int32_t Range;
    } const cases[] = {{"27", 270}, {"0", 0}, {"-5", -50}, {"2147483647", -10}, {"$80000000", 0}};
    for (const auto& c : cases) {
        const TRoundingGuard rounding;
        QuietRig rig;
        rig.Parameters.Noise = c.Noise;
        rig.Model.Timer1Timer();
        // The centre develops in the first tick and gives its neighbours influence, so there is at
        // least one draw to look at.
        ASSERT_FALSE(rig.Random.Ranges.empty());
        EXPECT_EQ(rig.Random.Ranges.front(), c.Range) << c.Noise;
    }
}

TEST(TimeStep, PotentialsStayWithinZeroAndOneAndNoiseNeverStandsAlone) {
    TModelRig rig;
    rig.Parameters.Rnd = true;
    rig.Parameters.Noise = "150";  // noise alone can pass 1.0
    rig.Model.CreateCells();
    for (int tick = 0; tick < 40; ++tick) {
        // Emptied before each tick, so that the draws counted below belong to this tick alone.
        rig.Random.Ranges.clear();
        rig.Model.Timer1Timer();
        std::size_t positiveInfluence = 0;
        for (std::size_t i = 0; i < rig.Model.Cells.size(); ++i) {
            const TCell& cell = rig.Model.Cells.data()[i];
            ASSERT_GE(cell.Potential, 0.0L);
            ASSERT_LE(cell.Potential, 1.0L);
            // Checked on every cell, since a developed one must not keep or gather potential.
            if (cell.State() == 1) {
                ASSERT_EQ(cell.Potential, 0.0L);
            }
            if (rig.Model.Influence.data()[i] > 0.0L) ++positiveInfluence;
        }
        EXPECT_EQ(rig.Random.Ranges.size(), positiveInfluence) << "one draw per cell with influence";
    }
}

TEST(TimeStep, StepsFromThreeHundredOnAreNotPlotted) {
    QuietRig rig;
    rig.Parameters.Death = "100000";
    // The next tick ends at step 299, the last that is plotted; the two after it reach 300 and
    // 301.
    rig.Model.StepCount = 298;
    rig.Model.Timer1Timer();
    EXPECT_EQ(rig.Chart.Calls.back(), "AddLine 298 0 299 1");
    EXPECT_EQ(rig.Model.LastDeveloped, 1);
    rig.Parameters.Probab = "0";  // more cells develop, but nothing is plotted any more
    const auto callsAt299 = rig.Chart.Calls;
    rig.Model.Timer1Timer();
    rig.Model.Timer1Timer();
    EXPECT_EQ(rig.Chart.Calls, callsAt299);
    // LastDeveloped is the start of the next plotted line, so it stands still once plotting ends,
    // even though more cells have developed.
    EXPECT_EQ(rig.Model.LastDeveloped, 1);
    EXPECT_EQ(rig.Model.StepCount, 301);
}

// After 2^31 ticks the step counter wraps to negative values: they are past the
// plotted steps too, so the chart stays bounded.
TEST(TimeStep, AWrappedStepCountIsNotPlotted) {
    QuietRig rig;
    rig.Parameters.Death = "100000";
    rig.Model.StepCount = INT32_MAX - 1;
    // A value no tick here would produce: if it is still there at the end, LastDeveloped was not
    // written.
    rig.Model.LastDeveloped = 77;
    const auto callsBefore = rig.Chart.Calls;
    // The three ticks reach INT32_MAX, INT32_MIN and INT32_MIN + 1, so both sides of the wrap are
    // covered.
    for (int tick = 0; tick < 3; ++tick) rig.Model.Timer1Timer();
    EXPECT_EQ(rig.Model.StepCount, INT32_MIN + 1);
    EXPECT_EQ(rig.Chart.Calls, callsBefore);
    EXPECT_EQ(rig.Model.LastDeveloped, 77);
}

// A failing field ends the tick before it changes anything: only the reseed,
// and for "die with age :" the switch to truncation, have happened.
TEST(TimeStep, FailingFieldChangesNothing) {
    // The fields are read in the order Probab, Noise, Death, and the first failure wins: the
    // second row has a bad Probab and a zero Death but reports the Probab. Truncation is switched
    // on after the first two are read, so only a failing Death leaves it on. "-0" is a valid
    // integer, 0, and fails only in the division.
    struct {
        const char *Probab, *Noise, *Death;
        const char* Message;
        bool Truncating;
    } const cases[] = {
        {"", "27", "50", "'' is not a valid integer value", false},
        {"15 ", "27", "0", "'15 ' is not a valid integer value", false},
        {"20", "x", "50", "'x' is not a valid integer value", false},
        {"20", "27", "fifty", "'fifty' is not a valid integer value", true},
        {"20", "27", "0", "Floating point division by zero", true},
        {"20", "27", "-0", "Floating point division by zero", true},
    };
    for (const auto& c : cases) {
        const TRoundingGuard rounding;
        TModelRig rig;
        rig.Parameters.Rnd = true;
        rig.Model.CreateCells();
        // Three ticks give the model developed cells and influence, so that a stray change would
        // show in the snapshot.
        for (int tick = 0; tick < 3; ++tick) rig.Model.Timer1Timer();
        // Those ticks left truncation on; back at nearest, the mode afterwards tells whether the
        // failing tick got as far as the switch.
        const TRoundingGuard beforeTheFailingTick;
        const TModelSnapshot before(rig);
        // Compared separately, because the reseed comes before the fields are read and happens
        // even in a tick that fails.
        const std::uint32_t reseeds = rig.Random.Reseeds;

        rig.Parameters.Probab = c.Probab;
        rig.Parameters.Noise = c.Noise;
        rig.Parameters.Death = c.Death;
        try {
            rig.Model.Timer1Timer();
            ADD_FAILURE() << "no failure for " << c.Message;
        } catch (const std::exception& error) {
            // Two exception types occur in the table, so the common base is caught and the message
            // tells them apart.
            EXPECT_STREQ(error.what(), c.Message);
        }
        EXPECT_EQ(SnapshotDifference(TModelSnapshot(rig), before), "") << c.Message;
        EXPECT_EQ(rig.Random.Reseeds, reseeds + 1);
        EXPECT_EQ(std::fegetround(), c.Truncating ? FE_TOWARDZERO : FE_TONEAREST) << c.Message;
    }
}

TEST(TimeStep, ZeroDeathIsADivisionByZero) {
    QuietRig rig;
    rig.Parameters.Death = "0";
    // The table above compares only the message for a zero age; here the type is checked.
    EXPECT_THROW(rig.Model.Timer1Timer(), EZeroDivide);
}

}  // namespace
}  // namespace orvanta::testing
