// A batch run is the window's run: without noise and random cells nothing is
// left to chance, and the developed counts of every step must agree with what
// the window's own chart was given.
#include "RoundingGuard.h"
#include "Run.h"
#include "WindowRig.h"

#include <gtest/gtest.h>

namespace orvanta::testing {
namespace {

TEST(BatchRun, WithoutNoiseABatchRunIsTheWindowsRunStepForStep) {
    struct {
        const char* Threshold;
        const char* Death;
        bool Aging;
    } const cases[] = {{"11", "80", true}, {"1", "120", false}, {"0", "40", true}};
    for (const auto& c : cases) {
        const TRoundingGuard rounding;
        TWindowRig rig;  // started up as the program starts: its first setup rounds to nearest
        rig.Form->E_probab->setText(QString::fromLatin1(c.Threshold));
        rig.Form->E_Noise->setText(QStringLiteral("0"));
        rig.Form->E_death->setText(QString::fromLatin1(c.Death));
        rig.Form->Cb_aging->setChecked(c.Aging);
        const int steps = rig.RunWhileEnabled(1000);  // to the run's end

        batch::TRunSettings run{};
        run.Threshold = std::stoi(c.Threshold);
        run.Noise = 0;
        run.DeathAge = std::stoi(c.Death);
        run.Aging = c.Aging;
        run.RandomCells = false;
        run.Size = 101;
        run.Steps = run.DeathAge;
        run.Seed = 1;
        const std::vector<std::int32_t> batch = batch::RunOne(run);

        ASSERT_EQ(steps, run.DeathAge);
        const auto& items = rig.Form->RChart1->Items();
        ASSERT_EQ(items.size(), static_cast<std::size_t>(steps) + 1);  // the move-to, then a segment a step
        for (int step = 1; step <= steps; ++step)
            ASSERT_EQ(items[static_cast<std::size_t>(step)].Y2, batch[static_cast<std::size_t>(step - 1)])
                << "threshold " << c.Threshold << ", step " << step;
        EXPECT_GT(batch.back(), 1) << "the run grew";
    }
}

}  // namespace
}  // namespace orvanta::testing
