#include <QApplication>
#include <benchmark/benchmark.h>

namespace orvanta {
void RegisterModelBenchmarks();
void RegisterChartBenchmarks();
void RegisterBatchBenchmarks();
}  // namespace orvanta

int main(int argc, char** argv) {
    // The chart needs a window system; without a display it paints off screen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    orvanta::RegisterModelBenchmarks();
    orvanta::RegisterChartBenchmarks();
    orvanta::RegisterBatchBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
