#pragma once

#include "Errors.h"

#include <new>
#include <stdexcept>

namespace orvanta {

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
