// quorvane-cli's command line and its pin text: Qt-free, so it runs natively
// and, cross-built, under wine.

#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include "cli/command_line.h"
#include "cli/pin_record.h"
#include "cli/run.h"
#include "device/decimal_text.h"
#include "device/pwm_frequency.h"
#include "device/reading_csv.h"
#include "device/texts.h"
#include "serial/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <doctest.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#ifndef _WIN32
#include "tests/support/comma_locale.h"
#endif

using quorvane::cli::Command;
using quorvane::cli::CommandLine;
using quorvane::cli::parseCommandLine;

namespace {

// One command line that must be accepted, with the command and PWM bytes expected from it. Rows
// that leave `pwm` out expect the default setting, so they also show that other commands leave it
// untouched.
struct Accepted {
    std::vector<std::string> arguments;
    Command command;
    quorvane::device::PwmSetting pwm{};
};

} // namespace

// The usage wraps the texts the window shows as well (device/texts.h).
TEST_CASE("the usage says what the pages say") {
    // Runs of spaces and line breaks are folded to one space, and leading ones dropped, so "a\n
    // b" becomes "a b". A sentence that the usage breaks across indented lines can then be found
    // by a plain search.
    std::string prose;
    for (const char c : quorvane::cli::usage()) {
        if (c != '\n' && c != ' ')
            prose.push_back(c);
        else if (!prose.empty() && prose.back() != ' ')
            prose.push_back(' ');
    }
    using namespace quorvane::device::texts;
    // The search is exact, so a text listed here must itself use single spaces and no line breaks.
    // The text is also the failure message, which names the sentence that went missing.
    for (const std::string_view text :
         {CountTiming, CountClearsPwm, BoardTestDrivesPins, BoardTestJumpers, BoardTestEeprom})
        CHECK_MESSAGE(prose.find(text) != std::string::npos, text);
}

// The rows cover both spellings of the port option, `--port NAME` and `--port=NAME`, and its place
// before or after the command. Every row must name COM3, since the loop checks for that port.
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
        {{"--port", "COM3", "reset"}, Command::Reset},
        {{"--port", "COM3", "voltage", "--raw"}, Command::Voltage},
        {{"--port", "COM3", "freq"}, Command::Freq},
        {{"--port", "COM3", "boardtest"}, Command::BoardTest},
        {{"--port", "COM3", "boardtest", "--long"}, Command::BoardTest},
        {{"--port", "COM3", "pins", "AUX=1", "cs=in", "--pull-ups", "on"}, Command::Pins},
        // 1 kHz at 50 %: 1:1, duty 8000 (0x1F40), period 15999 (0x3E7F).
        {{"--port", "COM3", "pwm", "--hz", "1000", "--duty", "50"},
         Command::PwmSetup,
         {0x1F, 0x40, 0x3E, 0x7F, 0}},
    };
    for (const Accepted& row : rows) {
        CAPTURE(row.arguments);
        const auto parsed = parseCommandLine(row.arguments);
        // REQUIRE ends the case when the line was refused, because the checks below dereference
        // the optional.
        REQUIRE(parsed.commandLine.has_value());
        CHECK(parsed.commandLine->action == CommandLine::Action::Run);
        CHECK(parsed.commandLine->port == "COM3");
        CHECK(parsed.commandLine->command == row.command);
        // The bytes are compared one by one for each row, so a failure shows which register
        // differs.
        CHECK(parsed.commandLine->pwm.dutyHigh == row.pwm.dutyHigh);
        CHECK(parsed.commandLine->pwm.dutyLow == row.pwm.dutyLow);
        CHECK(parsed.commandLine->pwm.periodHigh == row.pwm.periodHigh);
        CHECK(parsed.commandLine->pwm.periodLow == row.pwm.periodLow);
        CHECK(parsed.commandLine->pwm.prescaler == row.pwm.prescaler);
        // The expected value is taken from the last argument, so a row that uses `--raw` has to
        // put it at the end.
        CHECK(parsed.commandLine->raw == (row.arguments.back() == "--raw"));
        // The expectation looks for the exact argument `--hz`. A row spelled `--hz=1000` would
        // wrongly be expected to have the flag clear.
        CHECK(
            parsed.commandLine->pwmByFrequency ==
            (std::find(row.arguments.begin(), row.arguments.end(), "--hz") != row.arguments.end()));
    }
}

