#include "Run.h"

#include <cfenv>

namespace orvanta::batch {

TRunModel::TRunModel(const TRunSettings& run) : Parameters_(run), Random_(run.Seed, run.Number) {
    std::fesetround(FE_TONEAREST);
    Model_ = std::make_unique<TCellModel>(run.Size * PixelsPerCell, run.Size * PixelsPerCell,
                                          TModelPorts{Parameters_, Chart_, Random_, Timer_, nullptr});
    Model_->CreateCells();
}

std::int32_t TRunModel::Tick() {
    Model_->Timer1Timer();
    return Model_->Developed();
}

std::vector<std::int32_t> RunOne(const TRunSettings& run, const TFrameSink* frames) {
    TRunModel model(run);
    std::vector<std::int32_t> developed(static_cast<std::size_t>(run.Steps));
    for (std::int64_t step = 1; step <= run.Steps; ++step) {
        developed[static_cast<std::size_t>(step - 1)] = model.Tick();
        if (frames && frames->Every > 0 && step % frames->Every == 0) frames->Frame(step, model.Model());
    }
    return developed;
}

}  // namespace orvanta::batch
