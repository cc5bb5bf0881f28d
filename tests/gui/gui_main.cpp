// The window's tests drive the real widgets on Qt's offscreen platform, each
// from the rounding direction the program starts with.
#include "Fonts.h"
#include "RoundingGuard.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Offscreen unless told otherwise (a few tests run under Xvfb as well).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    orvanta::InstallTahoma();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new orvanta::testing::TGuardRoundingOfEachTest);
    return RUN_ALL_TESTS();
}
