#pragma once

// PollTimer: the window's repeating timer with the semantics the handlers rely
// on, which a bare QTimer does not give:
//   - setting a property to the value it already has changes nothing (QTimer
//     restarts its period on setInterval and on start(), even to the same value);
//   - a new interval on a running timer takes effect at once, with a fresh
//     period counted from that moment;
//   - enabling a stopped timer starts its first period at that moment.

#include <QObject>
#include <QTimer>

namespace quorvane::app {

class PollTimer final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int interval READ interval WRITE setInterval)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled)

public:
    explicit PollTimer(QObject* parent = nullptr);

    // Milliseconds between ticks; negative values count as 0.
    void setInterval(int ms);
    [[nodiscard]] int interval() const { return timer_.interval(); }

    void setEnabled(bool enabled);
    [[nodiscard]] bool isEnabled() const { return timer_.isActive(); }

    // Time left in the running period, -1 while disabled (QTimer's meaning).
    [[nodiscard]] int remainingTime() const { return timer_.remainingTime(); }

signals:
    void timeout();

private:
    QTimer timer_;
};

} // namespace quorvane::app
