#include "cli/run.h"

#include "cli/console.h"
#include "cli/flash.h"
#include "cli/last_message.h"
#include "cli/pin_record.h"
#include "cli/ports.h"
#include "cli/selftest.h"
#include "cli/stream.h"
#include "cli/watch.h"
#include "device/board_test.h"
#include "device/bus_pirate.h"
#include "device/decimal_text.h"
#include "device/device_version.h"
#include "device/frequency_count.h"
#include "device/pin_state.h"
#include "device/probe_stream.h"
#include "device/protocol.h"
#include "device/pwm_frequency.h"
#include "device/status_view.h"
#include "serial/clock.h"
#include "serial/open_failure.h"
#include "serial/outside_text.h"
#include "serial/tblockserial.h"
#include "serial/usb_ports.h"

#include <functional>
#include <sstream>
#include <string_view>

namespace quorvane::cli {

namespace {

using device::LongExchange;
using device::Outcome;

constexpr std::string_view BoardTestWarning =
    "The board test switches the supplies on and drives every pin: disconnect the circuit.\n"
    "The long test needs jumpers: on v3 Vpu to +5V and ADC to +3.3V, on v4 ADC to +3.3V.\n"
    "On v4 every run rewrites a byte of the EEPROM: do not run it in a loop.\n";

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

// What to say about the port once it is open; nothing: nothing to say.
using PortNotes = std::function<std::optional<std::string>()>;

// One run's link, connected as the window connects. The run leaves the device
// in binary bitbang mode, so that the next run (or the window's Connect) is
// answered at its first 0x00, and outputs set by a run keep going; only
// `reset` (and `info`, which resets the device to read its text) takes it
// back to the text terminal.
class Session {
public:
    // What `notes` give goes to standard error once the port is open.
    Session(const CommandLine& line, PortNotes notes, const std::optional<serial::PortRecord>& port,
            std::ostream& err)
        : line_(line)
        , notes_(std::move(notes))
        , err_(err)
        , pirate_(ser_, stops_.pauses(), messages_)
        , record_(PinRecord::defaultFolder(), line.port, port)
        , shownPort_(serial::escapedControls(line.port)) {
        pirate_.setStopCheck([this] { return stops_.status() != 0; });
    }

    int run() {
        if (const int error = pirate_.openLink(line_.port); error != 0) {
            err_ << serial::describeOpenFailure(error, line_.port) << '\n';
            return ExitPortNotOpened;
        }
        if (const auto notes = notes_ ? notes_() : std::nullopt)
            err_ << *notes << '\n';
        absorbOwedAnswer();
        // The device may sit at its text terminal: connect as the window does.
        if (!pirate_.enterBinaryMode().answered()) {
            pirate_.closeLink();
            if (stops_.status() != 0)
                return stops_.status();
            err_ << shownPort_ << ": " << messages_.text() << ".\n"
                 << "Check that a Bus Pirate is on this port and powered.\n";
            return ExitNoAnswer;
        }
        loadPins();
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
        err_ << shownPort_ << ": the device did not answer as expected: "
             << (outcome.reply == Outcome::Reply::Missing ? "no reply in time" : "a wrong reply")
             << " (expected " << outcome.awaited << ").\n";
        return false;
    }

    // An earlier run stopped during a count and left before the device
    // answered: what is still on its way would throw the connect out of step.
    void absorbOwedAnswer() {
        const auto owedUntil = record_.answerOwedUntil();
        if (!owedUntil)
            return;
        const auto left = *owedUntil - std::chrono::system_clock::now();
        if (left > Clock::duration::zero()) {
            verboseNote("waiting for the answer an interrupted count still owes");
            pirate_.absorbLateAnswer(std::chrono::ceil<Milliseconds>(left));
        }
        record_.clearAnswerOwed();
    }

