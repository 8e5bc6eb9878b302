#pragma once

// Drives the real window as a user would (mouse clicks on its named controls) and
// gives the robustness tests a device for the scripted line: the emulated Bus
// Pirate's own model answering on the virtual clock, optionally flooding.

#include "sim/bus_pirate_model.h"
#include "tests/support/form_rig.h"
#include "tests/support/scripted_line.h"
#include "tests/support/window_controls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

// While it lives, presses OK on every modal message box as soon as the event
// loop shows one, and keeps the texts the boxes showed.
class MessageBoxCloser {
public:
    MessageBoxCloser() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        timer_.start();
    }

    QStringList texts;

private:
    QTimer timer_;
};

// The emulated device's model behind a scripted line: every byte the program
// writes is fed to it, and its answers arrive after their delays plus
// `latency`. From the first byte equal to `floodAfter` on, it also sends
// floodPattern without a pause, at the line's pace, for floodLength.
class ModelDevice {
public:
    explicit ModelDevice(sim::StartState start = sim::StartState::Bitbang)
        : model(start) {}

    void attach(ScriptedLine& line) {
        line.setResponder([this](std::uint8_t byte, ScriptedLine& l) { answer(byte, l); });
    }

    sim::BusPirateModel model;
    std::chrono::milliseconds latency{1};
    std::optional<std::uint8_t> floodAfter;
    std::string floodPattern = "0123456789ABCDEF";
    std::chrono::milliseconds floodLength{60000};

private:
    void answer(std::uint8_t byte, ScriptedLine& line) {
        for (const sim::Output& out : model.feed(byte))
            line.arrive(out.bytes, out.delay + latency);
        if (floodAfter && *floodAfter == byte && !flooding_) {
            flooding_ = true;
            startFlood(line);
        }
    }

    // 115200 baud: 11.52 bytes a millisecond, here 58 bytes every 5 ms.
    void startFlood(ScriptedLine& line) const {
        constexpr std::chrono::milliseconds Slice{5};
        constexpr std::size_t SliceBytes = 58;
        std::string slice;
        for (std::size_t i = 0; i < SliceBytes; ++i)
            slice.push_back(floodPattern[i % floodPattern.size()]);
        for (std::chrono::milliseconds at{1}; at <= floodLength; at += Slice)
            line.arrive(slice, at);
    }

    bool flooding_ = false;
};

} // namespace quorvane::testing

Q_DECLARE_METATYPE(quorvane::testing::Exchange)
