// One whole tick of a full field against the floor of filling its picture once.
#include "BitmapCanvas.h"
#include "CellModel.h"
#include "ClockRandom.h"
#include "HeadlessPorts.h"
#include "Numbers.h"

#include <benchmark/benchmark.h>

#include <cfenv>
#include <cmath>
#include <memory>

namespace orvanta {
namespace {

struct TBenchParameters final : IRunParameters {
    std::string ProbabText() const override { return "20"; }
    std::string NoiseText() const override { return "27"; }
    std::string DeathText() const override { return "2147483647"; }  // nobody dies, the run never ends
    bool RndChecked() const override { return Rnd; }
    bool Rnd = false;
    bool AgingChecked() const override { return true; }
};

// A real place's field of cells x cells, bounded: an island, the disc the
// square holds (beyond it, a fifth of the cells, lies outside the study
// area), with a river of excluded cells, three wide, across it.
TFieldMap Island(std::int32_t cells) {
    TFieldMap map(cells, cells, TEdges::Bounded);
    const double radius = cells / 2.0;
    for (std::int32_t row = 0; row < cells; ++row) {
        for (std::int32_t column = 0; column < cells; ++column) {
            if (std::hypot(column + 0.5 - radius, row + 0.5 - radius) > radius)
                map.SetRole(column, row, TCellRole::Outside);
            else if (std::abs(column - row) <= 1)
                map.SetRole(column, row, TCellRole::Excluded);
        }
    }
    return map;
}

// A full field: every cell developed and aging, nobody dies. With a picture
// (BM_Tick) and without one (BM_TickHeadless, as batch runs tick); the plain
// tick without one is the baseline (BM_TickHeadlessPlain). On the island
// (BM_TickHeadlessMap) every cell that may develop is developed; the time is
// per cell of the whole square, as on the torus.
void TickFullField(benchmark::State& state, bool withPicture, TTickMethod method = TTickMethod::Fast,
                   bool onIsland = false) {
    const auto cells = static_cast<std::int32_t>(state.range(0));
    TBenchParameters parameters;
    std::unique_ptr<TBitmapCanvas> canvas;
    if (withPicture) canvas = std::make_unique<TBitmapCanvas>(4 * cells, 4 * cells);
    TNoChart chart;
    TClockRandom random;
    TNoRunControl run;
    const TModelPorts ports{parameters, chart, random, run, canvas.get()};
    const auto model = onIsland ? std::make_unique<TCellModel>(Island(cells), ports, method)
                                : std::make_unique<TCellModel>(4 * cells, 4 * cells, ports, method);
    model->CreateCells();
    const TFieldMap* const map = model->FieldMap();
    for (std::size_t i = 0; i < model->Cells.size(); ++i)
        if (!map || map->Roles[i] == TCellRole::MayDevelop) model->Cells.data()[i].SetState(1);

    for (auto _ : state) model->Timer1Timer();
    state.SetItemsProcessed(state.iterations() * model->Cells.size());
    std::fesetround(FE_TONEAREST);
}

void BM_Tick(benchmark::State& state) { TickFullField(state, true); }
void BM_TickHeadless(benchmark::State& state) { TickFullField(state, false); }
void BM_TickHeadlessMap(benchmark::State& state) { TickFullField(state, false, TTickMethod::Fast, true); }
void BM_TickHeadlessPlain(benchmark::State& state) { TickFullField(state, false, TTickMethod::Plain); }

// A run as the window shows it: random seeds, nobody dies, from setup to step
// 300. Undeveloped cells left below the threshold feed their developed
// neighbours on every tick, so most cells gather and draw.
void BM_Run300(benchmark::State& state) {
    TBenchParameters parameters;
    parameters.Rnd = true;
    TBitmapCanvas canvas(404, 404);
    TNoChart chart;
    TClockRandom random;
    TNoRunControl run;
    TCellModel model(404, 404, TModelPorts{parameters, chart, random, run, &canvas});
    model.CreateCells();
    for (auto _ : state) {
        model.StepCount = 0;
        model.NewSetup();
        for (int tick = 0; tick < 300; ++tick) model.Timer1Timer();
    }
    state.SetItemsProcessed(state.iterations() * 300);  // ticks
    std::fesetround(FE_TONEAREST);
}

void BM_Fill(benchmark::State& state) {
    const auto cells = static_cast<std::int32_t>(state.range(0));
    TBitmapCanvas canvas(4 * cells, 4 * cells);
    std::uint8_t level = 0;
    for (auto _ : state) {
        canvas.Fill(GrayColor(level++));
        benchmark::DoNotOptimize(canvas.Bits());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * cells * cells);
}

// The floor of a headless tick's sweep: each cell's age brought up to date
// and nothing else, so every cell is read and written once. On a field too
// large for the caches this is what streaming the cells through memory costs.
void BM_AgeEveryCell(benchmark::State& state) {
    const auto cells = static_cast<std::int32_t>(state.range(0));
    auto grid = TGrid<TCell>::Generate(cells, cells, [](std::int32_t column, std::int32_t row) {
        return TCell(4 * column + 2, 4 * row + 2, 2);
    });
    std::int32_t step = 0;
    for (auto _ : state) {
        step = WrapAdd(step, 1);
        for (std::size_t i = 0; i < grid.size(); ++i) grid.data()[i].Age = WrapSub(step, grid.data()[i].Birth);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * grid.size());
}

}  // namespace

// Each floor right before the ticks it is the floor of, so they are measured side by side.
void RegisterModelBenchmarks() {
    for (const std::int64_t cells : {101, 202, 404, 1010}) {
        benchmark::RegisterBenchmark("BM_Fill", BM_Fill)->Arg(cells)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_Tick", BM_Tick)->Arg(cells)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_TickHeadless", BM_TickHeadless)->Arg(cells)->Unit(benchmark::kMicrosecond);
        if (cells == 101 || cells == 1010) {
            benchmark::RegisterBenchmark("BM_TickHeadlessMap", BM_TickHeadlessMap)->Arg(cells)->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_AgeEveryCell", BM_AgeEveryCell)->Arg(cells)->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::RegisterBenchmark("BM_TickHeadlessPlain", BM_TickHeadlessPlain)->Arg(101)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Run300", BM_Run300)->Unit(benchmark::kMillisecond);
}

}  // namespace orvanta