    // What earlier runs set, unless this command resets the device or the
    // device came from its text terminal (plugged in or reset since).
    void loadPins() {
        switch (line_.command) {
        case Command::Info:
        case Command::Reset:
        case Command::BoardTest:
            record_.forget();
            return;
        default:
            break;
        }
        LoadedPins loaded = record_.load();
        if (!loaded.note.empty())
            verboseNote(loaded.note);
        if (!pirate_.enteredAtFirstZero() && !loaded.state.isReset()) {
            verboseNote("the device came from its text terminal: its pins are as after a reset");
            loaded.state = {};
            record_.forget();
        }
        pins_ = loaded.state;
    }

    void verboseNote(std::string_view note) {
        if (line_.verbose)
            err_ << "quorvane-cli: " << note << ".\n";
    }

    void savePins() {
        if (std::string why; !record_.save(pins_, why))
            verboseNote(why + " (the next run will take the device as after a reset)");
    }

    // A one-shot command. A stop that came meanwhile wins over the result,
    // which is then not printed: the exchange may have been cut short by it.
    int oneExchange() {
        if (stops_.status() != 0) // during the connect: no exchange begins
            return stops_.status();
        std::string result;
        const int status = exchange(result);
        if (stops_.status() != 0)
            return stops_.status();
        if (status == ExitNoAnswer)
            return status;
        const int output = written(result);
        return output != ExitDone ? output : status;
    }

    int written(std::string_view text) { return writtenOrFailed(text, stops_, err_); }

    // Runs the command's exchange; `result` gets what to print. Returns the
    // exit status: done, no answer, or an answer that is a failure.
    int exchange(std::string& result) {
        switch (line_.command) {
        case Command::Info: {
            const device::InfoReading info = pirate_.readInfo();
            // As received, line ends and all; a control character in it must
            // not drive the user's terminal.
            result = serial::escapedControls(info.text, serial::LineEnds::Kept);
            if (!info.text.empty())
                result +=
                    "\n" +
                    serial::escapedControls(device::parseIdentification(info.text).describe()) +
                    "\n";
            return status(info.outcome);
        }
        case Command::Voltage: {
            const device::VoltageReading voltage = pirate_.readVoltage();
            result = (line_.raw ? std::to_string(voltage.reading)
                                : device::decimalText(
                                      voltage.reading * device::protocol::ProbeVoltsPerStep, 2)) +
                     '\n';
            return status(voltage.outcome);
        }
        case Command::Pins:
            return pins(result);
        // Bitbang mode's own pin command, not the window's raw-wire bytes: the
        // supplies then stay as set when the next run's 0x00 comes. The
        // driven levels and the pull-ups go with them as they are.
        case Command::PowerOn:
        case Command::PowerOff: {
            pins_.power = line_.command == Command::PowerOn;
            const device::PinReading reading = pirate_.setLevels(pins_.levelByte());
            savePins();
            return status(reading.outcome);
        }
        case Command::PwmSetup:
            if (line_.pwmByFrequency)
                result = "PWM at " + device::decimalText(device::pwmFrequency(line_.pwm), 2) +
                         " Hz, duty cycle " +
                         device::decimalText(device::pwmDutyPercent(line_.pwm), 2) + " %\n";
            return pwm(pirate_.pwmSetup(line_.pwm), true);
        case Command::PwmOff:
            return pwm(pirate_.pwmClear(), false);
        case Command::Reset:
            return status(pirate_.resetToTerminal());
        case Command::Freq:
            return frequency(result);
        case Command::BoardTest:
            return boardTest(result);
        case Command::Flash:
            return flash(result);
        case Command::Watch:
        case Command::Stream:
        case Command::Ports:
        case Command::Selftest:
            break;
        }
        return ExitNoAnswer;
    }

    int status(const Outcome& outcome) { return answered(outcome) ? ExitDone : ExitNoAnswer; }

    int pwm(const Outcome& outcome, bool running) {
        pins_.pwmOnAux = running;
        savePins();
        return status(outcome);
    }