// The expected values follow from a 16 MHz clock: P + 1 = 16,000,000 / (prescaler * hz), rounded,
// and D = duty * (P + 1) / 100, rounded. The smallest prescaler whose period fits 16 bits is
// expected, as it gives the finest duty steps.
TEST_CASE("PWM registers for a frequency and duty cycle") {
    struct Row {
        double hz, duty;
        int prescaler; // the setup byte: 0 = 1:1, 1 = 1:8, 2 = 1:64, 3 = 1:256
        // Both are whole 16-bit values, joined from their high and low bytes in the checks. The
        // period register holds one less than the number of clock counts in a cycle.
        int period, dutyRegister;
    };
    // For 244 Hz, 1:1 would need about 65574 counts, more than the 65536 that fit. At 1:8 it takes
    // 8196.7, rounded to 8197, so P is 8196, and half of 8197 is 4098.5, which rounds to 4099. For
    // 30 Hz even 1:8 needs about 66667 counts, so 1:64 is used.
    const std::vector<Row> rows{
        {1000, 50, 0, 15999, 8000},
        {1000, 100, 0, 15999, 16000}, // 100 %: D = P + 1
        {1000, 0, 0, 15999, 0},
        {1000, 33.3, 0, 15999, 5328},
        {4'000'000, 50, 0, 3, 2}, // the highest: four duty steps
        {2'000'000, 50, 0, 7, 4},
        {245, 50, 0, 65305, 32653},          // the lowest that fits 1:1
        {244.140625, 100, 0, 65535, 0xFFFF}, // P + 1 does not fit the register
        {244, 50, 1, 8196, 4099},            // just below: 1:8, half a step rounds up
        {30, 25, 2, 8332, 2083},
        {1, 50, 3, 62499, 31250}, // the lowest: 1:256
    };
    for (const Row& row : rows) {
        CAPTURE(row.hz);
        CAPTURE(row.duty);
        const auto setting = quorvane::device::pwmForFrequency(row.hz, row.duty);
        REQUIRE(setting.has_value());
        CHECK(setting->prescaler == row.prescaler);
        // The high byte counts 256 each: 0x3E and 0x7F give 62 * 256 + 127 = 15999.
        CHECK(setting->periodHigh * 256 + setting->periodLow == row.period);
        CHECK(setting->dutyHigh * 256 + setting->dutyLow == row.dutyRegister);
        // What the device makes of it comes within half a step of what was
        // asked (a whole step where the register tops out).
        const double step = 100.0 / (row.period + 1);
        // Rounding to the nearest step is off by half a step at most. At 244.140625 Hz and 100 %
        // the register would need 65536 but stops at 65535, which leaves the duty one whole step
        // short, about 0.0015 %.
        const double allowed = row.dutyRegister == 0xFFFF ? step : step / 2;
        // The registers are turned back into a frequency and a duty cycle, so the two directions
        // are checked against each other as well as against the table.
        const double frequency = quorvane::device::pwmFrequency(*setting);
        // Rounding moves the period by at most half a count in P + 1, so a relative tolerance of
        // one count leaves room. For 245 Hz the 65306 counts give about 245.0005 Hz.
        CHECK(frequency == doctest::Approx(row.hz).epsilon(1.0 / (row.period + 1)));
        // The extra 1e-9 absorbs floating-point error where the duty lies exactly on the allowed
        // limit.
        CHECK(std::abs(quorvane::device::pwmDutyPercent(*setting) - row.duty) <= allowed + 1e-9);
    }
    // Values outside 1 Hz to 4 MHz or 0 to 100 % give no setting instead of being clamped. The
    // lower limit is a rule of its own: 0.99 Hz at 1:256 needs about 63131 counts, which would
    // still fit the register.
    for (const auto& [hz, duty] : std::vector<std::pair<double, double>>{
             {0.99, 50}, {4'000'001, 50}, {1000, 100.01}, {1000, -1}, {0, 0}}) {
        CAPTURE(hz);
        CAPTURE(duty);
        CHECK_FALSE(quorvane::device::pwmForFrequency(hz, duty).has_value());
    }
}

