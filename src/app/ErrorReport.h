// The one place where failures reach the user: a modal error box.
#pragma once

#include "Errors.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <new>
#include <stdexcept>

namespace orvanta {

// The application's title: the executable's file name up to its first ".",
// every character after the first in lower case.
QString ApplicationTitleFrom(const QString& executablePath);
QString ApplicationTitle();

// The text of the box: the message, with a full stop added when its last
// character sorts after ".".
QString ReportText(const QString& message);

class TErrorReport {
public:
    // Shows the error box for the message and returns when it is closed.
    static void Show(QWidget* parent, const QString& message);
    // True while a box is open.
    static bool IsOpen() { return Open_; }

    // What shows the box; tests put a stand-in here. It receives the box's text
    // and caption.
    using TShower = std::function<void(QWidget* parent, const QString& text, const QString& caption)>;
    static void SetShower(TShower shower);

private:
    static bool Open_;
};

// Runs a handler's body; a failure it throws is reported, never passed on to
// the event loop.
template <class Body>
void ReportingFailures(QWidget* parent, Body&& body) {
    try {
        body();
    } catch (const EOrvantaError& error) {
        TErrorReport::Show(parent, QString::fromStdString(error.Message()));
    } catch (const std::bad_alloc&) {
        TErrorReport::Show(parent, QStringLiteral("Out of memory"));
    } catch (const std::exception& error) {
        TErrorReport::Show(parent, QString::fromUtf8(error.what()));
    } catch (...) {
        TErrorReport::Show(parent, QStringLiteral("Unknown failure"));
    }
}

}  // namespace orvanta