    // A read sends the directions in force, so that it never releases a
    // driven pin; a write sends the directions and then the levels byte,
    // which carries the supplies and pull-ups as they are.
    int pins(std::string& result) {
        using Role = PinAssignment::Role;
        const bool writing = !line_.pinAssignments.empty() || line_.pullUps.has_value();
        for (const PinAssignment& assignment : line_.pinAssignments) {
            if (assignment.role == Role::Input)
                pins_.makeInput(assignment.pin);
            else
                pins_.driveOutput(assignment.pin, assignment.role == Role::High);
        }
        if (line_.pullUps)
            pins_.pullUps = *line_.pullUps;
        device::PinReading reading;
        if (writing)
            reading = pirate_.applyPins(pins_.directionByte(), pins_.levelByte());
        else if (pins_.directionByte() == device::protocol::AllPinsInput)
            reading = pirate_.readPins();
        else
            reading = pirate_.setDirections(pins_.directionByte());
        if (writing)
            savePins();
        if (!answered(reading.outcome))
            return ExitNoAnswer;
        result = pinLevelsText(reading.levels) + '\n';
        return reportConflicts(reading.levels);
    }

    int reportConflicts(std::uint8_t levels) {
        const std::uint8_t conflicts = pins_.conflicts(levels);
        for (const device::protocol::Pin pin : device::protocol::PinsInBitOrder) {
            if ((conflicts & device::pinBit(pin)) == 0)
                continue;
            const bool driven = device::protocol::pinLevel(pins_.levels, pin);
            err_ << shownPort_ << ": " << device::protocol::pinName(pin) << " is driven "
                 << (driven ? "high (1)" : "low (0)") << " but reads "
                 << (driven ? "low (0)" : "high (1)")
                 << ": something else on the circuit drives it.\n";
        }
        return conflicts != 0 ? ExitDeviceFailed : ExitDone;
    }

    // Runs a long exchange from this loop: slices of the line's wait with
    // the stop check between them. A stop asks the exchange to end and
    // allows it half a second to leave the device in step.
    LongExchange::Progress runLong(LongExchange& exchange) {
        if (!answered(pirate_.begin(exchange)))
            return LongExchange::Progress::Failed;
        LongExchange::Progress progress = LongExchange::Progress::Waiting;
        while (progress == LongExchange::Progress::Waiting && stops_.status() == 0)
            progress = pirate_.pump(PumpSlice);
        if (progress != LongExchange::Progress::Waiting)
            return progress;
        pirate_.requestStop();
        const Deadline giveUp(SteadyClock::instance(), StopAllowance);
        while (progress == LongExchange::Progress::Waiting && !giveUp.expired() && !stops_.urgent())
            progress = pirate_.pump(PumpSlice);
        if (progress == LongExchange::Progress::Waiting) {
            // Out of time: the device still owes its answer to the stop. The
            // next run absorbs it before its connect; the exchange is given
            // up with the link, before it goes.
            record_.noteAnswerOwed(std::chrono::system_clock::now() +
                                   device::protocol::CountPatience);
            pirate_.closeLink();
        }
        return progress;
    }

    int frequency(std::string& result) {
        device::FrequencyCount count;
        const LongExchange::Progress progress = runLong(count);
        if (stops_.status() != 0)
            return stops_.status();
        if (count.unsupported()) {
            err_ << shownPort_ << ": this firmware has no frequency counter ("
                 << device::CounterFirmware << " has it); the device is back in step.\n";
            return ExitNoAnswer;
        }
        if (progress != LongExchange::Progress::Done || !count.hertz())
            return status(count.outcome());
        result = std::to_string(*count.hertz()) + " Hz\n";
        if (pins_.pwmOnAux) {
            err_ << shownPort_ << ": the count stopped the PWM output that ran on AUX.\n";
            pins_.pwmOnAux = false;
            savePins();
        }
        return ExitDone;
    }

    int boardTest(std::string& result) {
        err_ << BoardTestWarning;
        device::BoardTest test(line_.longBoardTest ? device::BoardTest::Length::Long
                                                   : device::BoardTest::Length::Short);
        const LongExchange::Progress progress = runLong(test);
        if (stops_.status() != 0)
            return stops_.status();
        if (!test.failedChecks())
            return status(test.outcome());
        result = boardTestReport(*test.failedChecks(), line_.longBoardTest);
        if (progress != LongExchange::Progress::Done)
            return status(test.outcome());
        return *test.failedChecks() == 0 ? ExitDone : ExitDeviceFailed;
    }

