#include "cli/run.h"

#include "cli/console.h"
#include "cli/ports.h"
#include "cli/selftest.h"
#include "cli/watch.h"
#include "device/bus_pirate.h"
#include "device/protocol.h"
#include "device/status_view.h"
#include "serial/clock.h"
#include "serial/open_failure.h"
#include "serial/tblockserial.h"
#include "serial/usb_ports.h"

#include <string_view>

namespace quorvane::cli {

namespace {

using device::Outcome;

// The message panel of a window that is not there: keeps the last text, so
// that a failure can say what the exchange reported.
class LastMessage final : public device::StatusView {
public:
    void setMessage(std::string_view text) override { text_ = text; }
    void repaintStatus() override {}
    [[nodiscard]] const std::string& text() const { return text_; }

private:
    std::string text_;
};

// One run's link, connected as the window connects and left as the window's
// disconnect leaves it.
class Session {
public:
    // `note`, when given, goes to standard error once the port is open.
    Session(const CommandLine& line, std::optional<std::string> note, std::ostream& out,
            std::ostream& err)
        : line_(line)
        , note_(std::move(note))
        , out_(out)
        , err_(err)
        , pirate_(ser_, SteadyClock::instance(), messages_) {}

    int run() {
        if (const int error = pirate_.openLink(line_.port); error != 0) {
            err_ << serial::describeOpenFailure(error, line_.port) << '\n';
            return ExitPortNotOpened;
        }
        if (note_)
            err_ << *note_ << '\n';
        // The device may sit at its text terminal: connect as the window does.
        if (pirate_.BP_EnterBinMode() <= 0) {
            pirate_.closeLink();
            if (stops_.status() != 0)
                return stops_.status();
            err_ << line_.port << ": " << messages_.text() << ".\n"
                 << "Check that a Bus Pirate is on this port and powered.\n";
            return ExitNoAnswer;
        }
        const int status = line_.command == Command::Watch ? watchReadings() : oneExchange();
        // Back to the text terminal, as the window's disconnect leaves it
        // (after "power on" the device stays in raw-wire mode and cannot).
        pirate_.BP_ExitBinMode();
        pirate_.closeLink();
        return status;
    }

private:
    // False, with the reason on standard error, when the device did not
    // answer as expected.
    bool answered(const Outcome& outcome) {
        if (outcome.answered())
            return true;
        err_ << line_.port << ": the device did not answer as expected: "
             << (outcome.reply == Outcome::Reply::Missing ? "no reply in time" : "a wrong reply")
             << " (expected " << outcome.awaited << ").\n";
        return false;
    }

    // A one-shot command. A stop that came meanwhile wins over the result,
    // which is then not printed: the exchange may have been cut short by it.
    int oneExchange() {
        if (stops_.status() != 0) // during the connect: no exchange begins
            return stops_.status();
        std::string result;
        const bool ok = exchange(result);
        if (stops_.status() != 0)
            return stops_.status();
        if (!ok)
            return ExitNoAnswer;
        out_ << result << std::flush;
        return ExitDone;
    }

    // Runs the command's exchange; `result` gets what to print.
    bool exchange(std::string& result) {
        switch (line_.command) {
        case Command::Info: {
            device::InfoReading info = pirate_.readInfo();
            result = std::move(info.text); // as received, line ends and all
            return answered(info.outcome);
        }
        case Command::Voltage: {
            int reading = 0;
            const Outcome outcome = pirate_.UpdateADC([&reading](int value) { reading = value; });
            result = std::to_string(reading) + '\n';
            return answered(outcome);
        }
        case Command::Pins: {
            const auto pins = pirate_.readPins(); // connected here, so there is a reading
            if (!pins)
                return false;
            result = pinLevelsText(pins->levels) + '\n';
            return answered(pins->outcome);
        }
        case Command::PowerOn:
            return answered(pirate_.rawWirePowerOn());
        case Command::PowerOff:
            return answered(pirate_.rawWirePowerOff());
        case Command::PwmSetup:
            return answered(pirate_.pwmSetup(line_.pwm));
        case Command::PwmOff:
            return answered(pirate_.pwmClear());
        case Command::Watch:
        case Command::Ports:
        case Command::Selftest:
            break;
        }
        return false;
    }

    // Readings until stopped: Ctrl+C, SIGTERM and a closed output are the
    // normal ends, so they exit 0.
    int watchReadings() {
        const WatchOptions& options = line_.watch;
        WatchIo io{SteadyClock::instance(),
                   [this](Clock::time_point deadline) { return stops_.waitUntil(deadline); },
                   [this, &options]() { return readTick(options); }, out_,
                   std::chrono::system_clock::now()};
        return watch(options, io) == WatchEnd::NoAnswer ? ExitNoAnswer : ExitDone;
    }

    std::optional<Sample> readTick(const WatchOptions& options) {
        Sample sample;
        if (options.voltage &&
            !answered(pirate_.UpdateADC([&sample](int value) { sample.reading = value; })))
            return std::nullopt;
        if (options.pins) {
            const auto pins = pirate_.readPins();
            if (!pins || !answered(pins->outcome))
                return std::nullopt;
            sample.pins = pins->levels;
        }
        return sample;
    }

    const CommandLine& line_;
    std::optional<std::string> note_;
    std::ostream& out_;
    std::ostream& err_;
    StopRequests stops_;
    serial::TBlockSerial ser_;
    LastMessage messages_;
    device::BusPirate pirate_;
};

} // namespace

std::string pinLevelsText(std::uint8_t pins) {
    std::string text;
    for (const device::protocol::Pin pin : device::protocol::PinsInBitOrder) {
        if (!text.empty())
            text += ' ';
        text += device::protocol::pinName(pin);
        text += device::protocol::pinLevel(pins, pin) ? "=1" : "=0";
    }
    return text;
}

int run(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const std::vector<serial::PortRecord> ports = serial::listSerialPorts();
    if (line.command == Command::Ports) {
        printPorts(ports, out);
        return ExitDone;
    }
    CommandLine chosen = line;
    if (const auto port = portToOpen(line, ports, err))
        chosen.port = *port;
    else
        return ExitBadUsage;
    // A device without the v3 binary mode gets no byte.
    if (const auto refusal = serial::refusalToConnect(ports, chosen.port)) {
        err << *refusal << '\n';
        return ExitNoAnswer;
    }
    if (line.command == Command::Selftest)
        return selftest(chosen, ports, out, err);
    // What the port's USB chip costs: always for watch, which runs long;
    // for one-shot commands only when asked, so that scripts stay quiet.
    const auto record = serial::findPort(ports, chosen.port);
    const bool noting = line.command == Command::Watch || line.verbose;
    Session session(chosen, noting && record ? serial::latencyHint(*record) : std::nullopt, out,
                    err);
    return session.run();
}

} // namespace quorvane::cli
