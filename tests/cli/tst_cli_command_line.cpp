// quorvane-cli's command line and its pin text: Qt-free, so it runs natively
// and, cross-built, under wine.

#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include "cli/command_line.h"
#include "cli/run.h"

#include <doctest.h>
#include <string>
#include <vector>

using quorvane::cli::Command;
using quorvane::cli::CommandLine;
using quorvane::cli::parseCommandLine;

namespace {

struct Accepted {
    std::vector<std::string> arguments;
    Command command;
    quorvane::device::PwmSetting pwm{};
};

} // namespace

TEST_CASE("commands as the usage gives them") {
    const std::vector<Accepted> rows{
        {{"--port", "COM3", "info"}, Command::Info},
        {{"--port", "COM3", "voltage"}, Command::Voltage},
        {{"--port=COM3", "pins"}, Command::Pins},
        {{"--port", "COM3", "power", "on"}, Command::PowerOn},
        {{"power", "off", "--port", "COM3"}, Command::PowerOff},
        {{"--port", "COM3", "pwm", "off"}, Command::PwmOff},
        {{"--port", "COM3", "pwm", "100", "0", "255", "7"}, Command::PwmSetup, {100, 0, 255, 7}},
        {{"--port", "COM3", "pwm", "0", "255", "0", "0"}, Command::PwmSetup, {0, 255, 0, 0}},
    };
    for (const Accepted& row : rows) {
        CAPTURE(row.arguments);
        const auto parsed = parseCommandLine(row.arguments);
        REQUIRE(parsed.commandLine.has_value());
        CHECK(parsed.commandLine->action == CommandLine::Action::Run);
        CHECK(parsed.commandLine->port == "COM3");
        CHECK(parsed.commandLine->command == row.command);
        CHECK(parsed.commandLine->pwm.dutyHigh == row.pwm.dutyHigh);
        CHECK(parsed.commandLine->pwm.dutyLow == row.pwm.dutyLow);
        CHECK(parsed.commandLine->pwm.periodHigh == row.pwm.periodHigh);
        CHECK(parsed.commandLine->pwm.periodLow == row.pwm.periodLow);
    }
}

TEST_CASE("the port name is taken as typed, empty included") {
    for (const std::string name : {"com12", "/dev/ttyUSB0", "\\\\.\\COM7", ""}) {
        const auto parsed = parseCommandLine({"--port", name, "info"});
        REQUIRE(parsed.commandLine.has_value());
        CHECK(parsed.commandLine->port == name);
    }
}

TEST_CASE("--port may be left out, for the only Bus Pirate attached") {
    struct Row {
        std::vector<std::string> arguments;
        Command command;
        bool portGiven;
        bool verbose;
    };
    const std::vector<Row> rows{
        {{"info"}, Command::Info, false, false},
        {{"ports"}, Command::Ports, false, false},
        {{"--port", "COM3", "ports"}, Command::Ports, true, false},
        {{"selftest"}, Command::Selftest, false, false},
        {{"--port=/dev/ttyUSB0", "selftest"}, Command::Selftest, true, false},
        {{"--verbose", "--port", "COM3", "info"}, Command::Info, true, true},
        {{"voltage", "-v"}, Command::Voltage, false, true},
        {{"watch", "--verbose", "--count", "2"}, Command::Watch, false, true},
    };
    for (const Row& row : rows) {
        CAPTURE(row.arguments);
        const auto parsed = parseCommandLine(row.arguments);
        REQUIRE(parsed.commandLine.has_value());
        CHECK(parsed.commandLine->command == row.command);
        CHECK(parsed.commandLine->portGiven == row.portGiven);
        CHECK(parsed.commandLine->verbose == row.verbose);
        if (!row.portGiven)
            CHECK(parsed.commandLine->port.empty());
    }
}

TEST_CASE("bad usage is refused with a reason") {
    const std::vector<std::vector<std::string>> rows{
        {},
        {"--port"},
        {"--port", "COM3"},
        {"--port", "COM3", "dance"},
        {"--port", "COM3", "info", "extra"},
        {"--port", "COM3", "power"},
        {"--port", "COM3", "power", "up"},
        {"--port", "COM3", "pwm"},
        {"--port", "COM3", "pwm", "1", "2", "3"},
        {"--port", "COM3", "pwm", "101", "0", "0", "0"},
        {"--port", "COM3", "pwm", "0", "256", "0", "0"},
        {"--port", "COM3", "pwm", "0", "0", "-1", "0"},
        {"--port", "COM3", "pwm", "0", "0", "0", "0x10"},
        {"--port", "COM3", "pwm", "0", "0", "0", ""},
        {"--port", "COM3", "--port", "COM4", "info"},
        {"--port", "COM3", "ports", "extra"},
        {"--port", "COM3", "selftest", "now"},
        {"ports", "--count", "3"},
        {"--verbosity", "--port", "COM3", "info"},
    };
    for (const auto& arguments : rows) {
        CAPTURE(arguments);
        const auto parsed = parseCommandLine(arguments);
        CHECK_FALSE(parsed.commandLine.has_value());
        CHECK_FALSE(parsed.error.empty());
    }
}

TEST_CASE("--help and --version answer whatever else is given") {
    CHECK(parseCommandLine({"--help"}).commandLine->action == CommandLine::Action::Help);
    CHECK(parseCommandLine({"dance", "-h"}).commandLine->action == CommandLine::Action::Help);
    CHECK(parseCommandLine({"--version", "--port"}).commandLine->action ==
          CommandLine::Action::Version);
    CHECK(quorvane::cli::usage().find("[--port NAME] COMMAND") != std::string::npos);
    CHECK(quorvane::cli::usage().find("watch [voltage] [pins]") != std::string::npos);
}

TEST_CASE("pin levels in the device's bit order") {
    using quorvane::cli::pinLevelsText;
    CHECK(pinLevelsText(0x15) == "CS=1 MISO=0 CLK=1 MOSI=0 AUX=1");
    CHECK(pinLevelsText(0x1F) == "CS=1 MISO=1 CLK=1 MOSI=1 AUX=1");
    CHECK(pinLevelsText(0xE0) == "CS=0 MISO=0 CLK=0 MOSI=0 AUX=0");
    CHECK(pinLevelsText(0x01) == "CS=1 MISO=0 CLK=0 MOSI=0 AUX=0");
    CHECK(pinLevelsText(0x0A) == "CS=0 MISO=1 CLK=0 MOSI=1 AUX=0");
}
