// End to end: the real window, its event loop and its 1 ms timer in a real X
// server, against an empty 1 ms timer in the same event loop.
//
//   xvfb-run -a build/release/bench/orvanta_window_bench [--seconds N] [--memory]
//
// The rate part alternates the empty timer and the window, one second each, for
// --seconds rounds, and reports the medians of their ticks per second and of
// the round-by-round ratios (the machines are shared: medians of side-by-side
// rounds hold up best against noise). --memory instead drives 100000 ticks
// and reports the peak resident size after 1000 and after 100000 of them.
#include "CellForm.h"
#include "Fonts.h"
#include "ProcessMemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <cstring>
#include <string>

namespace {

using orvanta::TForm1;

void RunEventLoopFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Ticks per second of a precise 1 ms timer that does nothing.
double EmptyTimerRate(int milliseconds) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    long ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    QElapsedTimer clock;
    timer.start();
    clock.start();
    RunEventLoopFor(milliseconds);
    timer.stop();
    return ticks * 1000.0 / static_cast<double>(clock.elapsed());
}

struct TWindowFigures {
    double TicksPerSecond;
    double CellPaintsPerTick;
    double ChartPaintsPerTick;
};

// The window's own timer drives the run; the chart draws up to step 299, so the
// run is set up again there, and every tick measured repaints the chart.
TWindowFigures WindowRate(TForm1& form, int milliseconds) {
    long ticks = 0;
    const int cellPaints = form.CellImage->PaintCount();
    const int chartPaints = form.RChart1->PaintCount();
    const auto counting = QObject::connect(form.Timer1, &orvanta::TTimer::Timer, [&] {
        ++ticks;
        if (form.Model().StepCount >= orvanta::FirstUnplottedStep - 1) form.B_setupClick(nullptr);
    });
    form.B_setupClick(nullptr);
    QElapsedTimer clock;
    clock.start();
    RunEventLoopFor(milliseconds);
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    QObject::disconnect(counting);
    form.Timer1->SetEnabled(false);
    return {ticks / seconds, (form.CellImage->PaintCount() - cellPaints) / static_cast<double>(ticks),
            (form.RChart1->PaintCount() - chartPaints) / static_cast<double>(ticks)};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void MemoryRun(TForm1& form) {
    form.Timer1->SetEnabled(false);
    form.E_death->setText(QStringLiteral("2147483647"));
    form.B_setupClick(nullptr);
    form.Timer1->SetEnabled(false);
    long after1000 = 0;
    for (int tick = 1; tick <= 100000; ++tick) {
        form.Timer1Timer(form.Timer1);
        QApplication::processEvents();
        if (tick == 1000) after1000 = orvanta::testing::ProcessStatusKiB("VmHWM");
    }
    const long after100000 = orvanta::testing::ProcessStatusKiB("VmHWM");
    std::printf("peak resident after 1000 ticks:   %ld KiB\n", after1000);
    std::printf("peak resident after 100000 ticks: %ld KiB\n", after100000);
    std::printf("ratio: %.3f (target <= 1.05); chart items: %zu\n", double(after100000) / double(after1000),
                form.RChart1->Items().size());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    orvanta::InstallTahoma();
    int seconds = 9;
    bool memory = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--memory") == 0) memory = true;
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::stoi(argv[++i]);
    }

    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "the window was never shown\n");
        return 1;
    }
    form.E_death->setText(QStringLiteral("2147483647"));  // a run that never ends by itself
    form.Cb_rnd->setChecked(true);

    if (memory) {
        MemoryRun(form);
        return 0;
    }

    std::vector<double> empty, window, ratios, cellPaints, chartPaints;
    for (int round = 0; round < seconds; ++round) {
        empty.push_back(EmptyTimerRate(1000));
        const TWindowFigures figures = WindowRate(form, 1000);
        window.push_back(figures.TicksPerSecond);
        cellPaints.push_back(figures.CellPaintsPerTick);
        chartPaints.push_back(figures.ChartPaintsPerTick);
        ratios.push_back(window.back() / empty.back());
    }
    std::printf("rounds: %d of one second each\n", seconds);
    std::printf("empty 1 ms timer: %.0f ticks/s (median)\n", Median(empty));
    std::printf("window:           %.0f ticks/s (median; %.2f cell-image paints and %.2f chart repaints per tick)\n",
                Median(window), Median(cellPaints), Median(chartPaints));
    std::printf("ratio: %.3f (median of the rounds; target >= 0.95)\n", Median(ratios));
    return 0;
}
