#include "cli/command_line.h"

#include <algorithm>
#include <charconv>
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

// The command from its words, or why they are no command.
ParseResult parseCommand(const std::vector<std::string>& words, CommandLine line) {
    if (words.empty())
        return fail("no command given");
    const std::string& verb = words.front();
    const auto wantWords = [&](std::size_t count) { return words.size() == count; };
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
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--port" || argument.starts_with("--port=")) {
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
    if (!port)
        return fail("no port given (--port NAME)");
    line.port = *port;
    return parseCommand(words, line);
}

std::string usage() {
    return R"(Usage: quorvane-cli --port NAME COMMAND

Drives a Bus Pirate (hardware v3, firmware 5.x) on the serial port NAME
("COM3" on Windows, a path such as /dev/ttyUSB0 elsewhere): opens the port at
115200 8N1, brings the device into binary mode, runs COMMAND, takes the device
back to its text terminal and closes the port.

Commands:
  info                  print the device's identification text
  voltage               print the voltage probe's reading, 0 to 1023
  pins                  print the levels of the five pins: CS=1 MISO=0 CLK=1 MOSI=0 AUX=1
  power on              switch the power supplies on (and AUX and CS high)
  power off             switch the power supplies off (and AUX and CS low)
  pwm DH DL PH PL       start the PWM output: duty cycle high byte (0 to 100)
                        and low byte, period high and low byte (0 to 255 each)
  pwm off               stop the PWM output

Options:
  --port NAME           the serial port (also --port=NAME)
  -h, --help            show this help and exit
  --version             show the version and exit

Exit status: 0 done; 1 the port could not be opened (why on standard error);
2 bad usage; 3 the device did not answer (binary mode not reached).
)";
}

} // namespace quorvane::cli
