// Starts Orvanta through its real entry and does one thing a test wants seen
// from outside the process; prints what it saw. The process tests run it.
//   orvanta_probe running       closes the window while the timer runs
//   orvanta_probe error-box     closes the window while an error box is open
//   orvanta_probe arguments ... shows what Qt made of the arguments after it
//   orvanta_probe title         shows the application title
// Always prints how often FormDestroy ran.
#include "ApplicationTitle.h"
#include "CellForm.h"
#include "Orvanta.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstring>

using orvanta::TForm1;

namespace {

// Once the timer has run a step (it runs from the start), whatever the
// machine's pace.
void CloseWhileRunning(TForm1& form) {
    auto* poll = new QTimer(&form);
    QObject::connect(poll, &QTimer::timeout, &form, [&form, poll] {
        if (form.Model().StepCount == 0) return;
        poll->stop();
        form.close();
    });
    poll->start(20);
}

void CloseUnderTheErrorBox(TForm1& form) {
    form.E_death->setText(QStringLiteral("0"));  // the next tick fails
    // Once the box is up: close the window under it, then press OK.
    auto* poll = new QTimer(&form);
    QObject::connect(poll, &QTimer::timeout, &form, [&form, poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        poll->stop();
        std::printf("box: %s\n", qPrintable(box->text()));
        form.close();
        QTimer::singleShot(100, box, [box] { box->button(QMessageBox::Ok)->click(); });
    });
    poll->start(20);
}

}  // namespace

int main(int argc, char** argv) {
    const char* situation = argc > 1 ? argv[1] : "running";
    static int destroyed = 0;
    const int exitCode = orvanta::Orvanta(argc, argv, [situation](TForm1& form) {
        form.OnFormDestroyed = [] { ++destroyed; };
        if (std::strcmp(situation, "error-box") == 0) {
            CloseUnderTheErrorBox(form);
            return;
        }
        if (std::strcmp(situation, "arguments") == 0) {
            std::printf("arguments: %lld\n", static_cast<long long>(QCoreApplication::arguments().size()));
            std::printf("style sheet: '%s'\n", qPrintable(qApp->styleSheet()));
            std::printf("layout: %s\n", QApplication::layoutDirection() == Qt::LeftToRight ? "left to right" : "mirrored");
            std::printf("window title: %s\n", qPrintable(form.windowHandle()->title()));
        }
        if (std::strcmp(situation, "title") == 0) std::printf("title: %s\n", qPrintable(orvanta::ApplicationTitle()));
        CloseWhileRunning(form);
    });
    std::printf("FormDestroy %d\n", destroyed);
    return exitCode;
}
