// quorvane-cli and the ports the system lists: the listing, the port a run
// takes without --port, and texts from outside (a device's USB strings and
// replies) shown with their control characters escaped. Qt-free, so it also
// runs under wine.

#include "cli/ports.h"
#include "serial/outside_text.h"

#include <doctest.h>
#include <sstream>
#include <string>
#include <vector>

using quorvane::cli::CommandLine;
using quorvane::cli::ExitBadUsage;
using quorvane::cli::ExitDone;
using quorvane::cli::ExitNoAnswer;
using quorvane::serial::escapedControls;
using quorvane::serial::LineEnds;
using quorvane::serial::PortRecord;

namespace {

PortRecord usbPort(const std::string& path, std::uint16_t vendor, std::uint16_t product,
                   const std::string& description) {
    PortRecord port;
    port.path = path;
    port.description = description;
    port.usb = quorvane::serial::UsbIds{vendor, product};
    return port;
}

const PortRecord Ft232r = usbPort("/dev/ttyUSB0", 0x0403, 0x6001, "FT232R USB UART");
const PortRecord NamedV3 = usbPort("/dev/ttyUSB1", 0x0403, 0x6001, "Bus Pirate v3.6");
const PortRecord V4 = usbPort("/dev/ttyACM0", 0x04D8, 0xFB00, "Bus Pirate V4");
const PortRecord Bp5 = usbPort("/dev/ttyACM1", 0x1209, 0x7331, "Bus Pirate 5");
const PortRecord Bp6 = usbPort("/dev/ttyACM2", 0x1209, 0x7331, "Bus Pirate 6");
const PortRecord Arduino = usbPort("/dev/ttyACM3", 0x2341, 0x0043, "Arduino Uno");

} // namespace

TEST_CASE("text from outside shows its control characters escaped, and nothing else") {
    struct Row {
        std::string text;
        LineEnds lineEnds;
        std::string shown;
    };
    const std::vector<Row> rows{
        {"FT232R USB UART", LineEnds::Escaped, "FT232R USB UART"},
        {"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c", LineEnds::Escaped,
         "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c"},
        {"\x1b]0;owned\x07", LineEnds::Escaped, "\\x1b]0;owned\\x07"}, // retitles a terminal
        {"\x1b[2J\x1b[H", LineEnds::Escaped, "\\x1b[2J\\x1b[H"},       // clears it
        {"a\x7f"
         "b\tc",
         LineEnds::Escaped, "a\\x7fb\\x09c"},
        {std::string("a\0b", 3), LineEnds::Escaped, "a\\x00b"},
        // The one-byte CSI: as a UTF-8 C1 control and as a lone byte.
        {"\xc2\x9b"
         "2J",
         LineEnds::Escaped, "\\xc2\\x9b2J"},
        {"\x9b"
         "2J",
         LineEnds::Escaped, "\\x9b2J"},
        // Not UTF-8: overlong, a surrogate, beyond U+10FFFF, cut short.
        {"\xe0\x80\xaf", LineEnds::Escaped, "\\xe0\\x80\\xaf"},
        {"\xed\xa0\x80", LineEnds::Escaped, "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", LineEnds::Escaped, "\\xf4\\x90\\x80\\x80"},
        {"ok\xe2\x82", LineEnds::Escaped, "ok\\xe2\\x82"},
        // A text of lines keeps them, and nothing more.
        {"Bus Pirate v3.5\r\nFirmware v5.10\r\n", LineEnds::Kept,
         "Bus Pirate v3.5\r\nFirmware v5.10\r\n"},
        {"v3\x1b[31m\r\n", LineEnds::Kept, "v3\\x1b[31m\r\n"},
        {"one\r\ntwo", LineEnds::Escaped, "one\\x0d\\x0atwo"},
    };
    for (const Row& row : rows) {
        CAPTURE(row.text);
        CHECK(escapedControls(row.text, row.lineEnds) == row.shown);
    }
}

