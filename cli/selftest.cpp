#include "cli/selftest.h"

#include "cli/last_message.h"
#include "cli/ports.h"
#include "device/bus_pirate.h"
#include "device/decimal_text.h"
#include "device/line_speed.h"
#include "device/recovery.h"
#include "device/status_view.h"
#include "serial/clock.h"
#include "serial/line_backend.h"
#include "serial/open_failure.h"
#include "serial/outside_text.h"
#include "serial/tblockserial.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::cli {

namespace {

using device::Outcome;

// The system's line, counting the bytes each way and keeping the line
// settings, so that an exchange's wire time can be told.
class CountingLine final : public serial::LineBackend {
public:
    explicit CountingLine(std::unique_ptr<serial::LineBackend> line)
        : line_(std::move(line)) {}

    int open(const std::string& name) override { return line_->open(name); }
    void close() override { line_->close(); }
    [[nodiscard]] bool isOpen() const override { return line_->isOpen(); }
    int configure(const serial::LineSettings& settings) override {
        settings_ = settings;
        return line_->configure(settings);
    }
    serial::WaitResult waitAndRead(Clock::duration timeout, std::string& into) override {
        const std::size_t before = into.size();
        const serial::WaitResult result = line_->waitAndRead(timeout, into);
        received_ += into.size() - before;
        return result;
    }
    int write(std::string_view data, Clock::duration timeout, int timeoutCode) override {
        const int error = line_->write(data, timeout, timeoutCode);
        if (error == 0)
            sent_ += data.size();
        return error;
    }
    bool waitOutputDrained(Clock::duration timeout) override {
        return line_->waitOutputDrained(timeout);
    }