    // SPI mode's entry and exit reset the pins, the supplies and the pull-ups.
    int flash(std::string& result) {
        const int status = runFlash(line_.flash, pirate_, stops_, err_, result);
        pins_ = {};
        savePins();
        return status;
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
            err_ << ", " << device::decimalText(*measured, 2) << " a second measured";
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

    static constexpr Milliseconds PumpSlice{50};
    static constexpr Milliseconds StopAllowance{350};

    const CommandLine& line_;
    PortNotes notes_;
    std::ostream& err_;
    StopRequests stops_;
    serial::TBlockSerial ser_;
    LastMessage messages_;
    device::BusPirate pirate_;
    PinRecord record_;
    const std::string shownPort_; // the name as typed, made safe to print
    device::PinState pins_;
};

// What a run says about its port once it is open, read from the system then,
// so that the link's own settings (Linux's low latency) show: with --verbose
// the port's USB device and driver; and what the port's USB chip costs, always
// for watch, which runs long, and for one-shot commands only when asked, so
// that scripts stay quiet. Nothing when there is nothing to say.
PortNotes portNotes(const CommandLine& line) {
    const bool noting =
        line.command == Command::Watch || line.command == Command::Stream || line.verbose;
    if (!noting)
        return {};
    return [&line]() -> std::optional<std::string> {
        const auto record = serial::findPort(serial::listSerialPorts(), line.port);
        std::string notes;
        if (line.verbose)
            notes = record ? serial::openPortDetails(*record)
                           : serial::escapedControls(line.port) +
                                 ": the system lists no such port with a device behind it";
        if (const auto hint = record ? serial::latencyHint(*record) : std::nullopt)
            notes += (notes.empty() ? "" : "\n") + *hint;
        if (notes.empty())
            return std::nullopt;
        return notes;
    };
}

} // namespace

std::string boardTestReport(int failed, bool longTest) {
    std::string text = std::to_string(failed) + (failed == 1 ? " check" : " checks") +
                       " failed in the " + (longTest ? "long" : "short") + " self-test: ";
    if (failed == 0)
        return text + "the board passed.\n";
    text += "the board did not pass";
    if (longTest)
        text += " (without its jumpers the long test counts failures: a v3 with none fitted "
                "reports 6)";
    return text + ".\n";
}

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

int printText(std::string_view text, std::ostream& err) {
    StopRequests stops;
    return writtenOrFailed(text, stops, err);
}

int run(const CommandLine& line, std::ostream& err) {
    const std::vector<serial::PortRecord> ports = serial::listSerialPorts();
    if (line.command == Command::Ports) {
        std::ostringstream listing;
        printPorts(ports, listing);
        return printText(listing.str(), err);
    }
    CommandLine chosen = line;
    const PortChoice choice = portToOpen(line, ports, err);
    if (!choice.port)
        return choice.status;
    chosen.port = *choice.port;
    // A device without the v3 binary mode gets no byte.
    if (const auto refusal = serial::refusalToConnect(ports, chosen.port)) {
        err << *refusal << '\n';
        return ExitNoAnswer;
    }
    const auto record = serial::findPort(ports, chosen.port);
    if (line.command == Command::Selftest) {
        // It resets the device: what earlier runs set is gone.
        PinRecord(PinRecord::defaultFolder(), chosen.port, record).forget();
        StopRequests stops;
        std::ostringstream report;
        const int status = selftest(chosen, ports, stops, report, err);
        if (stops.status() != 0)
            return stops.status();
        const int output = writtenOrFailed(report.str(), stops, err);
        return output != ExitDone ? output : status;
    }
    Session session(chosen, portNotes(chosen), record, err);
    return session.run();
}

} // namespace quorvane::cli
