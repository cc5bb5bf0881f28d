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

// "die with age :" 0 with the real timer running, and a user who keeps
// changing the field (to texts that are still 0) every 100 ms for five seconds:
// each change lets one tick fail, never more, and the boxes never stack.
TEST(ErrorStorm, OneBoxAChangeTheWindowAnswersAndMemoryStaysFlat) {
    TWindowRig rig;
    rig.Form->show();
    rig.BoxMilliseconds = 40;
    rig.Form->E_death->setText(QStringLiteral("0"));
    TWindowRig::RunEventLoop(1000);
    EXPECT_EQ(rig.Reports.size(), 1u) << "the ticks wait for the user after the box";
    const long residentAfterOneSecond = ProcessStatusKiB("VmRSS");

    int answered = 0;
    QTimer probe;  // the window keeps answering: other events get through
    QObject::connect(&probe, &QTimer::timeout, [&] { ++answered; });
    probe.start(100);
    int changes = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        rig.Form->E_death->setText(rig.Form->E_death->text() == QLatin1String("0") ? QStringLiteral("00")
                                                                                   : QStringLiteral("0"));
        ++changes;
    });
    user.start(100);
    TWindowRig::RunEventLoop(5000);
    user.stop();
    probe.stop();
    TWindowRig::RunEventLoop(200);

    EXPECT_EQ(rig.MostOpenBoxes, 1);
    EXPECT_LE(rig.Reports.size(), 1u + changes) << "at most one box a change";
    EXPECT_GE(rig.Reports.size(), 1u + changes / 2) << "a change lets the next tick report";
    EXPECT_GE(answered, 20);
    for (const std::string& report : rig.Reports) ASSERT_EQ(report, "Floating point division by zero.");
    EXPECT_LT(ProcessStatusKiB("VmRSS") - residentAfterOneSecond, 4096) << "KiB grown during the storm";
    EXPECT_EQ(rig.Form->Model().StepCount, 0);

    rig.BoxMilliseconds = 0;
    rig.Form->E_death->setText(QStringLiteral("50"));
    TWindowRig::RunEventLoop(300);
    EXPECT_GT(rig.Form->Model().StepCount, 0) << "the run goes on";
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