#ifndef _WIN32
// Without the comma locale in force the checks would pass without proving anything, so failing to
// set it ends the case.
TEST_CASE("numbers keep their decimal point in a comma-decimal locale") {
    // The program's own formatting and parsing, as in a German session.
    REQUIRE(quorvane::testing::useCommaDecimalLocale());
    // The destructor puts the plain locale back even when a later REQUIRE leaves the case early.
    // The locale belongs to the whole process, so the cases that follow would otherwise run with
    // decimal commas.
    struct PlainAfterwards {
        ~PlainAfterwards() { quorvane::testing::usePlainLocale(); }
    } plainAfterwards;
    CHECK(quorvane::device::decimalText(3.3, 2) == "3.30");
    CHECK(quorvane::device::decimalText(12.345, 1) == "12.3");
    CHECK(quorvane::device::decimalText(0.0, 2) == "0.00");
    // "--duty 33.3" is 33.3 %, not 33 % read up to the point.
    const auto parsed =
        parseCommandLine({"--port", "COM3", "pwm", "--hz", "1000.5", "--duty", "33.3"});
    REQUIRE(parsed.commandLine.has_value());
    // 16,000,000 / 1000.5 is 15992 counts, and 33.3 % of that is 5325.3, so 5325. Had the duty
    // been read as 33, the register would be 5277.
    CHECK(parsed.commandLine->pwm.dutyHigh * 256 + parsed.commandLine->pwm.dutyLow == 5325);
    // 15992 counts less one. Reading the frequency as 1000 would give 15999, so this check catches
    // a fraction lost from `--hz`.
    CHECK(parsed.commandLine->pwm.periodHigh * 256 + parsed.commandLine->pwm.periodLow == 15991);
    // watch's lines, which the window's saved history shares.
    const auto at = std::chrono::system_clock::time_point{} + std::chrono::seconds{1'797'521'400};
    quorvane::device::ReadingColumns voltage;
    // With the pin columns off, the line ends after the raw reading and its voltage.
    voltage.pins = false;
    // Commas separate the fields here, so a decimal comma in 1.500 or 0.64 would split one number
    // into two columns.
    CHECK(quorvane::device::watchLine(voltage, std::chrono::milliseconds{1500}, at, {100, 0}) ==
          "1.500,2026-12-17T15:30:00.000Z,100,0.64\n");
}
#endif

// The parser neither changes the case nor checks the form of a name, so "com12" stays in lower
// case and the backslashes of a Windows device path survive.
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
        // Kept apart from the name because an empty name is accepted too, so an empty `port` does
        // not prove that the option was left out.
        bool portGiven;
        bool verbose;
    };
    // `--verbose` and its short form `-v` are taken before or after the command, and `ports` and
    // `selftest` work with or without a port.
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
    // Several rows sit just past an accepted value: 101 where 100 is taken, 256 where 255 is,
    // 4000001 Hz where 4000000 is. Others show that numbers are plain decimal ("0x10" and "1e3"
    // are refused), that options belong to certain commands, that "AUX=1" with "aux=0" names one
    // pin twice, and that `--verbosity` does not pass for `--verbose`.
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
        {"--port", "COM3", "reset", "now"},
        {"--port", "COM3", "pins", "--raw"},
        {"--port", "COM3", "pwm", "--hz", "1000"},
        {"--port", "COM3", "pwm", "--duty", "50"},
        {"--port", "COM3", "pwm", "--hz", "0.5", "--duty", "50"},
        {"--port", "COM3", "pwm", "--hz", "4000001", "--duty", "50"},
        {"--port", "COM3", "pwm", "--hz", "1e3", "--duty", "50"},
        {"--port", "COM3", "pwm", "--hz", "-5", "--duty", "50"},
        {"--port", "COM3", "pwm", "--hz", "1000", "--duty", "100.5"},
        {"--port", "COM3", "pwm", "--hz", "1000", "--duty", "50%"},
        {"--port", "COM3", "pwm", "1", "2", "3", "4", "--hz", "1000", "--duty", "50"},
        {"--port", "COM3", "ports", "extra"},
        {"--port", "COM3", "selftest", "now"},
        {"ports", "--count", "3"},
        {"--port", "COM3", "pins", "ADC=1"},
        {"--port", "COM3", "pins", "AUX=2"},
        {"--port", "COM3", "pins", "AUX"},
        {"--port", "COM3", "pins", "AUX=high"},
        {"--port", "COM3", "pins", "AUX=1", "aux=0"},
        {"--port", "COM3", "pins", "--pull-ups", "maybe"},
        {"--port", "COM3", "pins", "--pull-ups"},
        {"--port", "COM3", "freq", "now"},
        {"--port", "COM3", "freq", "--long"},
        {"--port", "COM3", "boardtest", "long"},
        {"--port", "COM3", "voltage", "--pull-ups", "on"},
        {"--verbosity", "--port", "COM3", "info"},
    };
    for (const auto& arguments : rows) {
        CAPTURE(arguments);
        const auto parsed = parseCommandLine(arguments);
        CHECK_FALSE(parsed.commandLine.has_value());
        // A refusal must carry its reason, as the empty optional alone gives the user nothing to
        // act on.
        CHECK_FALSE(parsed.error.empty());
    }
}

