#pragma once

// DevicePage: a page below the window's controls that works the device (the
// pins, the frequency counter, the board test, the scope). A page never holds
// the link: it asks the window through its signals, and the window answers by
// calling the page back.
//
// A long exchange (device/long_exchange.h) runs like this:
//   1. the page makes the machine and emits exchangeRequested(machine); it
//      keeps the machine alive until exchangeFinished() or until it is told
//      the request was refused;
//   2. the window starts it on the link, or refuses (exchangeRefused, with the
//      outcome: no link, or another exchange holds it);
//   3. while it runs the window pumps the line about once a frame and calls
//      exchangeFed() after each look that found bytes, so the page repaints
//      from what the machine holds;
//   4. exchangeFinished() once it is done or failed; the link is free again.
// stopRequested() asks the running exchange to end early (the machine sends
// what leaves the device in step); exchangeFinished() follows.

#include "device/device_state.h"
#include "device/device_version.h"
#include "device/long_exchange.h"
#include "device/outcome.h"

#include <QWidget>

namespace quorvane::app {

class DevicePage : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

    // --- the window's answers --------------------------------------------------
    virtual void exchangeRefused(const device::Outcome& why) { static_cast<void>(why); }
    virtual void exchangeFed() {}
    virtual void exchangeFinished() {}
    // The link came up or went down.
    virtual void linkChanged(bool connected) { static_cast<void>(connected); }
    // What the device is believed to hold changed (device::DeviceState, the
    // one owner: its mode, its pins, its supplies): pages show it from here
    // and keep no copy of their own.
    virtual void deviceStateChanged(const device::DeviceFacts& facts) { static_cast<void>(facts); }
    // The device named its hardware and firmware (the identification).
    virtual void deviceIdentified(const device::DeviceVersion& version) {
        static_cast<void>(version);
    }

signals:
    void exchangeRequested(quorvane::device::LongExchange* exchange);
    void stopRequested();
    // The page's exchange left the pins, supplies and pull-ups reset (the
    // board test ends that way): what the window set there is gone.
    void leftDeviceReset();
    // The page's exchange stopped a running PWM output (the count takes its
    // timer).
    void leftPwmStopped();
};

} // namespace quorvane::app
