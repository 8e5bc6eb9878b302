#include "cli/command_line.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>

namespace quorvane::cli {

namespace {

ParseResult fail(std::string why) {
    return {std::nullopt, std::move(why)};
}

// A whole decimal number from 0 to `max`; nothing else.
std::optional<int> sliderPosition(std::string_view text, int max) {
    int value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size() ||
        value < 0 || value > max)
        return std::nullopt;
    return value;
}

// A whole decimal number from 1 to `max`; nothing else.
std::optional<std::uint64_t> positive(std::string_view text, std::uint64_t max) {
    std::uint64_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size() ||
        value < 1 || value > max)
        return std::nullopt;
    return value;
}

// Seconds with up to three decimals ("2", "0.5", "1.25"), more than 0, as
// milliseconds.
std::optional<Milliseconds> seconds(std::string_view text) {
    constexpr std::uint64_t MaxSeconds = 1'000'000'000;
    const auto point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string fraction =
        point == std::string_view::npos ? std::string{} : std::string{text.substr(point + 1)};
    if (fraction.size() > 3 || (point != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    fraction.resize(3, '0');
    std::uint64_t wholeValue = 0;
    std::uint64_t millis = 0;
    const auto wholeParsed = std::from_chars(whole.data(), whole.data() + whole.size(), wholeValue);
    const auto fractionParsed =
        std::from_chars(fraction.data(), fraction.data() + fraction.size(), millis);
    if (whole.empty() || wholeParsed.ec != std::errc{} ||
        wholeParsed.ptr != whole.data() + whole.size() || fractionParsed.ec != std::errc{} ||
        fractionParsed.ptr != fraction.data() + fraction.size() || wholeValue > MaxSeconds)
        return std::nullopt;
    const std::uint64_t total = wholeValue * 1000 + millis;
    if (total == 0)
        return std::nullopt;
    return Milliseconds{static_cast<Milliseconds::rep>(total)};
}

// watch's options, by name, as given.
using WatchSettings = std::map<std::string, std::string, std::less<>>;

ParseResult parseWatch(const std::vector<std::string>& words, const WatchSettings& settings,
                       CommandLine line) {
    line.command = Command::Watch;
    WatchOptions& watch = line.watch;
    const bool named = words.size() > 1;
    watch.voltage = !named;
    watch.pins = !named;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] != "voltage" && words[i] != "pins")
            return fail("'watch' reads 'voltage' and 'pins', not '" + words[i] + "'");
        bool& reading = words[i] == "voltage" ? watch.voltage : watch.pins;
        if (reading)
            return fail("'" + words[i] + "' given twice");
        reading = true;
    }
    watch.header = !settings.contains("--no-header");
    if (const auto found = settings.find("--interval"); found != settings.end()) {
        const auto ms = positive(found->second, LongestInterval.count());
        if (!ms || Milliseconds{*ms} < ShortestInterval)
            return fail("bad --interval '" + found->second + "' (milliseconds, " +
                        std::to_string(ShortestInterval.count()) + " to " +
                        std::to_string(LongestInterval.count()) + ")");
        watch.interval = Milliseconds{*ms};
    }
    if (const Milliseconds shortest = shortestInterval(watch.voltage, watch.pins);
        watch.interval < shortest)
        return fail("--interval " + std::to_string(watch.interval.count()) +
                    " is shorter than the readings take: the shortest possible is " +
                    std::to_string(shortest.count()) + " ms");
    if (const auto found = settings.find("--count"); found != settings.end()) {
        watch.count = positive(found->second, UINT64_MAX);
        if (!watch.count)
            return fail("bad --count '" + found->second + "' (a whole number, 1 or more)");
    }
    if (const auto found = settings.find("--duration"); found != settings.end()) {
        watch.duration = seconds(found->second);
        if (!watch.duration)
            return fail("bad --duration '" + found->second +
                        "' (seconds, more than 0, up to three decimals)");
    }
    return {line, {}};
}

// The command from its words, or why they are no command.
ParseResult parseCommand(const std::vector<std::string>& words, const WatchSettings& settings,
                         CommandLine line) {
    if (words.empty())
        return fail("no command given");
    const std::string& verb = words.front();
    if (verb == "watch")
        return parseWatch(words, settings, line);
    if (!settings.empty())
        return fail("'" + settings.begin()->first + "' is for 'watch' only");
    const auto wantWords = [&](std::size_t count) { return words.size() == count; };
    if (verb == "ports" || verb == "selftest") {
        if (!wantWords(1))
            return fail("'" + verb + "' takes no arguments");
        line.command = verb == "ports" ? Command::Ports : Command::Selftest;
        return {line, {}};
    }
    if (verb == "info" || verb == "voltage" || verb == "pins") {
        if (!wantWords(1))
            return fail("'" + verb + "' takes no arguments");
        line.command = verb == "info"      ? Command::Info
                       : verb == "voltage" ? Command::Voltage
                                           : Command::Pins;
        return {line, {}};
    }
    if (verb == "power") {
        if (wantWords(2) && words[1] == "on")
            line.command = Command::PowerOn;
        else if (wantWords(2) && words[1] == "off")
            line.command = Command::PowerOff;
        else
            return fail("use 'power on' or 'power off'");
        return {line, {}};
    }
    if (verb == "pwm") {
        if (wantWords(2) && words[1] == "off") {
            line.command = Command::PwmOff;
            return {line, {}};
        }
        if (!wantWords(5))
            return fail("use 'pwm DH DL PH PL' (four numbers) or 'pwm off'");
        const auto dutyHigh = sliderPosition(words[1], 100);
        const auto dutyLow = sliderPosition(words[2], 255);
        const auto periodHigh = sliderPosition(words[3], 255);
        const auto periodLow = sliderPosition(words[4], 255);
        if (!dutyHigh)
            return fail("bad duty cycle high byte '" + words[1] + "' (0 to 100)");
        if (!dutyLow || !periodHigh || !periodLow)
            return fail("bad pwm value among '" + words[2] + " " + words[3] + " " + words[4] +
                        "' (each 0 to 255)");
        line.command = Command::PwmSetup;
        line.pwm = device::PwmSetting{*dutyHigh, *dutyLow, *periodHigh, *periodLow};
        return {line, {}};
    }
    return fail("unknown command '" + verb + "'");
}

} // namespace

