/*
 * Runs the cell model for a given number of steps without a window, handing out each step's
 * developed count and, where asked, the model itself. The public functions share one loop and
 * differ in the field they run on and in whether counts are streamed or collected.
 */
#include "Run.h"

#include <cfenv>

namespace orvanta::batch {

TRunModel::TRunModel(const TRunSettings& run, const TFieldMap* map) : Parameters_(run), Random_(run.Seed, run.Number) {
    // An earlier run's ticks may have left this thread rounding toward zero; without the reset,
    // this setup could depend on what ran before.
    std::fesetround(FE_TONEAREST);
    const TModelPorts ports{Parameters_, Chart_, Random_, Timer_, nullptr};
    Model_ = map ? std::make_unique<TCellModel>(*map, ports)
                 : std::make_unique<TCellModel>(run.Size * PixelsPerCell, run.Size * PixelsPerCell, ports);
    Model_->CreateCells();
}

std::int32_t TRunModel::Tick() {
    Model_->Timer1Timer();
    return Model_->Developed();
}

namespace {

void StreamRunOn(const TFieldMap* map, const TRunSettings& run, const TFrameSink* frames, const TStepSink& step) {
    TRunModel model(run, map);
    for (std::int64_t done = 1; done <= run.Steps; ++done) {
        step(model.Tick());
        // The count is handed on before the frame. With Every 50 and 120 steps, Frame comes after
        // 50 and 100, and End after 120.
        if (frames && frames->Every > 0 && done % frames->Every == 0) frames->Frame(done, model.Model());
    }
    if (frames && frames->End) frames->End(run.Steps, model.Model());
}

}  // namespace

void StreamRun(const TRunSettings& run, const TFrameSink* frames, const TStepSink& step) {
    StreamRunOn(nullptr, run, frames, step);
}

void StreamRunOnMap(const TFieldMap& map, const TRunSettings& run, const TFrameSink* frames, const TStepSink& step) {
    StreamRunOn(&map, run, frames, step);
}

std::vector<std::int32_t> RunOne(const TRunSettings& run, const TFrameSink* frames, const TFieldMap* map) {
    std::vector<std::int32_t> developed;
    developed.reserve(static_cast<std::size_t>(run.Steps));
    StreamRunOn(map, run, frames, [&developed](std::int32_t count) { developed.push_back(count); });
    return developed;
}

}  // namespace orvanta::batch
