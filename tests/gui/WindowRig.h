// A main window for a test, with failure reports recorded instead of shown.
#pragma once

#include "CellForm.h"
#include "ErrorReport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvanta::testing {

struct TWindowRig {
    TWindowRig() {
        TErrorReport::SetShower([this](QWidget*, const QString& text, const QString& caption) {
            Reports.push_back(text.toStdString());
            Captions.push_back(caption.toStdString());
            ++OpenBoxes;
            MostOpenBoxes = std::max(MostOpenBoxes, OpenBoxes);
            if (BoxMilliseconds > 0) {  // stand for a modal box: the event loop runs on
                QEventLoop loop;
                QTimer::singleShot(BoxMilliseconds, &loop, &QEventLoop::quit);
                loop.exec();
            }
            --OpenBoxes;
        });
        Form = std::make_unique<TForm1>();
        Form->OnFormDestroyed = [this] { ++FormDestroyCalls; };
    }
    ~TWindowRig() {
        Form.reset();
        TErrorReport::SetShower(nullptr);
    }

    // One tick, as the timer would deliver it.
    void Tick() { Form->Timer1Timer(Form->Timer1); }
    // Ticks while the timer is enabled, at most `limit` of them; returns how many ran.
    int RunWhileEnabled(int limit) {
        int ticks = 0;
        while (Form->Timer1->Enabled() && ticks < limit) {
            Tick();
            ++ticks;
        }
        return ticks;
    }
    // Lets the real event loop run for a while.
    static void RunEventLoop(int milliseconds) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Runs the real event loop until the condition holds; false if it did not
    // within the bound (a guard against a hang, never a moment to act at).
    static bool RunEventLoopUntil(const std::function<bool()>& condition, int boundMilliseconds = 120000) {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > boundMilliseconds) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }
    std::string Steps() const { return Form->lbl_Steps->text().toStdString(); }

    std::vector<std::string> Reports;
    std::vector<std::string> Captions;
    int OpenBoxes = 0;
    int MostOpenBoxes = 0;
    int BoxMilliseconds = 0;
    int FormDestroyCalls = 0;
    std::unique_ptr<TForm1> Form;
};

}  // namespace orvanta::testing
