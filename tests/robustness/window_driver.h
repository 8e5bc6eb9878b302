#pragma once

// Drives the real window as a user would (mouse clicks on its named controls).
// The device behind the scripted line (ModelDevice) and the closer of message
// boxes (BoxCloser) are the window tests' own: handler_rig.h.

#include "tests/support/form_rig.h"
#include "tests/support/handler_rig.h"
#include "tests/support/window_controls.h"

#include <QElapsedTimer>
#include <QTest>
#include <functional>

namespace quorvane::testing {

// The exchanges a user starts from the window, each by its own gesture.
enum class Exchange {
    Entry, // the connect click's binary mode entry
    Exit,  // the disconnect click's reset
    Info,
    PowerOnButton,
    PowerOffButton,
    PowerList,
    Pwm,
    PwmClear,
    Voltage,
    Pins,
};

// Starts `exchange` as the user would; returns when the window has run it.
inline void run(TForm1& form, Exchange exchange) {
    switch (exchange) {
    case Exchange::Entry:
    case Exchange::Exit:
        mouseClick(form, "ButtonConnect");
        break;
    case Exchange::Info:
        mouseClick(form, "ButtonInfo");
        break;
    case Exchange::PowerOnButton:
        mouseClick(form, "ButtonPowerON");
        break;
    case Exchange::PowerOffButton:
        mouseClick(form, "ButtonPowerOFF");
        break;
    case Exchange::PowerList:
        clickListRow(form, "ListBox2", 0);
        break;
    case Exchange::Pwm:
        mouseClick(form, "ButtonPWM");
        break;
    case Exchange::PwmClear:
        mouseClick(form, "ButtonPWMOFF");
        break;
    case Exchange::Voltage:
        emit timer2(form).timeout(); // one tick of the voltage poll
        break;
    case Exchange::Pins:
        mouseClick(form, "Button1");
        break;
    }
}

// Milliseconds of real time that `action` took.
inline qint64 msTaken(const std::function<void()>& action) {
    QElapsedTimer timer;
    timer.start();
    action();
    return timer.elapsed();
}

} // namespace quorvane::testing

Q_DECLARE_METATYPE(quorvane::testing::Exchange)
