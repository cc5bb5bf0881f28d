// One run of a sweep: the window's run, headless and reproducible.
#pragma once

#include "CellModel.h"
#include "Design.h"
#include "HeadlessPorts.h"
#include "SeededRandom.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvanta::batch {

// The run parameters of one run, as the window's fields would hold them.
class TFixedParameters final : public IRunParameters {
public:
    explicit TFixedParameters(const TRunSettings& run)
        : Probab_(std::to_string(run.Threshold)),
          Noise_(std::to_string(run.Noise)),
          Death_(std::to_string(run.DeathAge)),
          Rnd_(run.RandomCells),
          Aging_(run.Aging) {}
    std::string ProbabText() const override { return Probab_; }
    std::string NoiseText() const override { return Noise_; }
    std::string DeathText() const override { return Death_; }
    bool RndChecked() const override { return Rnd_; }
    bool AgingChecked() const override { return Aging_; }

private:
    std::string Probab_, Noise_, Death_;
    bool Rnd_, Aging_;
};

// A model set up for a run, ticked by the caller: what a run and a notebook's
// step-by-step model share. Sizing and the first setup happen in
// round-to-nearest, as in the window; the first tick switches the calling
// thread to rounding toward zero. On the window's torus of run.Size cells a
// side, or on the field of a map (a copy of it; run.Size plays no part).
class TRunModel {
public:
    explicit TRunModel(const TRunSettings& run, const TFieldMap* map = nullptr);
    TRunModel(const TRunModel&) = delete;
    TRunModel& operator=(const TRunModel&) = delete;

    // One tick; returns its developed count.
    std::int32_t Tick();
    const TCellModel& Model() const { return *Model_; }

private:
    TFixedParameters Parameters_;
    TSeededRandom Random_;
    TNoChart Chart_;
    TNoRunControl Timer_;
    std::unique_ptr<TCellModel> Model_;
};

// Called after the ticks it asks for (every `every` steps), with the model;
// and, if it has one, End after the run's last tick (also when Frame was
// called for that step).
struct TFrameSink {
    std::int64_t Every = 0;
    std::function<void(std::int64_t step, const TCellModel& model)> Frame;
    std::function<void(std::int64_t step, const TCellModel& model)> End;
};

// Takes each step's developed count as the steps come.
using TStepSink = std::function<void(std::int32_t developed)>;

// A whole run, steps 1 to run.Steps, each step's count handed on at once.
void StreamRun(const TRunSettings& run, const TFrameSink* frames, const TStepSink& step);
// The same on the field of a map.
void StreamRunOnMap(const TFieldMap& map, const TRunSettings& run, const TFrameSink* frames, const TStepSink& step);

// A whole run: the developed count of every step, 1 to run.Steps; on the
// field of a map, if one is given.
std::vector<std::int32_t> RunOne(const TRunSettings& run, const TFrameSink* frames = nullptr,
                                 const TFieldMap* map = nullptr);

}  // namespace orvanta::batch