// An unknown command or a `--port` without its name is refused on its own, yet here neither stops
// the answer.
TEST_CASE("--help and --version answer whatever else is given") {
    CHECK(parseCommandLine({"--help"}).commandLine->action == CommandLine::Action::Help);
    CHECK(parseCommandLine({"dance", "-h"}).commandLine->action == CommandLine::Action::Help);
    CHECK(parseCommandLine({"--version", "--port"}).commandLine->action ==
          CommandLine::Action::Version);
    CHECK(quorvane::cli::usage().find("[--port NAME] COMMAND") != std::string::npos);
    CHECK(quorvane::cli::usage().find("watch [voltage] [pins]") != std::string::npos);
}

// Bit 0 is CS, then MISO, CLK, MOSI and AUX in bit 4. So 0x0A, binary 01010, shows MISO and MOSI
// high. The upper three bits are no pins and are ignored, which is why 0xE0 reads as all low.
TEST_CASE("pin levels in the device's bit order") {
    using quorvane::cli::pinLevelsText;
    CHECK(pinLevelsText(0x15) == "CS=1 MISO=0 CLK=1 MOSI=0 AUX=1");
    CHECK(pinLevelsText(0x1F) == "CS=1 MISO=1 CLK=1 MOSI=1 AUX=1");
    CHECK(pinLevelsText(0xE0) == "CS=0 MISO=0 CLK=0 MOSI=0 AUX=0");
    CHECK(pinLevelsText(0x01) == "CS=1 MISO=0 CLK=0 MOSI=0 AUX=0");
    CHECK(pinLevelsText(0x0A) == "CS=0 MISO=1 CLK=0 MOSI=1 AUX=0");
}

TEST_CASE("pin assignments, in any case, with the pull-ups") {
    using quorvane::cli::PinAssignment;
    using Pin = quorvane::device::protocol::Pin;
    using Role = PinAssignment::Role;
    struct Row {
        std::vector<std::string> arguments;
        std::vector<PinAssignment> assignments;
        // Three states: on, off, and not mentioned. The last must stay distinct from off, so that
        // plain `pins` does not ask for a change of the pull-ups.
        std::optional<bool> pullUps;
    };
    const std::vector<Row> rows{
        {{"pins"}, {}, std::nullopt},
        {{"pins", "AUX=1", "mosi=0", "Clk=in"},
         {{Pin::Aux, Role::High}, {Pin::Mosi, Role::Low}, {Pin::Clk, Role::Input}},
         std::nullopt},
        {{"pins", "--pull-ups=off"}, {}, false},
        {{"pins", "--pull-ups", "on", "CS=1"}, {{Pin::Cs, Role::High}}, true},
        {{"pins", "miso=0", "--pull-ups", "on"}, {{Pin::Miso, Role::Low}}, true},
    };
    for (const Row& row : rows) {
        CAPTURE(row.arguments);
        const auto parsed = parseCommandLine(row.arguments);
        REQUIRE(parsed.commandLine.has_value());
        CHECK(parsed.commandLine->command == Command::Pins);
        // The vectors are compared element by element, so the assignments must come out in the
        // order typed.
        CHECK(parsed.commandLine->pinAssignments == row.assignments);
        CHECK(parsed.commandLine->pullUps == row.pullUps);
    }
    CHECK(parseCommandLine({"boardtest", "--long"}).commandLine->longBoardTest);
    CHECK_FALSE(parseCommandLine({"boardtest"}).commandLine->longBoardTest);
}

