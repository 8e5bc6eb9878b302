#include "cli/run.h"

#include "cli/console.h"
#include "cli/last_message.h"
#include "cli/ports.h"
#include "cli/selftest.h"
#include "cli/stream.h"
#include "cli/watch.h"
#include "device/bus_pirate.h"
#include "device/probe_stream.h"
#include "device/protocol.h"
#include "device/pwm_frequency.h"
#include "device/status_view.h"
#include "serial/clock.h"
#include "serial/open_failure.h"
#include "serial/tblockserial.h"
#include "serial/usb_ports.h"

#include <cstdio>
#include <sstream>
#include <string_view>

namespace quorvane::cli {

namespace {

using device::Outcome;

// `text` on standard output: a closed pipe is a normal end, any other failure
// a failure (its reason on `err`), a stop while the output is held its status.
int writtenOrFailed(std::string_view text, StopRequests& stops, std::ostream& err) {
    const OutputResult output = writeStandardOutput(text, stops);
    switch (output.kind) {
    case OutputResult::Kind::Written:
    case OutputResult::Kind::Closed:
        return ExitDone;
    case OutputResult::Kind::Stopped:
        return stops.status();
    case OutputResult::Kind::Failed:
        break;
    }
    err << "quorvane-cli: cannot write the output: " << output.reason << ".\n";
    return ExitOutputFailed;
}

std::string twoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// One run's link, connected as the window connects. The run leaves the device
// in binary bitbang mode, so that the next run (or the window's Connect) is
// answered at its first 0x00, and outputs set by a run keep going; only
// `reset` (and `info`, which resets the device to read its text) takes it
// back to the text terminal.
class Session {
public:
    // `note`, when given, goes to standard error once the port is open.
    Session(const CommandLine& line, std::optional<std::string> note, std::ostream& err)
        : line_(line)
        , note_(std::move(note))
        , err_(err)
        , pirate_(ser_, stops_.pauses(), messages_) {
        pirate_.setStopCheck([this] { return stops_.status() != 0; });
    }

    int run() {
        if (const int error = pirate_.openLink(line_.port); error != 0) {
            err_ << serial::describeOpenFailure(error, line_.port) << '\n';
            return ExitPortNotOpened;
        }
        if (note_)
            err_ << *note_ << '\n';
        // The device may sit at its text terminal: connect as the window does.
        if (!pirate_.enterBinaryMode().answered()) {
            pirate_.closeLink();
            if (stops_.status() != 0)
                return stops_.status();
            err_ << line_.port << ": " << messages_.text() << ".\n"
                 << "Check that a Bus Pirate is on this port and powered.\n";
            return ExitNoAnswer;
        }
        const int status = line_.command == Command::Watch    ? watchReadings()
                           : line_.command == Command::Stream ? streamProbe()
                                                              : oneExchange();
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
        return written(result);
    }

    int written(std::string_view text) { return writtenOrFailed(text, stops_, err_); }

    // Runs the command's exchange; `result` gets what to print.
    bool exchange(std::string& result) {
        switch (line_.command) {
        case Command::Info: {
            device::InfoReading info = pirate_.readInfo();
            result = std::move(info.text); // as received, line ends and all
            return answered(info.outcome);
        }
        case Command::Voltage: {
            const device::VoltageReading voltage = pirate_.readVoltage();
            result =
                (line_.raw ? std::to_string(voltage.reading)
                           : twoDecimals(voltage.reading * device::protocol::ProbeVoltsPerStep)) +
                '\n';
            return answered(voltage.outcome);
        }
        case Command::Pins: {
            const device::PinReading pins = pirate_.readPins();
            result = pinLevelsText(pins.levels) + '\n';
            return answered(pins.outcome);
        }
        // Bitbang mode's own pin command, not the window's raw-wire bytes: the
        // supplies then stay as set when the next run's 0x00 comes.
        case Command::PowerOn:
            return answered(pirate_.bitbangPower(true));
        case Command::PowerOff:
            return answered(pirate_.bitbangPower(false));
        case Command::PwmSetup:
            if (line_.pwmByFrequency)
                result = "PWM at " + twoDecimals(device::pwmFrequency(line_.pwm)) +
                         " Hz, duty cycle " + twoDecimals(device::pwmDutyPercent(line_.pwm)) +
                         " %\n";
            return answered(pirate_.pwmSetup(line_.pwm));
        case Command::PwmOff:
            return answered(pirate_.pwmClear());
        case Command::Reset:
            return answered(pirate_.resetToTerminal());
        case Command::Watch:
        case Command::Stream:
        case Command::Ports:
        case Command::Selftest:
            break;
        }
        return false;
    }

