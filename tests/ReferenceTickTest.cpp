// The model's tick takes shortcuts for speed. Here the same model with its
// tick written the plain way, pass by pass and cell by cell (TPlainTick), runs
// beside it; every cell, every influence, every pixel and every report must
// stay bit-identical.
#include "Differences.h"
#include "MapText.h"
#include "ModelStandIns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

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

// The same on fields that maps describe: of any shape, bounded or a torus,
// with outside and excluded cells and seeds of their own.
struct TMapScenario {
    const char* Name;
    std::function<TFieldMap()> Map;
    int Ticks;
    std::function<void(TFakeParameters&, int tick)> Adjust;  // before each tick
    bool Headless = false;                                   // both ticks without a picture

    friend void PrintTo(const TMapScenario& scenario, std::ostream* out) { *out << scenario.Name; }
};

class ReferenceTickOnMapTest : public ::testing::TestWithParam<TMapScenario> {};

TEST_P(ReferenceTickOnMapTest, FastTickMatchesThePlainOneBitForBit) {
    const TMapScenario& s = GetParam();
    const TFieldMap map = s.Map();
    const auto picture = s.Headless ? TModelRig::TPicture::Headless : Painted;
    TModelRig fast(map, 7, picture), plain(map, 7, picture, Plain);
    for (TModelRig* rig : {&fast, &plain}) {
        s.Adjust(rig->Parameters, 0);
        rig->Model.CreateCells();
    }
    ASSERT_EQ(SnapshotDifference(TModelSnapshot(fast), TModelSnapshot(plain)), "") << "differs after setup";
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

// Roles and seeds scattered at random (the same every time): of every
// hundred cells about `outside` outside, `excluded` excluded and `seeds`
// marked as seeds, whatever their role.
TFieldMap Scattered(std::int32_t columns, std::int32_t rows, TEdges edges, int outside, int excluded, int seeds,
                    std::uint32_t seed = 1) {
    TFieldMap map(columns, rows, edges);
    std::mt19937 generator(seed);
    for (std::size_t i = 0; i < map.CellCount(); ++i) {
        const auto role = static_cast<int>(generator() % 100);
        map.Roles[i] = role < outside ? TCellRole::Outside
                       : role < outside + excluded ? TCellRole::Excluded
                                                   : TCellRole::MayDevelop;
        map.Seeds[i] = generator() % 100 < static_cast<std::uint32_t>(seeds) ? 1 : 0;
    }
    return map;
}

// An island: outside beyond an ellipse, a river of excluded cells across it,
// a town of seeds on either bank.
TFieldMap Island(std::int32_t columns, std::int32_t rows, TEdges edges) {
    TFieldMap map(columns, rows, edges);
    const double a = columns / 2.0, b = rows / 2.0;
    for (std::int32_t r = 0; r < rows; ++r) {
        for (std::int32_t c = 0; c < columns; ++c) {
            const double x = (c + 0.5 - a) / a, y = (r + 0.5 - b) / b;
            if (x * x + y * y > 0.9) map.SetRole(c, r, TCellRole::Outside);
            else if (c == r || c == r + 1) map.SetRole(c, r, TCellRole::Excluded);
        }
    }
    for (const auto& [c, r] : {std::pair{columns / 2 - 3, rows / 2}, {columns / 2 + 2, rows / 2 - 1},
                               {columns / 2 + 3, rows / 2 - 1}, {columns / 2, rows / 2 - 2}})
        map.SetSeed(c, r);
    return map;
}

constexpr auto Bounded = TEdges::Bounded;
constexpr auto Torus = TEdges::Torus;

void RandomCells(TFakeParameters& p, int) { p.Rnd = true; }
void LowThreshold(TFakeParameters& p, int) {
    p.Rnd = true;
    p.Probab = "1";
}

INSTANTIATE_TEST_SUITE_P(
    Maps, ReferenceTickOnMapTest,
    ::testing::Values(
        TMapScenario{"island, bounded", [] { return Island(48, 30, Bounded); }, 120, RandomCells},
        TMapScenario{"island on a torus", [] { return Island(30, 48, Torus); }, 100,
                     [](TFakeParameters& p, int) {
                         p.Rnd = true;
                         p.Death = "11";
                     }},
        TMapScenario{"scattered roles, bounded, short life", [] { return Scattered(40, 40, Bounded, 20, 10, 3); }, 100,
                     [](TFakeParameters& p, int) {
                         p.Rnd = true;
                         p.Death = "7";
                     }},
        TMapScenario{"scattered roles on a torus, strong noise, aging toggled",
                     [] { return Scattered(37, 23, Torus, 15, 15, 2, 5); }, 100,
                     [](TFakeParameters& p, int tick) {
                         p.Rnd = true;
                         p.Noise = "130";
                         p.Aging = (tick / 10) % 2 == 0;
                         p.Death = tick < 50 ? "12" : "4";
                     }},
        TMapScenario{"bounded, every cell may develop", [] { return Scattered(50, 13, Bounded, 0, 0, 1); }, 80,
                     RandomCells},
        TMapScenario{"no noise, low threshold", [] { return Scattered(30, 20, Bounded, 10, 10, 1, 9); }, 60,
                     [](TFakeParameters& p, int) {
                         p.Noise = "0";
                         p.Probab = "5";
                     }},
        TMapScenario{"negative noise", [] { return Scattered(24, 24, Torus, 10, 20, 2, 3); }, 60,
                     [](TFakeParameters& p, int) {
                         p.Rnd = true;
                         p.Noise = "-9";
                         p.Probab = "3";
                     }},
        TMapScenario{"negative threshold now and then", [] { return Scattered(20, 30, Bounded, 20, 20, 2, 4); }, 30,
                     [](TFakeParameters& p, int tick) {
                         p.Probab = tick % 7 == 0 ? "-1" : "30";
                         p.Death = "9";
                     }},
        TMapScenario{"seeds on excluded and outside cells", [] { return Scattered(20, 20, Bounded, 30, 30, 40, 8); },
                     40, LowThreshold},
        TMapScenario{"one cell, bounded", [] { return MapOfText({"*"}); }, 20, LowThreshold},
        TMapScenario{"one cell on a torus", [] { return MapOfText({"*"}, Torus); }, 20, LowThreshold},
        TMapScenario{"one row, bounded", [] { return Scattered(40, 1, Bounded, 10, 10, 5); }, 30, LowThreshold},
        TMapScenario{"one row on a torus", [] { return Scattered(40, 1, Torus, 10, 10, 5); }, 30, LowThreshold},
        TMapScenario{"one column, bounded", [] { return Scattered(1, 40, Bounded, 10, 10, 5); }, 30, LowThreshold},
        TMapScenario{"one column on a torus", [] { return Scattered(1, 40, Torus, 10, 10, 5); }, 30, LowThreshold},
        TMapScenario{"two by two, bounded", [] { return MapOfText({"*.", ".."}); }, 30, LowThreshold},
        TMapScenario{"two by two on a torus", [] { return MapOfText({".x", "*."}, Torus); }, 30, LowThreshold},
        TMapScenario{"two rows on a torus", [] { return Scattered(30, 2, Torus, 10, 10, 5); }, 30, LowThreshold},
        TMapScenario{"tall, bounded", [] { return Scattered(7, 60, Bounded, 25, 5, 3, 6); }, 60, RandomCells},
        TMapScenario{"wide on a torus", [] { return Scattered(90, 5, Torus, 10, 10, 2, 7); }, 60, RandomCells},
        TMapScenario{"few cells may develop", [] { return Scattered(15, 15, Bounded, 60, 37, 1, 2); }, 40, LowThreshold},
        TMapScenario{"no cell may develop", [] { return Scattered(12, 9, Torus, 50, 50, 20); }, 20, LowThreshold},
        // Just large enough for the sweep that reads ahead (34,000 cells).
        TMapScenario{"large, bounded, headless", [] { return Scattered(200, 170, Bounded, 12, 8, 1, 10); }, 24,
                     [](TFakeParameters& p, int) {
                         p.Rnd = true;
                         p.Death = "9";
                     },
                     true}),
    [](const ::testing::TestParamInfo<TMapScenario>& info) {
        std::string name = info.param.Name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// The model never develops an outside cell or gives it potential, but a
// caller can write anything into a cell. Both ticks then do alike: they
// neither count such a cell nor let its neighbours see it, and leave its
// potential as it is; and cells that may develop, given odd states, are
// counted as on the torus.
TEST(ReferenceTick, WhatIsWrittenIntoCellsOfAMapIsReadAlikeByBothTicks) {
    const TFieldMap map = Scattered(30, 25, Bounded, 25, 15, 2, 11);
    TModelRig fast(map, 3), plain(map, 3, Painted, Plain);
    for (TModelRig* rig : {&fast, &plain}) {
        rig->Parameters.Rnd = true;
        rig->Parameters.Death = "10";
        rig->Model.CreateCells();
    }
    // Developed states first (the tick then reads the states from its facts),
    // from tick 24 on odd ones too (it reads them as words).
    for (int tick = 1; tick <= 50; ++tick) {
        if (tick % 6 == 0) {
            for (TModelRig* rig : {&fast, &plain}) {
                for (std::size_t i = static_cast<std::size_t>(tick); i < map.CellCount(); i += 13) {
                    TCell& cell = rig->Model.Cells.data()[i];
                    if (i % 3 == 0) cell.SetState(tick >= 24 && i % 2 == 0 ? 7 : 1);
                    else if (i % 3 == 1) cell.Potential = i % 2 == 0 ? -0.0L : 0.75L;
                    else cell.Potential = 1.5L;
                }
            }
        }
        fast.Model.Timer1Timer();
        plain.Model.Timer1Timer();
        ASSERT_EQ(SnapshotDifference(TModelSnapshot(fast), TModelSnapshot(plain)), "") << "differs after tick " << tick;
        ASSERT_EQ(fast.Model.Developed(), plain.Model.Developed()) << "tick " << tick;
    }
}

}  // namespace
}  // namespace orvanta::testing
