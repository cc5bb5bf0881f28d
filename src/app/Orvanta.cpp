// Orvanta's entry: the application, its one window and the event loop.
#include "CellForm.h"
#include "Fonts.h"

#include <QApplication>
#include <QIcon>

namespace orvanta {

int Orvanta(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setWindowIcon(QIcon(QStringLiteral(":/icons/orvanta.png")));
    InstallTahoma();
    int exitCode;
    {
        TForm1 form;  // builds the controls, enables Timer1, runs FormCreate
        form.show();
        exitCode = QApplication::exec();
    }  // FormDestroy runs here, once
    return exitCode;
}

}  // namespace orvanta

int main(int argc, char** argv) { return orvanta::Orvanta(argc, argv); }
