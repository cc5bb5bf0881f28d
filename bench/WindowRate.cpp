// End to end: the real window, its event loop and its 1 ms timer in a real X
// server, against an empty 1 ms timer in the same event loop.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/release/bench/orvanta_window_bench [--rounds N] [--memory]
//
// Two kinds of ticks are measured: ticks that repaint the chart (the run is set
// up again at the last plotted step) and ticks past the plotted steps. For
// each, the empty timer and the window take turns, one second each, N rounds
// (5 unless given); the figures are medians of the rounds and of the ticks (the
// machines are shared: side-by-side rounds hold up best against noise). The
// event thread's busy time of a tick is all the time it spends handling events
// from one tick to the next: the tick, the paints it causes, everything. All
// of it runs at display scale 1 and then again, in a second process, at 2.
// --memory instead drives 100000 ticks and reports the peak resident size
// after 1000 and after 100000 of them.
#include "CellForm.h"
#include "Fonts.h"
#include "Orvanta.h"
#include "ProcessMemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using orvanta::TForm1;

// Counts the time the event thread spends handling events, and of it the time
// in the window's tick handler itself (the timer event of Timer1).
class TTimingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        const bool outermost = Depth_++ == 0;
        const bool tick = outermost && event->type() == QEvent::Timer && IsTickTimer(receiver);
        const qint64 started = outermost ? Clock_.nsecsElapsed() : 0;
        const bool handled = QApplication::notify(receiver, event);
        --Depth_;
        if (outermost) {
            const qint64 spent = Clock_.nsecsElapsed() - started;
            BusyNs_ += spent;
            if (tick) HandlerNs_ += spent;
        }
        return handled;
    }
    qint64 BusyNs() const { return BusyNs_; }
    qint64 HandlerNs() const { return HandlerNs_; }
    void StartClock() { Clock_.start(); }

private:
    // Timer1's own 1 ms timer (the empty timer does not run during the
    // window's rounds).
    static bool IsTickTimer(QObject* receiver) {
        const auto* timer = qobject_cast<QTimer*>(receiver);
        return timer && timer->interval() == 1 && timer->timerType() == Qt::PreciseTimer;
    }

    QElapsedTimer Clock_;
    qint64 BusyNs_ = 0;
    qint64 HandlerNs_ = 0;
    int Depth_ = 0;
};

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

enum class TKind { ChartTicks, LateTicks };

// One second of the window's own timer driving the run. Returns its ticks per
// second and adds each tick's busy time (µs) to busyTimes.
struct TTickTimes {
    std::vector<double> Busy, Handler;  // µs
};

double WindowRate(TTimingApplication& application, TForm1& form, TKind kind, int milliseconds, TTickTimes& times) {
    long ticks = 0;
    qint64 busyAtTick = -1, handlerAtTick = -1;
    const auto counting = QObject::connect(form.Timer1, &orvanta::TTimer::Timer, [&] {
        ++ticks;
        const qint64 busy = application.BusyNs(), handler = application.HandlerNs();
        if (busyAtTick >= 0) {
            times.Busy.push_back(static_cast<double>(busy - busyAtTick) / 1000.0);
            times.Handler.push_back(static_cast<double>(handler - handlerAtTick) / 1000.0);
        }
        busyAtTick = busy;
        handlerAtTick = handler;
        if (kind == TKind::ChartTicks && form.Model().StepCount >= orvanta::FirstUnplottedStep - 1)
            form.B_setupClick(nullptr);
    });
    form.B_setupClick(nullptr);
    if (kind == TKind::LateTicks) form.Model().StepCount = orvanta::FirstUnplottedStep;
    QElapsedTimer clock;
    clock.start();
    RunEventLoopFor(milliseconds);
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    QObject::disconnect(counting);
    form.Timer1->SetEnabled(false);
    if (!times.Busy.empty()) {  // the last tick's time was cut by the end of the round
        times.Busy.pop_back();
        times.Handler.pop_back();
    }
    return static_cast<double>(ticks) / seconds;
}

double Quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

void MeasureRates(TTimingApplication& application, TForm1& form, int rounds) {
    const qreal scale = form.devicePixelRatioF();
    for (const TKind kind : {TKind::ChartTicks, TKind::LateTicks}) {
        std::vector<double> empty, window, ratios;
        TTickTimes times;
        const std::vector<double>& busyTimes = times.Busy;
        for (int round = 0; round < rounds; ++round) {
            empty.push_back(EmptyTimerRate(1000));
            window.push_back(WindowRate(application, form, kind, 1000, times));
            ratios.push_back(window.back() / empty.back());
        }
        const double period = 1e6 / Quantile(empty, 0.5);  // µs
        const double overPeriod =
            static_cast<double>(std::count_if(busyTimes.begin(), busyTimes.end(), [&](double t) { return t > period; })) /
            static_cast<double>(std::max<std::size_t>(busyTimes.size(), 1));
        std::printf("scale %g, %s: window %.0f ticks/s, empty timer %.0f ticks/s, ratio %.3f (medians of %d rounds)\n",
                    scale, kind == TKind::ChartTicks ? "ticks that repaint the chart" : "ticks past the plotted steps",
                    Quantile(window, 0.5), Quantile(empty, 0.5), Quantile(ratios, 0.5), rounds);
        std::printf("  busy per tick: median %.0f us (%.0f %% of the empty timer's period of %.0f us), "
                    "95th percentile %.0f us, %.2f %% of %zu ticks over one period; "
                    "in the tick's handler: median %.0f us\n",
                    Quantile(busyTimes, 0.5), 100.0 * Quantile(busyTimes, 0.5) / period, period,
                    Quantile(busyTimes, 0.95), 100.0 * overPeriod, busyTimes.size(), Quantile(times.Handler, 0.5));
        std::fflush(stdout);
    }
}

void MemoryRun(TForm1& form) {
    form.Timer1->SetEnabled(false);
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

// The same measurement at display scale 2, in a process of its own.
int RunAtScaleTwo(int argc, char** argv) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(-1);
    return child.exitCode();
}

}  // namespace

int main(int argc, char** argv) {
    orvanta::PrepareWindowSystem();  // as the program does
    TTimingApplication application(argc, argv);
    orvanta::InstallTahoma();
    int rounds = 5;
    bool memory = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--memory") == 0) memory = true;
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::stoi(argv[++i]);
    }

    int exitCode = 0;
    {
        TForm1 form;
        form.show();
        if (!QTest::qWaitForWindowExposed(&form)) {
            std::fprintf(stderr, "the window was never shown\n");
            return 1;
        }
        form.E_death->setText(QStringLiteral("2147483647"));  // a run that never ends by itself
        form.Cb_rnd->setChecked(true);
        application.StartClock();
        if (memory) {
            MemoryRun(form);
            return 0;
        }
        MeasureRates(application, form, rounds);
    }
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) exitCode = RunAtScaleTwo(argc, argv);
    return exitCode;
}
