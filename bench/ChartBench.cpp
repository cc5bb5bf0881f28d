// A full repaint of the development chart: the background, every segment, and
// the whole control on the screen. (A tick's own repaint only adds its segment.)
#include "RChart.h"

#include <QApplication>
#include <QTest>
#include <benchmark/benchmark.h>

namespace orvanta {
namespace {

void BM_ChartRepaint(benchmark::State& state) {
    TRChart chart;
    chart.resize(369, 320);
    chart.show();
    if (!QTest::qWaitForWindowExposed(&chart)) state.SkipWithError("the chart was never shown");
    chart.Scale1X.SetRangeLow(0.0);
    chart.Scale1X.SetRangeHigh(300.0);
    chart.Scale1Y.SetRangeLow(0.0);
    chart.Scale1Y.SetRangeHigh(10301.0);
    chart.ClearGraf();
    chart.MoveTo(0, 0);
    chart.DataColor = Qt::red;
    // A growing count, like a run's.
    double last = 0.0;
    for (int step = 1; step <= state.range(0); ++step) {
        const double developed = 10201.0 * step * step / (300.0 * 300.0);
        chart.Line(step - 1, last, step, developed);
        last = developed;
    }
    // The whole chart composed and shown afresh, as after a change of range.
    for (auto _ : state) chart.RepaintAll();
    state.counters["segments"] = static_cast<double>(chart.LinesOnScreen());
}

}  // namespace

void RegisterChartBenchmarks() {
    for (const std::int64_t segments : {1, 300})
        benchmark::RegisterBenchmark("BM_ChartRepaint", BM_ChartRepaint)->Arg(segments)->Unit(benchmark::kMicrosecond);
}

}  // namespace orvanta
