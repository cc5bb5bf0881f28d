// Starts Orvanta as its entry does and closes the window in a given situation;
// prints how often FormDestroy ran. The shutdown tests run it as a process.
//   orvanta_shutdown_probe running|error-box
#include "CellForm.h"
#include "Orvanta.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstring>

using orvanta::TForm1;

int main(int argc, char** argv) {
    const bool withErrorBox = argc > 1 && std::strcmp(argv[1], "error-box") == 0;
    static int destroyed = 0;
    const int exitCode = orvanta::Orvanta(argc, argv, [withErrorBox](TForm1& form) {
        form.OnFormDestroyed = [] { ++destroyed; };
        if (!withErrorBox) {
            QTimer::singleShot(300, &form, [&form] { form.close(); });
            return;
        }
        form.E_death->setText(QStringLiteral("0"));  // every tick fails from now on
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
    });
    std::printf("FormDestroy %d\n", destroyed);
    return exitCode;
}