    [[nodiscard]] std::size_t bytes() const { return sent_ + received_; }
    // One byte's time on the wire: start bit, data, parity, stop bits.
    [[nodiscard]] double byteMicroseconds() const {
        const double stopBits = settings_.stopBitCode == 0   ? 1.0
                                : settings_.stopBitCode == 1 ? 1.5
                                                             : 2.0;
        const int parityBits = settings_.parity == 'N' || settings_.parity == 'n' ? 0 : 1;
        const double bits = 1 + settings_.dataBits + parityBits + stopBits;
        return settings_.baud > 0 ? bits * 1e6 / settings_.baud : 0.0;
    }

private:
    std::unique_ptr<serial::LineBackend> line_;
    serial::LineSettings settings_;
    std::size_t sent_ = 0;
    std::size_t received_ = 0;
};

struct Step {
    std::string name;
    std::function<Outcome()> exchange;
};

struct StepResult {
    std::string name;
    Outcome outcome;
    double tookMs = 0;
    double wireMs = 0;
};

// A PWM setting any device takes: 50 % duty cycle high byte, the longest period.
constexpr device::PwmSetting TestPwm{50, 0, 255, 255};

// The window's exchanges, in the order a session with it runs them.
// What the window's Connect does after its entry: a device that gave no
// answer is looked for (another speed, another mode) and brought back;
// `found` says where.
Outcome entryAsTheWindowConnects(device::BusPirate& pirate, serial::TBlockSerial& ser,
                                 StopRequests& stops, std::string& found) {
    const Outcome entry = pirate.enterBinaryMode();
    const auto recovery = device::recoverAfterEntry(ser, stops.pauses(), pirate.state(), entry,
                                                    [&stops] { return stops.status() != 0; });
    if (!recovery)
        return entry;
    found = recovery->describe();
    return recovery->recovered() ? Outcome{} : entry;
}

std::vector<Step> windowSteps(device::BusPirate& pirate, serial::TBlockSerial& ser,
                              StopRequests& stops, std::string& found,
                              std::string& identification) {
    return {
        {"entry", [&] { return entryAsTheWindowConnects(pirate, ser, stops, found); }},
        {"identification",
         [&pirate, &identification] {
             device::InfoReading info = pirate.readInfo();
             identification = std::move(info.text);
             return info.outcome;
         }},
        {"pins", [&pirate] { return pirate.readPins().outcome; }},
        {"probe", [&pirate] { return pirate.readVoltage().outcome; }},
        {"pwm set", [&pirate] { return pirate.pwmSetup(TestPwm); }},
        {"pwm clear", [&pirate] { return pirate.pwmClear(); }},
        {"power on (window)", [&pirate] { return pirate.rawWirePowerOn(); }},
        // Power on leaves the device in raw-wire mode; the window's next
        // exchange begins with this re-entry.
        {"re-entry", [&pirate] { return pirate.bitbangReentry(); }},
        {"power off (window)", [&pirate] { return pirate.rawWirePowerOff(); }},
    };
}

// The command line's own power switch: bitbang mode's pin command with the
// power bit, on and off.
std::vector<Step> commandLinePowerSteps(device::BusPirate& pirate) {
    return {
        {"power on (cli)", [&pirate] { return pirate.bitbangPower(true); }},
        {"power off (cli)", [&pirate] { return pirate.bitbangPower(false); }},
    };
}

std::string milliseconds(double ms) {
    return device::decimalText(ms, 1) + " ms";
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

std::string verdict(const Outcome& outcome) {
    switch (outcome.reply) {
    case Outcome::Reply::Answered:
        return "ok";
    case Outcome::Reply::Missing:
        return "FAILED: no reply in time (expected " + outcome.awaited + ")";
    case Outcome::Reply::Wrong:
        return "FAILED: a wrong reply (expected " + outcome.awaited + ")";
    case Outcome::Reply::Busy:
        return "FAILED: the link was held by another exchange";
    }
    return {};
}

void reportPort(const std::string& port, const std::vector<serial::PortRecord>& ports,
                std::ostream& out) {
    out << "port: " << serial::escapedControls(port) << '\n';
    const auto record = serial::findPort(ports, port);
    if (!record) {
        out << "usb: the system lists no such port with a device behind it\n";
        return;
    }
    out << "usb: " << serial::usbDeviceText(*record) << '\n';
    const auto model = serial::modelName(serial::recognizeBusPirate(*record));
    out << "looks like: " << (model.empty() ? std::string("no Bus Pirate") : std::string(model))
        << '\n';
    out << "latency timer: "
        << (record->latencyTimerMs ? std::to_string(*record->latencyTimerMs) + " ms"
                                   : std::string("not told by the system"))
        << '\n';
}

void reportIdentification(const std::string& text, std::ostream& out) {
    out << "identification:\n";
    std::string line;
    for (const char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            out << "  " << serial::escapedControls(line) << '\n';
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        out << "  " << serial::escapedControls(line) << '\n';
}

Outcome switchedTo(serial::TBlockSerial& ser, device::BusPirate& pirate, std::uint32_t baud) {
    const device::LineSpeedSwitch result = device::switchLineSpeed(ser, pirate.state(), baud);
    Outcome outcome;
    if (!result.switched)
        outcome.note(Outcome::Reply::Missing, result.failure);
    return outcome;
}

// A stop between the exchanges still leaves the device as the test's last one
// does: reset, so that the PWM output and the supplies are off, at its text
// terminal. After the window's power on it sits in raw-wire mode, where 0x00
// brings it back to bitbang mode first; a device that does not answer that
// is at its terminal already or gone, and gets no reset. A second stop skips
// what is left. Returns whether the device acknowledged the reset.
bool resetAfterStop(device::BusPirate& pirate, const StopRequests& stops) {
    if (stops.urgent() || !pirate.bitbangReentry().answered() || stops.urgent())
        return false;
    return pirate.resetToTerminal().answered();
}

void reportStop(bool reset, std::ostream& err) {
    if (reset)
        err << "quorvane-cli: selftest stopped; the device was reset (PWM output and "
               "supplies off).\n";
    else
        err << "quorvane-cli: selftest stopped; the device was not reset (a second stop, or "
               "no answer): unless it is at its text terminal, its PWM output and supplies may "
               "still be on.\n";
}

} // namespace

int selftest(const CommandLine& line, const std::vector<serial::PortRecord>& ports,
             StopRequests& stops, std::ostream& out, std::ostream& err) {
    auto counting = std::make_unique<CountingLine>(serial::makeSystemLine());
    CountingLine& wire = *counting;
    serial::TBlockSerial ser(std::move(counting), SteadyClock::instance());
    LastMessage messages;
    device::BusPirate pirate(ser, stops.pauses(), messages);
    pirate.setStopCheck([&stops] { return stops.status() != 0; });

    if (const int error = pirate.openLink(line.port); error != 0) {
        err << serial::describeOpenFailure(error, line.port) << '\n';
        return ExitPortNotOpened;
    }
    out << "quorvane-cli " << QUORVANE_VERSION << " selftest\n";
    // Read again now the port is open: the link's own settings (Linux's low
    // latency) are in force.
    const std::vector<serial::PortRecord> openPorts = serial::listSerialPorts();
    reportPort(line.port, serial::findPort(openPorts, line.port) ? openPorts : ports, out);

    std::string found;
    std::string identification;
    std::vector<Step> steps = windowSteps(pirate, ser, stops, found, identification);
    if (line.speed) {
        // Every exchange at the speed asked for; the identification's reset
        // brings 115200 back, so the switch comes after it.
        steps.insert(steps.begin() + 2,
                     {"line speed", [&] { return switchedTo(ser, pirate, *line.speed); }});
    }
    for (Step& step : commandLinePowerSteps(pirate))
        steps.push_back(std::move(step));
    // Back to the text terminal, as a reset leaves the device.
    steps.push_back({"back to terminal", [&pirate] { return pirate.resetToTerminal(); }});

    std::vector<StepResult> results;
    bool inBinaryMode = false; // from the entry on, until the last step's reset
    for (const Step& step : steps) {
        if (stops.status() != 0)
            break; // the caller ends with the stop's status; the port closes below
        const std::size_t bytesBefore = wire.bytes();
        const auto start = SteadyClock::instance().now();
        const Outcome outcome = step.exchange();
        const std::chrono::duration<double, std::milli> took =
            SteadyClock::instance().now() - start;
        results.push_back(
            {step.name, outcome, took.count(),
             static_cast<double>(wire.bytes() - bytesBefore) * wire.byteMicroseconds() / 1000.0});
        // Without binary mode no other exchange can answer: they are not run.
        if (step.name == "entry" && !outcome.answered())
            break;
        inBinaryMode = &step != &steps.back();
    }
    if (stops.status() != 0 && inBinaryMode) {
        const bool reset = resetAfterStop(pirate, stops);
        pirate.closeLink();
        reportStop(reset, err);
        return stops.status();
    }
    pirate.closeLink();

    if (!found.empty())
        out << "found: " << found << '\n';
    reportIdentification(identification, out);
    out << padded("exchange", 20) << padded("took", 11) << padded("wire floor", 12) << "result\n";
    std::string failed;
    for (const StepResult& result : results) {
        out << padded(result.name, 20) << padded(milliseconds(result.tookMs), 11)
            << padded(milliseconds(result.wireMs), 12) << verdict(result.outcome) << '\n';
        if (!result.outcome.answered())
            failed += (failed.empty() ? "" : ", ") + result.name;
    }
    if (results.size() < steps.size())
        out << "not run without binary mode: " << steps.size() - results.size() << " exchanges\n";
    if (failed.empty()) {
        out << "result: every exchange answered as expected\n";
        return ExitDone;
    }
    out << "result: not answered as expected: " << failed << '\n';
    err << serial::escapedControls(line.port)
        << ": the device did not answer as expected in: " << failed << ".\n";
    return ExitNoAnswer;
}

} // namespace quorvane::cli
