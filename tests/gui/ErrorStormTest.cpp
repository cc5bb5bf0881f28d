// A field that makes every tick fail, with the real timer running: one box per
// change of the user's, never stacked; the window keeps answering and memory
// stays flat.
#include "ProcessMemory.h"
#include "WindowRig.h"

#include <QIcon>
#include <QTest>
#include <gtest/gtest.h>

namespace orvanta::testing {
namespace {

// "die with age :" 0 with the real timer running, and a user who changes the
// field (to texts that are still 0) fifty times, each once the last change's
// box has closed: each change lets one tick fail, never more, the boxes never
// stack, and the window's loop answers the user's events between them.
TEST(ErrorStorm, OneBoxAChangeTheWindowAnswersAndMemoryStaysFlat) {
    TWindowRig rig;
    rig.Form->show();
    rig.BoxMilliseconds = 40;
    rig.Form->E_death->setText(QStringLiteral("0"));
    ASSERT_TRUE(TWindowRig::RunEventLoopUntil([&] { return !rig.Reports.empty(); })) << "the first tick fails";
    TWindowRig::RunEventLoop(200);  // the timer keeps falling due meanwhile
    EXPECT_EQ(rig.Reports.size(), 1u) << "the ticks wait for the user after the box";
    const long residentAfterTheFirstBox = ProcessStatusKiB("VmRSS");

    constexpr int Changes = 50;
    int changes = 0;
    const auto change = [&] {  // an event of the user's, through the window's loop
        QTimer::singleShot(0, [&] {
            rig.Form->E_death->setText(rig.Form->E_death->text() == QLatin1String("0") ? QStringLiteral("00")
                                                                                       : QStringLiteral("0"));
            ++changes;
        });
    };
    for (int made = 1; made <= Changes; ++made) {
        change();
        ASSERT_TRUE(TWindowRig::RunEventLoopUntil(
            [&] { return changes == made && rig.Reports.size() == 1u + made && rig.OpenBoxes == 0; }))
            << "change " << made << " is answered and lets one tick fail: " << rig.Reports.size() << " boxes";
    }
    TWindowRig::RunEventLoop(200);

    EXPECT_EQ(rig.MostOpenBoxes, 1);
    EXPECT_EQ(rig.Reports.size(), 1u + Changes) << "one box a change, none by itself";
    for (const std::string& report : rig.Reports) ASSERT_EQ(report, "Floating point division by zero.");
    EXPECT_LT(ProcessStatusKiB("VmRSS") - residentAfterTheFirstBox, 4096) << "KiB grown during the storm";
    EXPECT_EQ(rig.Form->Model().StepCount, 0);

    rig.BoxMilliseconds = 0;
    rig.Form->E_death->setText(QStringLiteral("50"));
    EXPECT_TRUE(TWindowRig::RunEventLoopUntil([&] { return rig.Form->Model().StepCount > 0; })) << "the run goes on";
}

// Closing error boxes one after the other, with the keyboard as a user does,
// does not grow the program: a new box each time would draw its icons afresh
// and Qt's pixmap cache would keep them all (about 1.6 KiB a box, up to 10 MiB).
// CTest runs this under Xvfb too, where the icons are drawn as on a desktop.
TEST(ErrorBoxes, ClosingManyKeepsMemoryFlat) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory on purpose";
#endif
    TWindowRig rig;
    TErrorReport::SetShower(nullptr);  // the real box
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/orvanta.png")));  // as the program has it
    rig.Form->show();
    // Each box is shown and painted (its icons drawn) before Return closes it.
    const auto closeWithReturn = [] {
        QTimer::singleShot(0, [] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box || !QTest::qWaitForWindowExposed(box)) return;
            box->repaint();
            QTest::keyClick(box, Qt::Key_Return);
        });
    };
    for (int box = 0; box < 50; ++box) {
        closeWithReturn();
        TErrorReport::Show(rig.Form.get(), QStringLiteral("warm-up"));
    }
    const long before = ProcessStatusKiB("VmRSS");
    for (int box = 0; box < 600; ++box) {
        closeWithReturn();
        TErrorReport::Show(rig.Form.get(), QStringLiteral("Floating point division by zero"));
    }
    EXPECT_LT(ProcessStatusKiB("VmRSS") - before, 300) << "KiB grown over 600 boxes";
}

}  // namespace
}  // namespace orvanta::testing
