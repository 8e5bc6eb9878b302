#include "cli/run.h"

#include "cli/console.h"
#include "cli/flash.h"
#include "cli/i2c.h"
#include "cli/last_message.h"
#include "cli/line_link.h"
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
#include "device/line_speed.h"
#include "device/pin_state.h"
#include "device/probe_stream.h"
#include "device/protocol.h"
#include "device/pwm_frequency.h"
#include "device/status_view.h"
#include "device/texts.h"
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
        pirate_.setEntryPace(device::BusPirate::EntryPace::Quick);
    }

    int run() {
        if (const int error = pirate_.openLink(line_.port); error != 0) {
            err_ << serial::describeOpenFailure(error, line_.port) << '\n';
            return ExitPortNotOpened;
        }
        if (const auto notes = notes_ ? notes_() : std::nullopt)
            err_ << *notes << '\n';
        loadFacts();
        absorbOwedAnswer();
        // Where the last run left it, or brought back from wherever it is.
        const Connected connected =
            connectBitbang(ser_, stops_.pauses(), pirate_.state(), state().facts().lineBaud,
                           [this] { return stops_.status() != 0; });
        if (!connected.answered) {
            pirate_.closeLink();
            saveFacts();
            if (stops_.status() != 0)
                return stops_.status();
            err_ << shownPort_ << ": " << connected.note << ".\n";
            return ExitNoAnswer;
        }
        if (!connected.note.empty())
            verboseNote(connected.note);
        enteredAtFirstZero_ = connected.atFirstZero;
        if (!speedBeforeCommand()) {
            pirate_.closeLink();
            saveFacts();
            return ExitNoAnswer;
        }
        noteEntry();
        int status = line_.command == Command::Watch    ? watchReadings()
                     : line_.command == Command::Stream ? streamProbe()
                                                        : oneExchange();
        if (!speedAfterCommand() && status == ExitDone)
            status = ExitNoAnswer;
        pirate_.closeLink();
        saveFacts();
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

    [[nodiscard]] device::DeviceState& state() { return pirate_.state(); }
    [[nodiscard]] const Clock& clock() { return stops_.pauses(); }

    // What earlier runs left on the device, as they believed it.
    void loadFacts() {
        const LoadedFacts loaded = record_.load(clock());
        if (!loaded.note.empty())
            verboseNote(loaded.note);
        state().restore(loaded.facts);
        loadedPins_ = loaded.facts.pins;
    }

    // An earlier run stopped during a count and left before the device
    // answered: what is still on its way would throw the connect out of step.
    void absorbOwedAnswer() {
        const auto owedUntil = state().facts().answerOwedUntil;
        if (!owedUntil)
            return;
        const auto left = *owedUntil - clock().now();
        if (left > Clock::duration::zero()) {
            verboseNote("waiting for the answer an interrupted count still owes");
            pirate_.absorbLateAnswer(std::chrono::ceil<Milliseconds>(left));
        }
        state().setAnswerOwed(std::nullopt);
    }

    // The entry decided whether what earlier runs set still holds.
    void noteEntry() {
        if (!enteredAtFirstZero_ && !loadedPins_.isReset())
            verboseNote("the device came from its text terminal: its pins are as after a reset");
    }

    // Commands that reset the device run at 115200, where its text comes
    // after the reset; the others at the speed asked for. A switch resets
    // the device: what earlier runs set is gone.
    [[nodiscard]] bool resetsDevice() const {
        return line_.command == Command::Info || line_.command == Command::Reset;
    }
    bool speedBeforeCommand() {
        const std::uint32_t now = pirate_.state().facts().lineBaud;
        foundBaud_ = now;
        if (resetsDevice())
            return switchSpeed(device::PowerUpBaud);
        if (line_.speed)
            return *line_.speed == now || switchSpeed(*line_.speed);
        if (line_.command == Command::Flash)
            return fastestLine(now);
        return true;
    }
    // A flash command moves a whole chip: the fastest line the port takes,
    // once (the device keeps it for later runs). Where the device does not
    // take it, the run goes on at whatever speed it is brought back at.
    bool fastestLine(std::uint32_t now) {
        const std::uint32_t fastest = device::fastestPortSpeed(ser_, now);
        if (fastest == now)
            return true;
        const SpeedChange change = changeSpeed(ser_, pirate_.state(), fastest);
        if (change.failure.empty()) {
            speedChanged(change);
            return true;
        }
        err_ << "quorvane-cli: " << change.failure << "; going on at the speed the device "
             << "is found at.\n";
        const Connected connected =
            connectBitbang(ser_, stops_.pauses(), pirate_.state(), device::PowerUpBaud,
                           [this] { return stops_.status() != 0; });
        if (!connected.answered) {
            err_ << shownPort_ << ": " << connected.note << ".\n";
            return false;
        }
        if (!connected.note.empty())
            verboseNote(connected.note);
        enteredAtFirstZero_ = false;
        return true;
    }
    bool speedAfterCommand() {
        // Info's reset brought 115200: the run leaves the speed it found,
        // or the one asked for.
        if (line_.command != Command::Info)
            return true;
        return switchSpeed(line_.speed.value_or(foundBaud_));
    }
    bool switchSpeed(std::uint32_t baud) {
        const SpeedChange change = changeSpeed(ser_, pirate_.state(), baud);
        if (!change.failure.empty()) {
            err_ << shownPort_ << ": " << change.failure << ".\n";
            return false;
        }
        speedChanged(change);
        return true;
    }
    // A switch reset the device: what earlier runs set is gone.
    void speedChanged(const SpeedChange& change) {
        if (!change.changed)
            return;
        verboseNote(change.note);
        enteredAtFirstZero_ = false;
    }

    void verboseNote(std::string_view note) {
        if (line_.verbose)
            err_ << "quorvane-cli: " << note << ".\n";
    }

    // What the device acknowledged, for the next run.
    void saveFacts() {
        if (std::string why; !record_.save(state().facts(), clock(), why))
            verboseNote(why + " (the next run will know nothing of this one)");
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
            device::PinState wanted = state().pins();
            wanted.power = line_.command == Command::PowerOn;
            return status(pirate_.setLevels(wanted.levelByte()).outcome);
        }
        case Command::PwmSetup:
            if (line_.pwmByFrequency)
                result = "PWM at " + device::decimalText(device::pwmFrequency(line_.pwm), 2) +
                         " Hz, duty cycle " +
                         device::decimalText(device::pwmDutyPercent(line_.pwm), 2) + " %\n";
            return status(pirate_.pwmSetup(line_.pwm));
        case Command::PwmOff:
            return status(pirate_.pwmClear());
        case Command::Reset:
            return status(pirate_.resetToTerminal());
        case Command::Freq:
            return frequency(result);
        case Command::BoardTest:
            return boardTest(result);
        case Command::Flash:
            return flash(result);
        case Command::I2c:
            return runI2c(line_.i2c,
                          I2cRun{pirate_, stops_, err_, shownPort_, standardErrorIsTerminal()},
                          result);
        case Command::Watch:
        case Command::Stream:
        case Command::Ports:
        case Command::Selftest:
            break;
        }
        return ExitNoAnswer;
    }

    int status(const Outcome& outcome) { return answered(outcome) ? ExitDone : ExitNoAnswer; }

    // A read with a pin driven puts the levels in force as well as the
    // directions, so that it never releases a driven pin nor lets one drive
    // a latch's stale level; a write changes only the pins named, the
    // supplies and pull-ups going as they are. Without a pin driven a read
    // is 0x5F.
    int pins(std::string& result) {
        using Role = PinAssignment::Role;
        device::PinState wanted = state().pins();
        for (const PinAssignment& assignment : line_.pinAssignments) {
            if (assignment.role == Role::Input)
                wanted.makeInput(assignment.pin);
            else
                wanted.driveOutput(assignment.pin, assignment.role == Role::High);
        }
        if (line_.pullUps)
            wanted.pullUps = *line_.pullUps;
        const bool writing = !line_.pinAssignments.empty() || line_.pullUps.has_value();
        const device::PinReading reading =
            writing || wanted.directionByte() != device::protocol::AllPinsInput
                ? pirate_.applyPins(wanted)
                : pirate_.readPins();
        if (!answered(reading.outcome))
            return ExitNoAnswer;
        result = pinLevelsText(reading.levels) + '\n';
        return reportConflicts(reading.levels);
    }

    int reportConflicts(std::uint8_t levels) {
        const device::PinState& pins = state().pins();
        const std::uint8_t conflicts = pins.conflicts(levels);
        for (const device::protocol::Pin pin : device::protocol::PinsInBitOrder) {
            if ((conflicts & device::pinBit(pin)) == 0)
                continue;
            const bool driven = device::protocol::pinLevel(pins.levels, pin);
            err_ << shownPort_ << ": " << device::protocol::pinName(pin) << " is driven "
                 << (driven ? "high (1)" : "low (0)") << " but reads "
                 << (driven ? "low (0)" : "high (1)")
                 << ": something else on the circuit drives it.\n";
        }
        return conflicts != 0 ? ExitDeviceFailed : ExitDone;
    }

    // Runs a long exchange from this loop: slices of the line's wait with
    // the stop check between them. A stop leaves it as the window's close
    // does (BusPirate::leave), a second stop at once; what the device still
    // owes then, the next run absorbs before its connect.
    LongExchange::Progress runLong(LongExchange& exchange) {
        if (!answered(pirate_.begin(exchange)))
            return LongExchange::Progress::Failed;
        LongExchange::Progress progress = LongExchange::Progress::Waiting;
        while (progress == LongExchange::Progress::Waiting && stops_.status() == 0)
            progress = pirate_.pump(PumpSlice);
        if (progress != LongExchange::Progress::Waiting)
            return progress;
        if (const auto settled = pirate_.leave([this] { return stops_.urgent(); }))
            state().setAnswerOwed(*settled);
        return exchange.progress();
    }

    int frequency(std::string& result) {
        device::FrequencyCount count;
        const LongExchange::Progress progress = runLong(count);
        if (pirate_.clearedPwmFirst())
            err_ << shownPort_ << ": " << device::texts::PwmClearedForCount << '\n';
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
        return ExitDone;
    }

    int boardTest(std::string& result) {
        err_ << device::texts::BoardTestDrivesPins << '\n'
             << device::texts::BoardTestJumpers << '\n'
             << device::texts::BoardTestEeprom << '\n';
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

    // SPI mode's entry and exit reset the pins, the supplies and the pull-ups:
    // the exchange tells the device's state so, and the record keeps it.
    int flash(std::string& result) { return runFlash(line_.flash, pirate_, stops_, err_, result); }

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
                    [this](Clock::time_point deadline, bool forOutput) {
                        if (forOutput)
                            return stops_.waitForOutputUntil(deadline);
                        return stops_.waitUntil(deadline) ? StopRequests::Wake::Deadline
                                                          : StopRequests::Wake::Stop;
                    },
                    [this] { return stops_.urgent(); },
                    [](std::string_view text) { return writeStandardOutputNow(text); }};
        const StreamResult result = streamSamples(line_.stream, stream, io);
        if (result.end == StreamEnd::OutputClosed && result.missed == 0)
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
        return result.missed > 0 ? ExitOutputFailed : ExitDone;
    }

    // What came and how fast, and where the times come from.
    void reportStream(const device::ProbeStream& stream, const StreamResult& result) {
        err_ << "quorvane-cli: " << stream.received() << " samples received, " << result.written
             << " written; times at the line's nominal "
             << device::decimalText(device::ProbeStream::rateAt(state().facts().lineBaud), 2)
             << " a second";
        if (const auto measured = stream.measuredRate())
            err_ << ", " << device::decimalText(*measured, 2) << " a second measured";
        err_ << ".\n";
        if (stream.slips() > 0)
            err_ << "quorvane-cli: the framing slipped " << stream.slips() << " times ("
                 << stream.droppedBytes() << " bytes dropped): bytes were lost on the line.\n";
        if (result.missed > 0)
            err_ << "quorvane-cli: " << result.missed << " samples not written, in " << result.gaps
                 << (result.gaps == 1 ? " gap" : " gaps")
                 << " in the numbers: the output could not keep up.\n";
    }

    std::optional<Sample> readTick(const WatchOptions& options) {
        std::optional<Sample> sample = readOnce(options);
        if (sample || !options.follow || stops_.status() != 0)
            return sample;
        // The cable may have been pulled: the port is opened afresh until
        // the device answers again, or a stop comes.
        pirate_.closeLink();
        err_ << "quorvane-cli: " << shownPort_
             << " went away; waiting for the device to come back.\n";
        while (!reconnect()) {
            if (!stops_.waitUntil(SteadyClock::instance().now() + FollowRetry))
                return std::nullopt;
        }
        err_ << "quorvane-cli: " << shownPort_ << " is back.\n";
        return readOnce(options);
    }

    bool reconnect() {
        if (pirate_.openLink(line_.port) != 0)
            return false;
        // Plugged back in: nothing is known of what it holds, at 115200.
        state().forget();
        const Connected connected =
            connectBitbang(ser_, stops_.pauses(), pirate_.state(), device::PowerUpBaud,
                           [this] { return stops_.status() != 0; });
        if (!connected.answered) {
            pirate_.closeLink();
            return false;
        }
        return !line_.speed || switchSpeed(*line_.speed);
    }

    std::optional<Sample> readOnce(const WatchOptions& options) {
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
    static constexpr Milliseconds FollowRetry{250};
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
    device::PinState loadedPins_; // what the record said, for --verbose
    bool enteredAtFirstZero_ = false;
    std::uint32_t foundBaud_ = device::PowerUpBaud;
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
