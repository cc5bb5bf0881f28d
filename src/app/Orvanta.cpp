#include "CellForm.h"
#include "Fonts.h"
#include "Orvanta.h"

#include <QApplication>
#include <QIcon>

namespace orvanta {

int Orvanta(int argc, char** argv, const std::function<void(TForm1&)>& whenShown) {
    QApplication application(argc, argv);
    application.setWindowIcon(QIcon(QStringLiteral(":/icons/orvanta.png")));
    InstallTahoma();
    int exitCode;
    {
        TForm1 form;  // builds the controls, enables Timer1, runs FormCreate
        form.show();
        if (whenShown) whenShown(form);
        exitCode = QApplication::exec();
    }  // FormDestroy runs here, once
    return exitCode;
}

}  // namespace orvanta