// `recordText` writes the facts as lines of text and `parseRecord` reads them back, given the same
// port label. The reader takes a record whole or not at all, so a half-understood file never
// yields half the facts.
TEST_CASE("the device record: its text, and a foreign or damaged one as nothing known") {
    using quorvane::cli::parseRecord;
    using quorvane::cli::RecordedFacts;
    using quorvane::cli::recordText;
    using quorvane::cli::WallTime;
    using quorvane::device::DeviceMode;
    RecordedFacts driven;
    driven.facts.mode = DeviceMode::Bitbang;
    // In order: inputs, levels, pull-ups, power, PWM. Inputs 0x1A are MISO, MOSI and AUX, and
    // levels 0x05 are CS and CLK driven high. The two masks must not overlap for the round trip to
    // hold, since levels of input pins are dropped on reading.
    driven.facts.pins = {0x1A, 0x05, true, false, true};
    driven.facts.lineBaud = 1000000;
    // The time owed is wall time, written as milliseconds since the epoch, because a steady
    // clock's reading need not mean anything to another run.
    driven.owedUntil = WallTime{std::chrono::milliseconds{1700000000123}};
    const std::string text = recordText("port COM3", driven);
    // The exact text is fixed here because it lives on disk between runs. The reader refuses
    // missing and unknown lines, so after a change of form the records already saved would count
    // as nothing known.
    CHECK(text == "quorvane device for port COM3\nmode binary bitbang mode\ninputs 0x1A\n"
                  "levels 0x05\npull-ups on\npower off\npwm on\nline 1000000\n"
                  "owed 1700000000123\n");
    CHECK(parseRecord("port COM3", text) == driven);
    RecordedFacts unknown = driven;
    // An unknown mode is a value that can be written and read back, unlike a mode name the reader
    // does not recognise. The second change shows that the `owed` line may be absent.
    unknown.facts.mode = DeviceMode::Unknown;
    unknown.owedUntil.reset();
    CHECK(parseRecord("port COM3", recordText("port COM3", unknown)) == unknown);
    // Head and tail are valid parts that leave out the inputs and levels lines, so that a row can
    // supply those itself, good or bad.
    const std::string head = "quorvane device for port COM3\nmode binary bitbang mode\n";
    const std::string tail = "pull-ups on\npower off\npwm off\nline 115200\n";
    struct Bad {
        std::string why;
        std::string text;
    };
    // The highest mask allowed is 0x1F, five pins. 0x3F sets bit 5 as well, and the whole record
    // is refused, not trimmed to the five.
    const std::vector<Bad> rows{
        {"another port's", recordText("port COM4", driven)},
        {"empty", ""},
        {"the pins-only form of old", "quorvane pins for port COM3\ninputs 0x1A\nlevels 0x05\n"
                                      "pull-ups on\npower off\npwm on\n"},
        {"a line missing", head + "inputs 0x1A\nlevels 0x05\n"},
        {"an unknown line", text + "colour blue\n"},
        {"an unknown mode", "quorvane device for port COM3\nmode dancing\ninputs 0x1F\n"
                            "levels 0x00\n" +
                                tail},
        {"a pin beyond the five", head + "inputs 0x3F\nlevels 0x00\n" + tail},
        {"not hex", head + "inputs 31\nlevels 0x00\n" + tail},
        {"a flag neither on nor off", head + "inputs 0x1F\nlevels 0x00\npull-ups yes\n"
                                             "power off\npwm off\nline 115200\n"},
        {"a speed of nothing", head + "inputs 0x1F\nlevels 0x00\npull-ups on\npower off\n"
                                      "pwm off\nline 0\n"},
        {"an owed time that is no number", text + "owed soon\n"},
    };
    for (const Bad& row : rows) {
        CAPTURE(row.why);
        CHECK_FALSE(parseRecord("port COM3", row.text).has_value());
    }
    // A level kept for a pin that is an input is none.
    CHECK(parseRecord("port COM3", head + "inputs 0x1F\nlevels 0x1F\n" + tail)->facts.pins.levels ==
          0);
}

