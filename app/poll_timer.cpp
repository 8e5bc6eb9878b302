#include "app/poll_timer.h"

#include <algorithm>

namespace quorvane::app {

PollTimer::PollTimer(QObject* parent)
    : QObject(parent) {
    // Precise: the periods are exact milliseconds, not allowed 5 % of slack.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &PollTimer::timeout);
}

void PollTimer::setInterval(int ms) {
    ms = std::max(ms, 0);
    if (ms == timer_.interval())
        return;
    // QTimer restarts a running timer on a new interval: the fresh period we want.
    timer_.setInterval(ms);
}

void PollTimer::setEnabled(bool enabled) {
    if (enabled == timer_.isActive())
        return;
    if (enabled)
        timer_.start();
    else
        timer_.stop();
}

} // namespace quorvane::app
