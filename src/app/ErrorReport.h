// The one place where failures reach the user: a modal error box.
#pragma once

#include "ApplicationTitle.h"
#include "Errors.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <new>
#include <stdexcept>

namespace orvanta {

// The text of the box: the message, with a full stop added when its last
// character sorts after ".".
QString ReportText(const QString& message);

// What the box shows of a message: a message quoting a field of a million
// characters would take the box minutes to lay out and fill every screen, so a
// long one is shown by its beginning and its end, cut between characters.
QString ShortenedForDisplay(const QString& text);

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
// the event loop. Returns whether a failure was reported.
template <class Body>
bool ReportingFailures(QWidget* parent, Body&& body) {
    try {
        body();
        return false;
    } catch (const EOrvantaError& error) {
        TErrorReport::Show(parent, QString::fromStdString(error.Message()));
    } catch (const std::bad_alloc&) {
        TErrorReport::Show(parent, QStringLiteral("Out of memory"));
    } catch (const std::exception& error) {
        TErrorReport::Show(parent, QString::fromUtf8(error.what()));
    } catch (...) {
        TErrorReport::Show(parent, QStringLiteral("Unknown failure"));
    }
    return true;
}

}  // namespace orvanta
