/*
 * Wraps a QTimer and passes its timeout on as the Timer signal; the QTimer's own active state is
 * the only record of being enabled.
 */
#include "Timer.h"

#include "Errors.h"

namespace orvanta {

TTimer::TTimer(QObject* parent, int intervalMs) : QObject(parent) {
    Timer_.setTimerType(Qt::PreciseTimer);
    Timer_.setInterval(intervalMs);
    connect(&Timer_, &QTimer::timeout, this, &TTimer::Timer);
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == Timer_.isActive()) return;
    if (!enabled) {
        Timer_.stop();
        return;
    }
    Timer_.start();
    // start() returns nothing, so a failure shows only in the timer still being inactive.
    if (!Timer_.isActive()) throw EOrvantaError("Not enough timers available");
}

}  // namespace orvanta
