#pragma once

// The command line of quorvane-cli, parsed into what one run does.

#include "cli/flash_options.h"
#include "cli/i2c_command_line.h"
#include "device/bus_pirate.h"
#include "device/protocol.h"
#include "device/reading_csv.h"
#include "serial/clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::cli {

// Exit statuses.
inline constexpr int ExitDone = 0;
inline constexpr int ExitPortNotOpened = 1;
inline constexpr int ExitBadUsage = 2;
inline constexpr int ExitNoAnswer = 3;      // the device did not answer as expected
inline constexpr int ExitOutputFailed = 4;  // standard output failed or fell behind
inline constexpr int ExitDeviceFailed = 5;  // the device answered, and its answer is a failure
inline constexpr int ExitHungUp = 129;      // SIGHUP (a closed terminal) during a one-shot command
inline constexpr int ExitInterrupted = 130; // SIGINT (Ctrl+C) during a one-shot command
inline constexpr int ExitTerminated = 143;  // SIGTERM during a one-shot command

enum class Command {
    Info,
    Voltage,
    Pins,
    PowerOn,
    PowerOff,
    PwmSetup,
    PwmOff,
    Reset,
    Watch,
    Ports,     // lists the serial ports; opens none
    Selftest,  // every exchange once, with a report
    Freq,      // the frequency on AUX
    BoardTest, // the board's own self-test
    Stream,    // the probe at the line's full rate
    Flash,     // an SPI flash chip: id, read, verify, erase, write
    I2c,       // the I2C bus: scan, registers, EEPROMs
};

// "pins AUX=1 cs=in": one pin set as an output at a level, or as an input.
struct PinAssignment {
    enum class Role { Low, High, Input };
    device::protocol::Pin pin = device::protocol::Pin::Cs;
    Role role = Role::Input;
    friend bool operator==(const PinAssignment&, const PinAssignment&) = default;
};

// "watch [voltage] [pins] [--interval MS] [--count N] [--duration SECONDS] [--no-header]"
struct WatchOptions {
    bool voltage = true; // neither named: both
    bool pins = true;
    Milliseconds interval{100};
    std::optional<std::uint64_t> count;
    std::optional<Milliseconds> duration;
    bool header = true;
    bool follow = false; // --follow: wait for the device to come back when it goes away

    // The CSV columns these options ask for.
    operator device::ReadingColumns() const { return {voltage, pins}; }
};

// "stream [--seconds S | --count N] [--no-header]": with neither, until stopped.
struct StreamOptions {
    std::optional<std::uint64_t> count;
    std::optional<Milliseconds> seconds;
    bool header = true;

    // How many samples to write: the count, or the samples of the seconds at
    // the line's nominal rate (the times the lines give); nullopt for no end.
    // `rate`: samples a second at the line's speed.
    [[nodiscard]] std::optional<std::uint64_t>
    sampleLimit(double rate = device::protocol::StreamNominalRate) const;
};

// The watch's interval limits; the exchanges of one tick must also fit in it.
inline constexpr Milliseconds ShortestInterval{10};
inline constexpr Milliseconds LongestInterval{24 * 60 * 60 * 1000};
// Round trips on the line in one tick: the voltage reading's re-entry, 0x14
// and closing re-entry; the pin reading's 0x5F. Each is given the device's
// millisecond, the USB serial chip's low-latency millisecond and room to spare.
inline constexpr int VoltageRoundTrips = 3;
inline constexpr int PinRoundTrips = 1;
inline constexpr Milliseconds RoundTripBudget{5};
// The shortest interval the chosen readings fit in.
[[nodiscard]] Milliseconds shortestInterval(bool voltage, bool pins);

struct CommandLine {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    std::string port;
    bool portGiven = false; // --port given; else the only Bus Pirate attached
    bool verbose = false;   // --verbose: notes about the port on standard error
    // --speed: the line's speed the run leaves the device at (a switch
    // resets it); none: the speed the last run left.
    std::optional<std::uint32_t> speed;
    Command command = Command::Info;
    // "pwm DH DL PH PL": DH 0 to 100, the others 0 to 255, prescaler 1:1; or
    // "pwm --hz F --duty P", computed (and then `pwmByFrequency`).
    device::PwmSetting pwm;
    bool pwmByFrequency = false;
    bool raw = false; // "voltage --raw": the reading 0 to 1023, not volts
    WatchOptions watch;
    std::vector<PinAssignment> pinAssignments; // pins: none means a read
    std::optional<bool> pullUps;               // pins --pull-ups on|off
    bool longBoardTest = false;                // boardtest --long
    StreamOptions stream;
    FlashOptions flash;
    I2cOptions i2c;
};

struct ParseResult {
    std::optional<CommandLine> commandLine; // empty on bad usage
    std::string error;                      // why, when commandLine is empty
};

// `arguments` without the program name. "--port NAME" or "--port=NAME"; the
// command's words in order; watch's options anywhere (NAME VALUE or
// NAME=VALUE); --help and --version win over everything else.
[[nodiscard]] ParseResult parseCommandLine(const std::vector<std::string>& arguments);

// The --help text.
[[nodiscard]] std::string usage();

} // namespace quorvane::cli
