// orvanta-batch's costs: a batch run's tick against the model's own tick
// without a picture (the same run), and whole sweeps on 1 and 2 threads.
#include "Run.h"
#include "Sweep.h"

#include "CellModel.h"
#include "ClockRandom.h"
#include "HeadlessPorts.h"

#include <benchmark/benchmark.h>

#include <cfenv>
#include <cstdlib>
#include <filesystem>

namespace orvanta {
namespace {

// A realistic run: random seeds, aging on, nobody dies, 300 ticks.
batch::TRunSettings RealisticRun() {
    batch::TRunSettings run{};
    run.Threshold = 20;
    run.Noise = 27;
    run.DeathAge = 2147483647;
    run.Aging = true;
    run.RandomCells = true;
    run.Size = 101;
    run.Steps = 300;
    run.Seed = 1;
    return run;
}

// The model alone, without a picture, through the same 300 ticks.
void BM_ModelRunHeadless(benchmark::State& state) {
    const batch::TRunSettings settings = RealisticRun();
    batch::TFixedParameters parameters(settings);
    TNoChart chart;
    TNoRunControl run;
    TClockRandom random;
    for (auto _ : state) {
        std::fesetround(FE_TONEAREST);
        TCellModel model(404, 404, TModelPorts{parameters, chart, random, run, nullptr});
        model.CreateCells();
        for (int tick = 0; tick < 300; ++tick) model.Timer1Timer();
        benchmark::DoNotOptimize(model.Developed());
    }
    state.SetItemsProcessed(state.iterations() * 300);  // ticks
    std::fesetround(FE_TONEAREST);
}

void BM_BatchRun(benchmark::State& state) {
    const batch::TRunSettings run = RealisticRun();
    for (auto _ : state) benchmark::DoNotOptimize(batch::RunOne(run));
    state.SetItemsProcessed(state.iterations() * 300);  // ticks
    std::fesetround(FE_TONEAREST);
}

// A sweep of 24 runs of 101 x 101 cells and 150 ticks to files, on the given
// threads.
void BM_BatchSweep(benchmark::State& state) {
    char name[] = "/tmp/orvanta-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(name);
    batch::TSweepOptions options;
    options.Design.threshold = {15, 20, 25};
    options.Design.random_cells = {true};
    options.Design.repetitions = 8;
    options.Design.steps = 150;
    options.Threads = static_cast<unsigned>(state.range(0));
    options.Quiet = true;
    int sweep = 0;
    for (auto _ : state) {
        options.Out = folder / std::to_string(sweep++);
        if (batch::RunSweep(options) != batch::SweepComplete) state.SkipWithError("the sweep failed");
    }
    state.SetItemsProcessed(state.iterations() * options.Design.RunCount());  // runs
    std::filesystem::remove_all(folder);
}

}  // namespace

void RegisterBatchBenchmarks() {
    benchmark::RegisterBenchmark("BM_ModelRunHeadless", BM_ModelRunHeadless)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_BatchRun", BM_BatchRun)->Unit(benchmark::kMillisecond);
    for (const std::int64_t threads : {1, 2})
        benchmark::RegisterBenchmark("BM_BatchSweep", BM_BatchSweep)->Arg(threads)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace orvanta
