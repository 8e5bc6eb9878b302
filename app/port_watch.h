#pragma once

// Follows the serial ports as they come and go, from the system's own events
// (desktop::watchPortChanges): the port box's list is read afresh, a port the
// window is connected to that is no longer there is reported gone, and once
// it went, its coming back (the same USB serial number, or the same name) is
// reported so that the window can connect again.
//
// Events come in bursts (udev makes the device file, then its links, then
// sets its owner): a change is taken a moment after the last event. Only the
// user-interface thread calls in, between exchanges.

#include "app/port_completer.h"
#include "serial/usb_ports.h"

#include <QObject>
#include <QString>
#include <string>

class QTimer;

namespace quorvane::app {

class PortWatch : public QObject {
    Q_OBJECT

public:
    // Becomes a child of `owner`; `completer` is refreshed on every change and
    // must outlive this object; `ports` lists the ports present.
    PortWatch(QObject& owner, PortCompleter& completer, serial::PortSource ports);

    // The window is connected to `port`: its going away is reported (when the
    // system shows it now, so that its going can be seen).
    void follow(const QString& port);
    // The window left the port on the user's word: nothing is followed or
    // awaited any more.
    void forget();
    // A connect to the port that came back did not succeed (its device file
    // may not be open to the user yet): it is looked for again a little later,
    // a few times, then given up.
    void retryLater();

    // Between a port's going and its coming back.
    [[nodiscard]] bool awaitingReturn() const { return state_ == State::Awaiting; }
    // Takes the ports as they are now, as an event would.
    void check();

signals:
    // The followed port is gone; the window's session on it has ended.
    void wentAway(const QString& port);
    // The port that went is back, under `port` (another name when its USB
    // serial number says it is the same device).
    void cameBack(const QString& port);

private:
    enum class State { Idle, Following, Awaiting };

    [[nodiscard]] std::string portName() const;

    PortCompleter& completer_;
    serial::PortSource ports_;
    QTimer* settle_ = nullptr; // owned by this object
    State state_ = State::Idle;
    QString port_;
    std::string serialNumber_; // of the followed port's USB device, where known
    int retriesLeft_ = 0;
};

} // namespace quorvane::app
