// Stand-ins for the window's side of the model: parameter fields, a repeatable
// random generator, a chart and a run control that record what they are told.
#pragma once

#include "BitmapCanvas.h"
#include "CellModel.h"
#include "Ports.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace orvanta::testing {

struct TFakeParameters final : IRunParameters {
    std::string Probab = "20";
    std::string Noise = "27";
    std::string Death = "50";
    bool Rnd = false;
    bool Aging = true;

    std::string ProbabText() const override { return Probab; }
    std::string NoiseText() const override { return Noise; }
    std::string DeathText() const override { return Death; }
    bool RndChecked() const override { return Rnd; }
    bool AgingChecked() const override { return Aging; }
};

// Draws come from a fixed queue while it lasts, then from a small linear
// congruential generator whose sequence restarts from a known seed at every
// Randomize, so two models given equal generators draw alike.
struct TRepeatableRandom final : IRandomSource {
    explicit TRepeatableRandom(std::uint32_t seed = 1) : Seed(seed), State(seed) {}

    void Randomize() override {
        ++Reseeds;
        State = Seed + 2654435761u * Reseeds;
    }
    std::int32_t Random(std::int32_t range) override {
        Ranges.push_back(range);
        if (!Queued.empty()) {
            const std::int32_t draw = Queued.front();
            Queued.pop_front();
            return draw;
        }
        if (range == 0) return 0;
        State = State * 1664525u + 1013904223u;
        const std::uint32_t magnitude = range > 0 ? std::uint32_t(range) : 0u - std::uint32_t(range);
        const auto draw = static_cast<std::int32_t>((State >> 8) % magnitude);
        return range > 0 ? draw : -draw;
    }

    std::uint32_t Seed;
    std::uint32_t State;
    std::uint32_t Reseeds = 0;
    std::deque<std::int32_t> Queued;
    std::vector<std::int32_t> Ranges;
};

struct TRecordingChart final : IDevelopmentChart {
    void RemoveAllItems() override { Calls.push_back("RemoveAllItems"); }
    void AddMoveTo(double x, double y) override {
        Calls.push_back("AddMoveTo " + Num(x) + " " + Num(y));
    }
    void SetXRangeHigh(double high) override { Calls.push_back("SetXRangeHigh " + Num(high)); }
    void SelectLayer(std::int32_t layer) override { Calls.push_back("SelectLayer " + std::to_string(layer)); }
    void SetDataColor(TColor color) override { Calls.push_back("SetDataColor " + std::to_string(color)); }
    void AddLine(double x1, double y1, double x2, double y2) override {
        Calls.push_back("AddLine " + Num(x1) + " " + Num(y1) + " " + Num(x2) + " " + Num(y2));
    }
    static std::string Num(double value) { return std::to_string(static_cast<long long>(value)); }

    std::vector<std::string> Calls;
};

struct TRecordingRun final : IRunControl {
    void ShowStepCount(std::int32_t stepCount) override { Shown.push_back(stepCount); }
    void DisableTimer() override { ++Disables; }

    std::vector<std::int32_t> Shown;
    int Disables = 0;
};

// A model on a panel of the given pixel size with every stand-in it talks to,
// painting on a picture of the panel's size (or, headless, on none), its tick
// run the fast way or the plain way.
struct TModelRig {
    enum class TPicture { Painted, Headless };
    explicit TModelRig(std::int32_t panelWidth = 404, std::int32_t panelHeight = 404, std::uint32_t seed = 1,
                       TPicture picture = TPicture::Painted, TTickMethod tickMethod = TTickMethod::Fast)
        : Canvas(panelWidth, panelHeight),
          Random(seed),
          Model(panelWidth, panelHeight,
                TModelPorts{Parameters, Chart, Random, Run, picture == TPicture::Painted ? &Canvas : nullptr},
                tickMethod) {}
    // On the field a map describes, with a picture of its cells' squares.
    explicit TModelRig(const TFieldMap& map, std::uint32_t seed = 1, TPicture picture = TPicture::Painted,
                       TTickMethod tickMethod = TTickMethod::Fast)
        : Canvas(PixelsPerCell * map.ColCount, PixelsPerCell * map.RowCount),
          Random(seed),
          Model(map, TModelPorts{Parameters, Chart, Random, Run, picture == TPicture::Painted ? &Canvas : nullptr},
                tickMethod) {}

    TFakeParameters Parameters;
    TBitmapCanvas Canvas;
    TRecordingChart Chart;
    TRepeatableRandom Random;
    TRecordingRun Run;
    TCellModel Model;
};

// The ten significant bytes of an x87 extended real, for bit-exact comparison.
inline std::array<unsigned char, 10> RealBytes(long double value) {
    std::array<unsigned char, 10> bits{};
    std::memcpy(bits.data(), &value, bits.size());
    return bits;
}

// Everything a setup or tick may change, copied for comparison.
struct TModelSnapshot {
    struct TCellFields {
        std::array<unsigned char, 10> Potential;
        std::int32_t Birth, Age, Gray, State;
        bool operator==(const TCellFields&) const = default;
    };

    explicit TModelSnapshot(const TModelRig& rig)
        : Columns(rig.Model.ColCount),
          PictureWidth(rig.Canvas.Width()),
          StepCount(rig.Model.StepCount),
          LastDeveloped(rig.Model.LastDeveloped),
          Pixels(rig.Canvas.Bits(), rig.Canvas.Bits() + std::size_t(rig.Canvas.Width()) * rig.Canvas.Height()),
          ChartCalls(rig.Chart.Calls),
          Shown(rig.Run.Shown),
          Disables(rig.Run.Disables) {
        for (std::size_t i = 0; i < rig.Model.Cells.size(); ++i) {
            const TCell& cell = rig.Model.Cells.data()[i];
            Cells.push_back({RealBytes(cell.Potential), cell.Birth, cell.Age, cell.Gray, cell.State()});
            Influence.push_back(RealBytes(rig.Model.Influence.data()[i]));
        }
    }
    bool operator==(const TModelSnapshot&) const = default;

    std::int32_t Columns, PictureWidth;
    std::vector<TCellFields> Cells;  // row by row, as the grids hold them
    std::vector<std::array<unsigned char, 10>> Influence;
    std::int32_t StepCount, LastDeveloped;
    std::vector<std::uint32_t> Pixels;
    std::vector<std::string> ChartCalls;
    std::vector<std::int32_t> Shown;
    int Disables;
};

}  // namespace orvanta::testing