TEST_CASE("the port a run opens without --port") {
    struct Row {
        const char* what;
        std::vector<PortRecord> ports;
        std::string port; // empty: none
        int status;
        std::vector<std::string> said; // on standard error
    };
    const std::vector<Row> rows{
        {"a lone FT232R: taken, and called maybe a v3",
         {Arduino, Ft232r},
         "/dev/ttyUSB0",
         ExitDone,
         {"quorvane-cli: using /dev/ttyUSB0 (0403:6001 FT232R USB UART, maybe a Bus Pirate v3)\n"}},
        {"a v4 beside a 5",
         {Bp5, V4},
         "/dev/ttyACM0",
         ExitDone,
         {"using /dev/ttyACM0 (04d8:fb00 Bus Pirate V4, Bus Pirate v4)"}},
        {"a lone 5: refused, nothing to choose",
         {Arduino, Bp5},
         "",
         ExitNoAnswer,
         {"/dev/ttyACM1 is a Bus Pirate 5 or 6 (USB 1209:7331)", "Nothing was sent to it."}},
        {"a 5 and a 6, nothing else: both refused",
         {Bp5, Bp6},
         "",
         ExitNoAnswer,
         {"/dev/ttyACM1 is a Bus Pirate 5 or 6", "/dev/ttyACM2 is a Bus Pirate 5 or 6"}},
        {"a named v3 and an FT232R: the user chooses",
         {Ft232r, NamedV3},
         "",
         ExitBadUsage,
         {"more than one port looks like a Bus Pirate", "Candidates:\n",
          "  /dev/ttyUSB1 (0403:6001 Bus Pirate v3.6, Bus Pirate v3)\n"}},
        {"no Bus Pirate", {Arduino}, "", ExitBadUsage, {"no Bus Pirate found", "Serial ports:\n"}},
        {"a device's strings cannot drive the terminal",
         {usbPort("/dev/ttyUSB0", 0x0403, 0x6001, "\x1b]0;owned\x07")},
         "/dev/ttyUSB0",
         ExitDone,
         {"(0403:6001 \\x1b]0;owned\\x07, maybe a Bus Pirate v3)"}},
    };
    for (const Row& row : rows) {
        CAPTURE(row.what);
        std::ostringstream err;
        const auto choice = quorvane::cli::portToOpen(CommandLine{}, row.ports, err);
        CHECK(choice.port.value_or("") == row.port);
        CHECK(choice.status == row.status);
        for (const std::string& said : row.said) {
            CAPTURE(said);
            CHECK(err.str().find(said) != std::string::npos);
        }
        if (row.status == ExitNoAnswer)
            CHECK(err.str().find("Candidates") == std::string::npos);
        CHECK(err.str().find('\x1b') == std::string::npos);
    }
}

TEST_CASE("--port is taken as given, whatever is attached") {
    CommandLine line;
    line.port = "/dev/ttyACM1";
    line.portGiven = true;
    std::ostringstream err;
    const auto choice = quorvane::cli::portToOpen(line, {Bp5, Ft232r}, err);
    CHECK(choice.port.value_or("") == "/dev/ttyACM1");
    CHECK(err.str().empty());
}

TEST_CASE("the listing: one line per port, its device's strings escaped") {
    std::ostringstream out;
    PortRecord builtIn;
    builtIn.path = "/dev/ttyS0";
    quorvane::cli::printPorts(
        {Bp5, usbPort("/dev/ttyUSB0", 0x0403, 0x6001, "FT232R\tUSB\x1b[2J"), builtIn}, out);
    CHECK(out.str() == "/dev/ttyACM1\t1209:7331\tBus Pirate 5\tBus Pirate 5/6\n"
                       "/dev/ttyS0\t-\t-\t-\n"
                       "/dev/ttyUSB0\t0403:6001\tFT232R\\x09USB\\x1b[2J\tmaybe a Bus Pirate v3\n");
}