TEST_CASE("the device record on disk: per port, forgotten, unreadable, an owed answer") {
    namespace fs = std::filesystem;
    using quorvane::cli::PinRecord;
    using quorvane::device::DeviceFacts;
    // The random suffix keeps test runs at the same time out of each other's folders.
    const fs::path folder = fs::temp_directory_path() /
                            ("quorvane-record-test-" + std::to_string(std::random_device{}()));
    // `save` and `load` take the clock because the facts hold the owed time on the steady clock
    // while the file holds wall time. Each converts through the current moment.
    quorvane::SteadyClock& clock = quorvane::SteadyClock::instance();
    DeviceFacts driven;
    driven.mode = quorvane::device::DeviceMode::Bitbang;
    driven.pins = {0x1E, 0x01, false, true, false};
    // The folder does not exist yet, so the first save has to create it. Both records share it but
    // must use separate files.
    const PinRecord com3(folder / "records", "COM3", std::nullopt);
    const PinRecord com4(folder / "records", "COM4", std::nullopt);
    std::string why;
    REQUIRE(com3.save(driven, clock, why));
    CHECK(com3.load(clock).facts == driven);
    CHECK(com3.load(clock).note.empty());
    CHECK(com4.load(clock).facts == DeviceFacts{});
    CHECK(com4.load(clock).note.empty()); // absent: nothing to say
#ifndef _WIN32
    // Only its owner may enter the folder (on Windows the user's own
    // %LOCALAPPDATA% keeps it, and permission bits mean nothing there).
    CHECK((fs::status(folder / "records").permissions() & fs::perms::group_all) == fs::perms::none);
    CHECK((fs::status(folder / "records").permissions() & fs::perms::others_all) ==
          fs::perms::none);
#endif
    {
        // The inner scope closes the stream, so the damaged text is on disk before the next load.
        std::ofstream damage(com3.file(), std::ios::trunc);
        damage << "quorvane device for port COM3\ninputs zz\n";
    }
    CHECK(com3.load(clock).facts == DeviceFacts{});
    // A damaged record loads as nothing known, just like an absent one, but it leaves a note where
    // the absent one stays silent.
    CHECK_FALSE(com3.load(clock).note.empty());
    // An answer owed a second from now is owed as much in the next run.
    DeviceFacts owing = driven;
    owing.answerOwedUntil = clock.now() + std::chrono::seconds{1};
    REQUIRE(com3.save(owing, clock, why));
    const auto owed = com3.load(clock).facts.answerOwedUntil;
    REQUIRE(owed.has_value());
    // The lower bound leaves half a second for a slow machine. The upper one makes sure that the
    // trip through wall time does not lengthen the wait.
    CHECK(*owed - clock.now() > std::chrono::milliseconds{500});
    CHECK(*owed - clock.now() <= std::chrono::seconds{1});
    REQUIRE(com3.save({}, clock, why)); // nothing known: nothing kept
    CHECK_FALSE(fs::exists(com3.file()));
    // The previous save removed the file, so it is written again to give `forget` something to
    // remove.
    REQUIRE(com3.save(driven, clock, why));
    com3.forget();
    CHECK_FALSE(fs::exists(com3.file()));
    // A folder that cannot be made: the save says so, nothing thrown.
    { std::ofstream blocker(folder / "file"); }
    // A plain file stands where the parent folder should be, so creating the folder fails whatever
    // rights the user has.
    const PinRecord blocked(folder / "file" / "records", "COM3", std::nullopt);
    CHECK_FALSE(blocked.save(driven, clock, why));
    CHECK_FALSE(why.empty());
    CHECK(blocked.load(clock).facts == DeviceFacts{});
    fs::remove_all(folder);
}

