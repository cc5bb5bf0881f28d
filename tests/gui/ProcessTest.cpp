#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

struct TShutdown {
    const char* Situation;
    const char* MustPrint;

    friend void PrintTo(const TShutdown& shutdown, std::ostream* out) { *out << shutdown.Situation; }
};

class ShutdownTest : public ::testing::TestWithParam<TShutdown> {};

TEST_P(ShutdownTest, ClosingTheWindowEndsTheProgramWithCodeZeroAndOneFormDestroy) {
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(ORVANTA_SHUTDOWN_PROBE), {QString::fromLatin1(GetParam().Situation)});
    ASSERT_TRUE(probe.waitForFinished(60000)) << "the program did not end";
    const std::string output = probe.readAllStandardOutput().toStdString();
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << output;
    EXPECT_NE(output.find("FormDestroy 1\n"), std::string::npos) << output;
    EXPECT_NE(output.find(GetParam().MustPrint), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Situations, ShutdownTest,
                         ::testing::Values(TShutdown{"running", "FormDestroy"},
                                           TShutdown{"error-box", "box: Floating point division by zero."}),
                         [](const auto& info) { return std::string(info.param.Situation) == "running" ? "WhileRunning" : "WhileAnErrorBoxIsOpen"; });

}  // namespace
