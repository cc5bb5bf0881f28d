// The model's tick takes shortcuts for speed. Here the same model with its
// tick written the plain way, pass by pass and cell by cell (TPlainTick), runs
// beside it; every cell, every influence, every pixel and every report must
// stay bit-identical.
#include "Differences.h"
#include "ModelStandIns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace orvanta::testing {
namespace {

constexpr auto Plain = TTickMethod::Plain;
constexpr auto Painted = TModelRig::TPicture::Painted;

struct TScenario {
    const char* Name;
    std::int32_t PanelWidth, PanelHeight;
    int Ticks;
    std::function<void(TFakeParameters&, int tick)> Adjust;  // before each tick

    friend void PrintTo(const TScenario& scenario, std::ostream* out) { *out << scenario.Name; }
};

class ReferenceTickTest : public ::testing::TestWithParam<TScenario> {};

TEST_P(ReferenceTickTest, FastTickMatchesThePlainOneBitForBit) {
    const TScenario& s = GetParam();
    TModelRig fast(s.PanelWidth, s.PanelHeight, 7);
    TModelRig plain(s.PanelWidth, s.PanelHeight, 7, Painted, Plain);
    for (TModelRig* rig : {&fast, &plain}) {
        s.Adjust(rig->Parameters, 0);
        rig->Model.CreateCells();
    }
    const int resetAt = s.Ticks / 2;
    for (int tick = 1; tick <= s.Ticks; ++tick) {
        for (TModelRig* rig : {&fast, &plain}) {
            s.Adjust(rig->Parameters, tick);
            if (tick == resetAt) {
                rig->Model.StepCount = 0;
                rig->Model.NewSetup();
            }
        }
        fast.Model.Timer1Timer();
        plain.Model.Timer1Timer();
        ASSERT_EQ(SnapshotDifference(TModelSnapshot(fast), TModelSnapshot(plain)), "")
            << s.Name << ": differs after tick " << tick;
    }
    EXPECT_EQ(fast.Random.Ranges, plain.Random.Ranges);
}

// States other than 0 and 1 never come from the model, but a cell's state can
// be set to anything; the fast tick then counts neighbours in 32-bit words.
TEST(ReferenceTick, StatesOtherThanZeroAndOneAreCountedAsThePlainTickCountsThem) {
    TModelRig fast(120, 120, 3), plain(120, 120, 3, Painted, Plain);
    for (TModelRig* rig : {&fast, &plain}) {
        rig->Parameters.Rnd = true;
        rig->Parameters.Death = "12";
        rig->Model.CreateCells();
        rig->Model.Cells[5][5].SetState(7);
        rig->Model.Cells[6][6].SetState(-3);
        rig->Model.Cells[20][1].SetState(INT32_MIN);
    }
    for (int tick = 1; tick <= 30; ++tick) {
        fast.Model.Timer1Timer();
        plain.Model.Timer1Timer();
        ASSERT_EQ(SnapshotDifference(TModelSnapshot(fast), TModelSnapshot(plain)), "") << "differs after tick " << tick;
    }
}

// One such state alone, set in the middle of a run whose states were all 0
// and 1, and left to fall back with age: whichever bits it has, the fast tick
// notices it, and notices when it is gone.
TEST(ReferenceTick, EachStateOtherThanZeroAndOneAloneIsCountedAsThePlainTickCountsIt) {
    for (const std::int32_t odd : {2, 3, 7, -1, INT32_MIN, INT32_MAX}) {
        TModelRig fast(40, 40, 7), plain(40, 40, 7, Painted, Plain);
        for (TModelRig* rig : {&fast, &plain}) {
            rig->Parameters.Rnd = true;
            rig->Parameters.Death = "6";
            rig->Model.CreateCells();
        }
        for (int tick = 1; tick <= 20; ++tick) {
            if (tick == 4)
                for (TModelRig* rig : {&fast, &plain}) rig->Model.Cells[3][2].SetState(odd);
            fast.Model.Timer1Timer();
            plain.Model.Timer1Timer();
            ASSERT_EQ(SnapshotDifference(TModelSnapshot(fast), TModelSnapshot(plain)), "")
                << "state " << odd << ", differs after tick " << tick;
        }
    }
}

// Without a picture the fast tick paints nothing, and every cell, influence and
// report is still the plain tick's.
TEST(ReferenceTick, HeadlessTicksLeaveEverythingButThePictureAsThePlainTick) {
    TModelRig fast(404, 404, 11, TModelRig::TPicture::Headless), plain(404, 404, 11, Painted, Plain);
    for (TModelRig* rig : {&fast, &plain}) {
        rig->Parameters.Rnd = true;
        rig->Model.CreateCells();
    }
    for (int tick = 1; tick <= 80; ++tick) {
        fast.Model.Timer1Timer();
        plain.Model.Timer1Timer();
        TModelSnapshot fastSnapshot(fast), plainSnapshot(plain);
        fastSnapshot.Pixels = plainSnapshot.Pixels;
        ASSERT_EQ(SnapshotDifference(fastSnapshot, plainSnapshot), "") << "differs after tick " << tick;
    }
    EXPECT_TRUE(std::all_of(fast.Canvas.Bits(), fast.Canvas.Bits() + 404 * 404,
                            [](std::uint32_t pixel) { return (pixel & 0xFFFFFF) == clWhite; }))
        << "nothing was painted";
}

// A field too large for the caches (800 x 800 cells) takes the sweep that
// reads ahead, on grids in large pages; potentials written from outside
// between ticks must be learnt there as anywhere.
TEST(ReferenceTick, ALargeFieldLeavesEverythingAsThePlainTick) {
    constexpr auto Headless = TModelRig::TPicture::Headless;
    TModelRig fast(3200, 3200, 5, Headless), plain(3200, 3200, 5, Headless, Plain);
    for (TModelRig* rig : {&fast, &plain}) {
        rig->Parameters.Rnd = true;
        rig->Parameters.Death = "9";
        rig->Model.CreateCells();
    }
    ASSERT_EQ(fast.Model.Cells.size(), 640000u);
    for (int tick = 1; tick <= 24; ++tick) {
        if (tick % 8 == 0)
            for (TModelRig* rig : {&fast, &plain})
                for (std::size_t i = tick; i < rig->Model.Cells.size(); i += 997)
                    rig->Model.Cells.data()[i].Potential = i % 3 == 0 ? -0.0L : 0.5L + static_cast<long double>(i) / 1e7L;
        fast.Model.Timer1Timer();
        plain.Model.Timer1Timer();
        ASSERT_EQ(SnapshotDifference(TModelSnapshot(fast), TModelSnapshot(plain)), "") << "differs after tick " << tick;
    }
}

void Defaults(TFakeParameters&, int) {}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ReferenceTickTest,
    ::testing::Values(
        TScenario{"defaults", 404, 404, 120, Defaults},
        TScenario{"random seeds, short life", 404, 404, 120,
                  [](TFakeParameters& p, int) {
                      p.Rnd = true;
                      p.Death = "7";
                  }},
        TScenario{"no noise, low threshold", 200, 120, 80,
                  [](TFakeParameters& p, int) {
                      p.Noise = "0";
                      p.Probab = "5";
                  }},
        TScenario{"negative noise", 160, 160, 80,
                  [](TFakeParameters& p, int) {
                      p.Rnd = true;
                      p.Noise = "-9";
                      p.Probab = "3";
                  }},
        TScenario{"strong noise, aging toggled", 160, 200, 100,
                  [](TFakeParameters& p, int tick) {
                      p.Rnd = true;
                      p.Noise = "130";
                      p.Aging = (tick / 10) % 2 == 0;
                      p.Death = tick < 50 ? "12" : "4";
                  }},
        TScenario{"negative threshold", 120, 120, 30,
                  [](TFakeParameters& p, int tick) {
                      p.Probab = tick % 7 == 0 ? "-1" : "30";
                      p.Death = "9";
                  }},
        TScenario{"one cell", 4, 4, 20, Defaults},
        TScenario{"two by two", 8, 8, 30, [](TFakeParameters& p, int) { p.Probab = "1"; }},
        TScenario{"one column", 4, 40, 30, [](TFakeParameters& p, int) { p.Probab = "1"; }},
        TScenario{"two rows", 60, 8, 30, [](TFakeParameters& p, int) { p.Probab = "1"; }},
        // 102 x 8 cells (101.5 and 7.5 rounded to even) on a picture of 101 x 7
        // whole squares: the cells at the edges paint themselves, cut off.
        TScenario{"picture smaller than the field", 406, 30, 40, [](TFakeParameters& p, int) { p.Rnd = true; }}),
    [](const ::testing::TestParamInfo<TScenario>& info) {
        std::string name = info.param.Name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

}  // namespace
}  // namespace orvanta::testing