#ifndef _WIN32
// doctest runs the body again for each subcase, so each one gets a fresh folder from the lines
// above and removes it at the end.
TEST_CASE("the device record follows no planted link") {
    namespace fs = std::filesystem;
    using quorvane::cli::PinRecord;
    const fs::path folder = fs::temp_directory_path() /
                            ("quorvane-record-links-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder / "elsewhere");
    quorvane::SteadyClock& clock = quorvane::SteadyClock::instance();
    quorvane::device::DeviceFacts driven;
    driven.mode = quorvane::device::DeviceMode::Bitbang;
    driven.pins = {0x1E, 0x01, false, true, false};
    std::string why;
    SUBCASE("a link in place of the folder") {
        fs::create_directory_symlink(folder / "elsewhere", folder / "records");
        const PinRecord record(folder / "records", "COM3", std::nullopt);
        CHECK_FALSE(record.save(driven, clock, why));
        CHECK(why.find("link") != std::string::npos);
        // The refusal alone would not show that nothing was written through the link first, so the
        // link's target is checked as well.
        CHECK(fs::is_empty(folder / "elsewhere"));
    }
    SUBCASE("links in place of the file and its temporary") {
        const PinRecord record(folder / "records", "COM3", std::nullopt);
        // The folder is made by hand because the links must be in place before the first save.
        fs::create_directories(folder / "records");
        const fs::path victim = folder / "elsewhere" / "victim";
        { std::ofstream(victim) << "kept\n"; }
        fs::create_symlink(victim, record.file());
        // The temporary's name is the record's own with ".new" added. `+=` appends to the file
        // name, where `/=` would start a new path component. It must match the name `save` uses,
        // or the second link is never met.
        fs::path temporary = record.file();
        temporary += ".new";
        fs::create_symlink(victim, temporary);
        // Here the save must succeed, unlike with a linked folder: the links are replaced by a
        // real file, and the file they pointed to keeps its line.
        REQUIRE(record.save(driven, clock, why));
        std::ifstream in(victim);
        std::string kept;
        std::getline(in, kept);
        CHECK(kept == "kept");
        CHECK_FALSE(fs::is_symlink(record.file()));
        CHECK(record.load(clock).facts == driven);
    }
    SUBCASE("no runtime folder: the user's own state folder, never the shared one") {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // The values are copied because the pointer from `getenv` may no longer be valid once the
        // environment is changed.
        const std::string kept = runtime != nullptr ? runtime : "";
        const char* chosen = std::getenv("QUORVANE_RUNTIME_DIR");
        const std::string keptChosen = chosen != nullptr ? chosen : "";
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("QUORVANE_RUNTIME_DIR");
        ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
        CHECK(PinRecord::defaultFolder() == folder / "state" / "quorvane");
        // Put back for the cases that follow in the same process. A variable that was unset or
        // empty before is left unset.
        if (!kept.empty())
            ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
        if (!keptChosen.empty())
            ::setenv("QUORVANE_RUNTIME_DIR", keptChosen.c_str(), 1);
        ::unsetenv("XDG_STATE_HOME");
    }
    fs::remove_all(folder);
}
#endif

// The count picks the wording: 0 means passed, and 1 takes the singular "check". The second
// argument says whether the long test ran, and false names the short one.
TEST_CASE("what a board test's count means") {
    using quorvane::cli::boardTestReport;
    CHECK(boardTestReport(0, false) ==
          "0 checks failed in the short self-test: the board passed.\n");
    CHECK(boardTestReport(1, false) ==
          "1 check failed in the short self-test: the board did not pass.\n");
    // Only a fragment is checked, the hint that lets a user tell a count of 6 in the long test
    // from a real fault.
    CHECK(boardTestReport(6, true).find("a v3 with none fitted reports 6") != std::string::npos);
}
