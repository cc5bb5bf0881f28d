// The window's tests drive the real widgets on Qt's offscreen platform.
#include "Fonts.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cfenv>

namespace {
class TRestoreRounding : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { std::fesetround(FE_TONEAREST); }
};
}  // namespace

int main(int argc, char** argv) {
    // Offscreen unless told otherwise (a few tests run under Xvfb as well).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    orvanta::InstallTahoma();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TRestoreRounding);
    return RUN_ALL_TESTS();
}
