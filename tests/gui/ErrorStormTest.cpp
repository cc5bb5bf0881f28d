// A field that makes every tick fail, with the real timer running: the error
// boxes never stack, the window keeps answering and memory stays flat.
#include "ProcessMemory.h"
#include "WindowRig.h"

#include <gtest/gtest.h>

namespace orvanta::testing {
namespace {

// "die with age :" 0 with the real timer running: for ten seconds every tick
// that falls due fails, while each box stays open for a moment.
TEST(ErrorStorm, OneBoxAtATimeTheWindowAnswersAndMemoryStaysFlat) {
    TWindowRig rig;
    rig.Form->show();
    rig.BoxMilliseconds = 40;
    rig.Form->E_death->setText(QStringLiteral("0"));
    TWindowRig::RunEventLoop(1000);
    const long residentAfterOneSecond = ProcessStatusKiB("VmRSS");
    const std::size_t reportsAfterOneSecond = rig.Reports.size();

    int answered = 0;
    QTimer probe;  // the window keeps answering: other events get through
    QObject::connect(&probe, &QTimer::timeout, [&] { ++answered; });
    probe.start(100);
    TWindowRig::RunEventLoop(9000);
    probe.stop();

    EXPECT_EQ(rig.MostOpenBoxes, 1);
    EXPECT_GT(rig.Reports.size(), reportsAfterOneSecond + 50);
    EXPECT_GE(answered, 45);
    for (const std::string& report : rig.Reports) ASSERT_EQ(report, "Floating point division by zero.");
    EXPECT_LT(ProcessStatusKiB("VmRSS") - residentAfterOneSecond, 4096) << "KiB grown during the storm";
    EXPECT_EQ(rig.Form->Model().StepCount, 0);

    rig.BoxMilliseconds = 0;
    rig.Form->E_death->setText(QStringLiteral("50"));
    TWindowRig::RunEventLoop(300);
    EXPECT_GT(rig.Form->Model().StepCount, 0) << "the run goes on";
}

}  // namespace
}  // namespace orvanta::testing