    // Readings until stopped: Ctrl+C, SIGTERM, SIGHUP and a closed output are
    // the normal ends, so they exit 0.
    int watchReadings() {
        const WatchOptions& options = line_.watch;
        WatchIo io{SteadyClock::instance(),
                   [this](Clock::time_point deadline) { return stops_.waitUntil(deadline); },
                   [this, &options]() { return readTick(options); },
                   [this](std::string_view text) { return writeStandardOutput(text, stops_); },
                   [] { return std::chrono::system_clock::now(); }};
        const WatchResult result = watch(options, io);
        if (result.skipped > 0)
            err_ << "quorvane-cli: readings skipped: " << result.skipped
                 << " (an exchange outlasted the interval).\n";
        switch (result.end) {
        case WatchEnd::NoAnswer:
            return ExitNoAnswer;
        case WatchEnd::OutputFailed:
            err_ << "quorvane-cli: cannot write the output: " << result.reason << ".\n";
            return ExitOutputFailed;
        case WatchEnd::Finished:
        case WatchEnd::Stopped:
        case WatchEnd::OutputClosed:
            break;
        }
        return ExitDone;
    }

    // The probe at the line's full rate until the count or a stop; as for
    // watch, a stop and a closed output are normal ends.
    int streamProbe() {
        device::ProbeStream stream;
        StreamIo io{pirate_, SteadyClock::instance(),
                    [this](Clock::time_point deadline) { return stops_.waitUntil(deadline); },
                    [this] { return stops_.urgent(); },
                    [this](std::string_view text) { return writeStandardOutput(text, stops_); }};
        const StreamResult result = streamSamples(line_.stream, stream, io);
        if (result.end == StreamEnd::OutputClosed)
            return ExitDone;
        reportStream(stream, result);
        switch (result.end) {
        case StreamEnd::NoAnswer:
            answered(stream.outcome());
            return ExitNoAnswer;
        case StreamEnd::OutputFailed:
            err_ << "quorvane-cli: cannot write the output: " << result.reason << ".\n";
            return ExitOutputFailed;
        case StreamEnd::Finished:
        case StreamEnd::Stopped:
        case StreamEnd::OutputClosed:
            break;
        }
        return ExitDone;
    }

    // What came and how fast, and where the times come from.
    void reportStream(const device::ProbeStream& stream, const StreamResult& result) {
        err_ << "quorvane-cli: " << stream.received() << " samples received, " << result.written
             << " written; times at the line's nominal "
             << static_cast<int>(device::ProbeStream::nominalRate()) << " a second";
        if (const auto measured = stream.measuredRate())
            err_ << ", " << twoDecimals(*measured) << " a second measured";
        err_ << ".\n";
        if (stream.slips() > 0)
            err_ << "quorvane-cli: the framing slipped " << stream.slips() << " times ("
                 << stream.droppedBytes() << " bytes dropped): bytes were lost on the line.\n";
        if (result.missed > 0)
            err_ << "quorvane-cli: " << result.missed
                 << " samples not written: the output did not keep up.\n";
    }

    std::optional<Sample> readTick(const WatchOptions& options) {
        Sample sample;
        if (options.voltage) {
            const device::VoltageReading voltage = pirate_.readVoltage();
            if (!answered(voltage.outcome))
                return std::nullopt;
            sample.reading = voltage.reading;
        }
        if (options.pins) {
            const device::PinReading pins = pirate_.readPins();
            if (!answered(pins.outcome))
                return std::nullopt;
            sample.pins = pins.levels;
        }
        return sample;
    }

    const CommandLine& line_;
    std::optional<std::string> note_;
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

int run(const CommandLine& line, std::ostream& err) {
    const std::vector<serial::PortRecord> ports = serial::listSerialPorts();
    if (line.command == Command::Ports) {
        std::ostringstream listing;
        printPorts(ports, listing);
        StopRequests stops;
        return writtenOrFailed(listing.str(), stops, err);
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
    if (line.command == Command::Selftest) {
        StopRequests stops;
        std::ostringstream report;
        const int status = selftest(chosen, ports, stops, report, err);
        if (stops.status() != 0)
            return stops.status();
        const int output = writtenOrFailed(report.str(), stops, err);
        return output != ExitDone ? output : status;
    }
    // What the port's USB chip costs: always for watch, which runs long;
    // for one-shot commands only when asked, so that scripts stay quiet.
    const auto record = serial::findPort(ports, chosen.port);
    const bool noting =
        line.command == Command::Watch || line.command == Command::Stream || line.verbose;
    Session session(chosen, noting && record ? serial::latencyHint(*record) : std::nullopt, err);
    return session.run();
}

} // namespace quorvane::cli