Milliseconds shortestInterval(bool voltage, bool pins) {
    const int roundTrips = (voltage ? VoltageRoundTrips : 0) + (pins ? PinRoundTrips : 0);
    return std::max(ShortestInterval, RoundTripBudget * roundTrips);
}

ParseResult parseCommandLine(const std::vector<std::string>& arguments) {
    const auto has = [&](std::string_view option) {
        return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
    };
    CommandLine line;
    if (has("--help") || has("-h")) {
        line.action = CommandLine::Action::Help;
        return {line, {}};
    }
    if (has("--version")) {
        line.action = CommandLine::Action::Version;
        return {line, {}};
    }

    std::optional<std::string> port;
    std::vector<std::string> words;
    WatchSettings watchSettings;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const std::string name = argument.substr(0, argument.find('='));
        if (name == "--interval" || name == "--count" || name == "--duration") {
            if (watchSettings.contains(name))
                return fail(name + " given twice");
            if (name.size() < argument.size())
                watchSettings[name] = argument.substr(name.size() + 1);
            else if (i + 1 < arguments.size())
                watchSettings[name] = arguments[++i];
            else
                return fail(name + " needs a value");
        } else if (argument == "--no-header") {
            watchSettings[argument] = {};
        } else if (argument == "--verbose" || argument == "-v") {
            line.verbose = true;
        } else if (argument == "--port" || argument.starts_with("--port=")) {
            if (port)
                return fail("--port given twice");
            if (argument == "--port") {
                if (i + 1 >= arguments.size())
                    return fail("--port needs a port name");
                port = arguments[++i];
            } else {
                port = argument.substr(std::string_view{"--port="}.size());
            }
        } else if (argument.starts_with("-") && argument.size() > 1) {
            return fail("unknown option '" + argument + "'");
        } else {
            words.push_back(argument);
        }
    }
    line.portGiven = port.has_value();
    line.port = port.value_or("");
    return parseCommand(words, watchSettings, line);
}

std::string usage() {
    return R"(Usage: quorvane-cli [--port NAME] COMMAND
  or:  quorvane-cli [--port NAME] watch [voltage] [pins] [OPTION]...
  or:  quorvane-cli ports

Drives a Bus Pirate (hardware v3, firmware 5.x) on the serial port NAME
("COM3" on Windows, a path such as /dev/ttyUSB0 elsewhere): opens the port at
115200 8N1, brings the device into binary mode, runs COMMAND, takes the device
back to its text terminal and closes the port. Without --port it opens the
one port whose USB ids are a Bus Pirate's (hardware v3 or v4) and says which
on standard error; with none or several it asks for --port.

Commands:
  info                  print the device's identification text
  voltage               print the voltage probe's reading, 0 to 1023
  pins                  print the levels of the five pins: CS=1 MISO=0 CLK=1 MOSI=0 AUX=1
  power on              switch the power supplies on (and AUX and CS high)
  power off             switch the power supplies off (and AUX and CS low)
  pwm DH DL PH PL       start the PWM output: duty cycle high byte (0 to 100)
                        and low byte, period high and low byte (0 to 255 each)
  pwm off               stop the PWM output
  ports                 list the serial ports, one per line, tab-separated:
                        name, USB ids, description, and whether it looks
                        like a Bus Pirate (hardware v3, hardware v4,
                        Bus Pirate 5/6) or not (-)
  selftest              run every exchange the window makes once and print
                        a report for a bug report: the port, its USB device,
                        the device's identification, each exchange's result
                        and time
  watch [voltage] [pins]
                        stay connected and write one CSV line per reading
                        until stopped (Ctrl+C), both readings when neither
                        is named: seconds since the first reading, the UTC
                        time, the probe's reading 0 to 1023 and its volts,
                        the five pins' levels 0 or 1

Options:
  --port NAME           the serial port (also --port=NAME)
  --interval MS         watch: a reading every MS milliseconds (default 100,
                        10 to 86400000; at least 15 for voltage, 20 for both)
  --count N             watch: stop after N readings
  --duration SECONDS    watch: stop after SECONDS (decimals allowed)
  --no-header           watch: leave out the CSV header line
  -v, --verbose         also for one-shot commands: notes about the port on
                        standard error (watch always gives them), such as a
                        USB chip's latency timer that slows every reply
  -h, --help            show this help and exit
  --version             show the version and exit

Examples:
  quorvane-cli --port /dev/ttyUSB0 watch voltage --duration 60 > rail.csv
                        log the probe for a minute
  gnuplot -p -e "set datafile separator ','; plot 'rail.csv' using 1:4 skip 1 with lines"
                        plot that log: volts over seconds

Exit status: 0 done (for watch also when stopped by Ctrl+C, SIGTERM or a closed
output); 1 the port could not be opened (why on standard error); 2 bad usage;
3 the device did not answer as expected (why on standard error; nothing is
printed for a reading that did not come), also at once, sending nothing, for a
Bus Pirate 5 or 6, which does not offer the v3 binary mode; 130 or 143 a one-shot command
stopped by Ctrl+C (SIGINT) or SIGTERM.
)";
}

} // namespace quorvane::cli
