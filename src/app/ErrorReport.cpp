#include "ErrorReport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace orvanta {

bool TErrorReport::Open_ = false;

namespace {

// A message quoting a field of a million characters would take the box minutes
// to lay out and fill every screen; the box shows its beginning and its end.
QString Displayable(const QString& text) {
    constexpr qsizetype Longest = 600;
    if (text.size() <= Longest) return text;
    return text.left(Longest / 2) + QStringLiteral(" \u2026 ") + text.right(Longest / 2);
}

void ShowMessageBox(QWidget* parent, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Critical, caption, Displayable(text), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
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
