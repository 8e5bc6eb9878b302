#pragma once

// The main window: every control of the program at its fixed place, the event
// wiring, and the status bar's two panels. The handlers are named after their
// control and event; all behaviour runs in them, on the user-interface thread.

#include "app/pages/history_model.h"
#include "device/bus_pirate.h"
#include "device/device_version.h"
#include "device/pin_state.h"
#include "device/status_view.h"
#include "serial/clock.h"
#include "serial/tblockserial.h"
#include "serial/usb_ports.h"

#include <QMainWindow>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QCloseEvent;
class QResizeEvent;
class QLabel;

namespace Ui {
class TForm1;
}

namespace quorvane::app {
class DevicePage;
class ExchangePump;
class FrequencyPage;
class HistoryView;
class PagesArea;
class PinsPage;
class PollTimer;
class PortWatch;
} // namespace quorvane::app

// The window is the device exchanges' status view: they write the message
// panel and repaint the status bar through it.
class TForm1 : public QMainWindow, private quorvane::device::StatusView {
    Q_OBJECT

public:
    using SerialFactory = std::function<std::unique_ptr<quorvane::serial::TBlockSerial>()>;

    // makeSerial builds the link object `ser` (default: the OS serial port);
    // `clock` times the device exchanges and must outlive the window; `ports`
    // lists the serial ports with their USB devices (default: the system's),
    // for the port box and for what a connect must know of its port.
    explicit TForm1(SerialFactory makeSerial = {},
                    quorvane::Clock& clock = quorvane::SteadyClock::instance(),
                    quorvane::serial::PortSource ports = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The line's speed after each Connect (--speed); the switch resets the device.
    void setLineSpeed(std::uint32_t baud) { lineSpeed_ = baud; }

    // The port box's text, set as the user would type it (PortNameChange runs).
    void setPortName(const QString& name);

    // Shows the pages below the controls (the history of readings first), or
    // hides them: the window grows by their height, or shrinks back. A
    // double-click on the voltage bar and Ctrl+H do the same.
    void toggleHistory();
    // Shows the pages, growing the window when they are hidden, at the page
    // named `key` ("history", ...); false when there is no such page.
    bool showPage(const QString& key);

    // Places a page that works the device below the controls, under `title`;
    // `key` names it for showPage and the command line. The window takes it
    // over, runs the long exchanges it asks for and tells it of the link.
    void addDevicePage(quorvane::app::DevicePage* page, const QString& title, const QString& key);

    // The readings the window took, from its first on: the history shows
    // them once it is built.
    [[nodiscard]] const quorvane::device::ReadingRing& readings() const {
        return readingHistory_.readings();
    }
    [[nodiscard]] quorvane::app::HistoryModel& readingHistory() { return readingHistory_; }

    // Nothing else is public: tools (and tests) find the controls by their
    // object names, the Designer form's plus "LinkPanel" and "MessagePanel" for
    // the status panels, "Timer1" (pin poll) and "Timer2" (voltage poll),
    // "Pages" for the pages below the controls (built when first shown) and
    // "History" for the history of readings on the first of them.

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    // Event handlers. Virtual only so that a test can see which handler an
    // event reaches; nothing in the program overrides them.
    virtual void ButtonConnectClick();
    virtual void PortNameChange();
    virtual void ButtonInfoClick();
    virtual void ButtonPowerONClick();
    virtual void ButtonPowerOFFClick();
    virtual void ListBox2Click();
    virtual void ButtonPWMClick(); // also every change of the four sliders
    virtual void ButtonPWMOFFClick();
    virtual void ButtonADCClick();
    virtual void ButtonADCOFFClick();
    virtual void Timer2Timer();
    virtual void Button1Click();
    virtual void ListBox1Click();
    virtual void Timer1Timer();

private:
    // --- status bar: panel 0 shows the link, panel 1 the last message --------
    // Both are plain text, never interpreted as markup.
    void setLinkText(const QString& text);
    void setMessageText(const QString& text);
    // Paints the whole bar now, for a text that must show during a blocking wait.
    void repaintStatusBar();

    // --- voltage bar -----------------------------------------------------------
    // Any value at or above the bar's maximum (512) shows a full bar.
    void setReadingBar(int value);
    void repaintReadingBar();

    // --- lists: the selected index, -1 when no item is selected ----------------
    [[nodiscard]] int outputPowerIndex() const;    // ListBox2, "Output power"
    [[nodiscard]] int updateIntervalIndex() const; // ListBox1, "Update Interval"

    // --- port box ------------------------------------------------------------------
    [[nodiscard]] QString portName() const;

    // A modal box with an OK button showing `text` as plain text; returns once
    // the user has closed it.
    void showMessageBox(const QString& text);

    // --- the link --------------------------------------------------------------------
    // True exactly while the port is open after a successful connect.
    [[nodiscard]] bool isConnected() const { return device_->connected(); }

    // StatusView
    void setMessage(std::string_view text) override;
    void repaintStatus() override;
    void showEntryTry(int attempt, int attempts) override;

    void connectLink();
    void disconnectLink();
    void takeFailureSteps();
    // Why the last connect failed, for the mouse (the link panel's tooltip),
    // screen readers and the keyboard; an empty reason clears it.
    void showFailureReason(const QString& reason);
    // The serial layer's words for why `port` (as sent to the OS) did not open.
    void showFailureReason(int error, const std::string& port);
    // After a connect: what the port's USB chip costs, where it can be set
    // better (an FTDI latency timer above 1 ms on Windows); clears it otherwise.
    void showLatencyHint(const std::string& port);
    void showPinLevels(std::uint8_t levels);
    // One reading of the pins for the monitor: the directions in force go
    // out (0x5F while every pin is an input), so a driven pin stays driven.
    [[nodiscard]] quorvane::device::PinReading readPinLevels();

    void FormCreate();
    void FormClose();

    void shadePin1();
    void setUpStatusPanels();
    void setUpTimers();
    void wireEvents();
    void letEnterClickButtons();
    void setUpHistory();
    // The pages take the room below the controls when there is enough; they
    // are built the first time they are needed.
    void placePages();
    quorvane::app::PagesArea& pages();
    // The pages that work the device, after the history.
    void addDevicePages();
    [[nodiscard]] bool pagesShown() const;
    // What the polls read, for the history; the readings of that kind
    // stopped: the history shows a gap.
    void recordProbe(quorvane::Clock::time_point at, std::chrono::system_clock::time_point wallAt,
                     int reading);
    void recordPins(std::uint8_t levels);
    void endProbeHistory();
    void endPinHistory();

    // --- long exchanges run for the pages ----------------------------------------
    void runPageExchange(quorvane::app::DevicePage& page, quorvane::device::LongExchange& exchange);
    void stopPageExchange();
    void pageExchangeFinished();
    // Closing while a page's exchange holds the link: asks it to end and
    // waits a little for the device to be back in step, so that a stream
    // does not go on after the window.
    void endPageExchangeBeforeClosing();
    // A click that needs the line while a page's long exchange holds it: the
    // exchange is asked to end and the click runs once the link is free.
    // True when the click was put off.
    bool deferWhileHeld(void (TForm1::*handler)());
    // Tell the device pages that the link went up or down. What the device
    // holds they see in device_->state().
    void tellPagesLinkChanged();
    // A page's exchange stopped the PWM: the poll no longer keeps AUX an output.
    void recordPwmStopped();
    // The device is in raw-wire mode (the Power ON button): a page's
    // exchange or pin command re-enters bitbang mode, supplies off.
    [[nodiscard]] bool leavesRawWire() const;

    // --- the Pins page's requests ------------------------------------------------
    // Sends `state` whole (directions first); put off while a page's long
    // exchange holds the link, as the window's own buttons are.
    void applyPagePins(const quorvane::device::PinState& state);
    void applyRequestedPins();

    // --- a cable pulled and plugged back in (the bulk in app/port_watch.*) -------
    void followPorts();
    void deviceWentAway(const QString& port);
    void deviceCameBack(const QString& port);
    // A Disconnect click while the device is away: it is no longer awaited.
    void stopAwaitingDevice();
    quorvane::app::PortWatch* portWatch_ = nullptr; // owned by the window
    bool probePollWasOn_ = false;                   // the polls as the cable went
    bool pinPollWasOn_ = false;
    bool reconnecting_ = false; // a connect to the device that came back runs

    std::unique_ptr<Ui::TForm1> ui;
    QLabel* linkPanel_ = nullptr;                         // owned by StatusBar1
    QLabel* messagePanel_ = nullptr;                      // owned by StatusBar1
    quorvane::app::PollTimer* Timer1 = nullptr;           // owned by the window
    quorvane::app::PollTimer* Timer2 = nullptr;           // owned by the window
    quorvane::app::PagesArea* pages_ = nullptr;           // owned by the window, once built
    quorvane::app::HistoryView* history_ = nullptr;       // owned by pages_
    std::vector<quorvane::app::DevicePage*> devicePages_; // owned by pages_
    quorvane::app::ExchangePump* pump_ = nullptr;         // owned by the window
    quorvane::app::DevicePage* exchangeOwner_ = nullptr;  // whose exchange holds the link
    std::vector<void (TForm1::*)()> deferredClicks_;
    quorvane::app::PinsPage* pinsPage_ = nullptr;           // owned by pages_, once built
    quorvane::app::FrequencyPage* frequencyPage_ = nullptr; // owned by pages_, once built
    // What the window set on the pins (reset by the device's resets; AUX kept
    // an output while the PWM runs), and what the Pins page asked for last.
    // The Pins page's last request (not what the device holds: that is
    // device_->state()), kept while it waits for the link.
    quorvane::device::PinState pinRequest_;
    // What the identification named, handed to pages built later.
    std::optional<quorvane::device::DeviceVersion> deviceVersion_;
    // Every reading the window took; the history view observes it.
    quorvane::app::HistoryModel readingHistory_;

    SerialFactory makeSerial_;
    quorvane::serial::PortSource ports_;
    quorvane::Clock& clock_; // times the device exchanges' pauses
    std::unique_ptr<quorvane::serial::TBlockSerial> ser;
    std::unique_ptr<quorvane::device::BusPirate> device_; // holds the link flag
    std::optional<std::uint32_t> lineSpeed_;
};
