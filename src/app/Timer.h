// TTimer: the periodic timer that drives the simulation.
#pragma once

#include <QObject>
#include <QTimer>

namespace orvanta {

// Either enabled or not. Ticks that fall due while a tick runs are merged, never
// queued.
class TTimer : public QObject {
    Q_OBJECT
public:
    TTimer(QObject* parent, int intervalMs);
    bool Enabled() const { return Timer_.isActive(); }
    // Enabling an enabled timer changes nothing. Throws when no timer can be had.
    void SetEnabled(bool enabled);

signals:
    void Timer();

private:
    QTimer Timer_;
};

}  // namespace orvanta
