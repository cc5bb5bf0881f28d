#include "ErrorReport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace orvanta {

bool TErrorReport::Open_ = false;

namespace {

void ShowMessageBox(QWidget* parent, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

TErrorReport::TShower& Shower() {
    static TErrorReport::TShower shower = ShowMessageBox;
    return shower;
}

}  // namespace

QString ApplicationTitleFrom(const QString& executablePath) {
    const QString fileName = QFileInfo(executablePath).fileName();
    const QString stem = fileName.left(fileName.indexOf(QLatin1Char('.')));
    return stem.left(1) + stem.mid(1).toLower();
}

QString ApplicationTitle() {
    const QStringList arguments = QCoreApplication::arguments();
    return ApplicationTitleFrom(arguments.isEmpty() ? QString() : arguments.front());
}

QString ReportText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
    return message;
}

void TErrorReport::Show(QWidget* parent, const QString& message) {
    Open_ = true;
    try {
        Shower()(parent, ReportText(message), ApplicationTitle());
    } catch (...) {
        Open_ = false;
        throw;
    }
    Open_ = false;
}

void TErrorReport::SetShower(TShower shower) { Shower() = shower ? std::move(shower) : TShower(ShowMessageBox); }

}  // namespace orvanta
