#include "Orvanta.h"

#include "ApplicationTitle.h"
#include "CellForm.h"
#include "Fonts.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace orvanta {
namespace {

// While the application object is built, Qt's messages are held back. If no
// display can be opened, Qt would print several lines suggesting to reinstall
// the program and abort; the user gets one clear line and exit code 1 instead.
// Otherwise the held messages go on to Qt's own handler.
class TStartUpMessages {
public:
    TStartUpMessages() { Previous_ = qInstallMessageHandler(&Hold); }
    ~TStartUpMessages() {
        qInstallMessageHandler(Previous_);
        for (const THeld& held : Held_) Previous_(held.Type, QMessageLogContext(), held.Message);
        Held_.clear();
    }

private:
    struct THeld {
        QtMsgType Type;
        QString Message;
    };

    static void Hold(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
            const QByteArray display = qgetenv("DISPLAY");
            const std::string where = display.isEmpty() ? std::string("DISPLAY is not set")
                                                        : "DISPLAY=" + display.toStdString();
            const QByteArray program = ApplicationTitle().toLower().toLocal8Bit();
            std::fprintf(stderr, "%s: no display could be opened (%s): run it on a display, or without one as "
                         "xvfb-run -a %s\n", program.constData(), where.c_str(), program.constData());
            std::fflush(stderr);
            std::_Exit(1);
        }
        Held_.push_back({type, message});
    }

    static inline QtMessageHandler Previous_ = nullptr;
    static inline std::vector<THeld> Held_;
};

}  // namespace

// Under X11 Qt shows a window's picture through shared memory, and before it
// paints again it waits for the server to have taken the last picture: a
// round trip for every paint. A running window paints a little every
// millisecond, where that wait cost more than the rest of the tick (median
// busy time a tick 370 µs with shared memory, 170 µs without, in Xvfb);
// small pictures go faster through the connection itself.
void PrepareWindowSystem() { qputenv("QT_XCB_NO_MITSHM", "1"); }

int Orvanta(int argc, char** argv, const std::function<void(TForm1&)>& whenShown) {
    // The program takes its input from its window alone: Qt gets the program's
    // own path and no argument, so none of Qt's command-line options (a style
    // sheet, a window title, a mirrored layout, ...) can act on it.
    std::string program = ExecutablePath(argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString()).toStdString();
    int qtArgc = 1;
    char* qtArgv[] = {program.data(), nullptr};

    PrepareWindowSystem();
    std::unique_ptr<QApplication> application;
    {
        TStartUpMessages holding;
        application = std::make_unique<QApplication>(qtArgc, qtArgv);
    }
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/orvanta.png")));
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
