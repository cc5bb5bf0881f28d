#include "ErrorReport.h"

#include <QMessageBox>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <memory>

namespace orvanta {

bool TErrorReport::Open_ = false;

namespace {

// The last character boundary at or before position, or, going forward, at or
// after it: a cut there never splits a surrogate pair or a character from the
// marks that combine with it.
qsizetype CharacterBoundary(const QString& text, qsizetype position, bool forward) {
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    boundaries.setPosition(position);
    if (boundaries.isAtBoundary()) return position;
    const qsizetype found = forward ? boundaries.toNextBoundary() : boundaries.toPreviousBoundary();
    return found < 0 ? position : found;
}

// One box serves every report of a window. A new box would load its icons
// afresh, and Qt keeps every icon's pixmaps in its pixmap cache under the
// icon's own key: each new box grew the program by its icons (about 1.6 KiB)
// until the cache reached its limit of 10 MiB.
void ShowMessageBox(QWidget* parent, const QString& text, const QString& caption) {
    static QPointer<QMessageBox> kept;
    std::unique_ptr<QMessageBox> temporary;
    QMessageBox* box = kept.data();
    if (!box || box->parentWidget() != parent || box->isVisible() || !parent) {
        box = new QMessageBox(QMessageBox::Critical, caption, QString(), QMessageBox::Ok, parent);
        box->setTextFormat(Qt::PlainText);
        if (parent && !(kept && kept->isVisible())) {
            delete kept.data();  // it belonged to another window
            kept = box;
        } else {
            temporary.reset(box);  // no window to keep it, or a report during a report
        }
    }
    box->setWindowTitle(caption);
    box->setText(ShortenedForDisplay(text));
    box->exec();
}

TErrorReport::TShower& Shower() {
    static TErrorReport::TShower shower = ShowMessageBox;
    return shower;
}

}  // namespace

QString ShortenedForDisplay(const QString& text) {
    constexpr qsizetype Longest = 600;
    if (text.size() <= Longest) return text;
    const qsizetype headEnd = CharacterBoundary(text, Longest / 2, false);
    const qsizetype tailStart = CharacterBoundary(text, text.size() - Longest / 2, true);
    return text.left(headEnd) + QStringLiteral(" \u2026 ") + text.mid(tailStart);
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
