// The parts of an open failure's reason that read the same on every system.

#include "serial/open_failure.h"

#include "serial/open_failure_words.h"
#include "serial/outside_text.h"

#include <algorithm>

namespace quorvane::serial {

namespace words {

bool isBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    });
}

// The name as typed, which may carry anything: an escape sequence in it must
// not drive the terminal the message is printed on.
std::string portShown(const std::string& portName, const std::string& path, bool pathSaysMore) {
    if (!pathSaysMore)
        return portName.empty() ? std::string("The empty port name") : escapedControls(portName);
    return escapedControls(portName) + " (" + escapedControls(path) + ")";
}

std::string noPortName(std::string_view example) {
    return "No port name.\nType the port, e.g. " + std::string(example) + ".";
}

std::string noSuchPort(const std::string& port, std::string_view howToFind) {
    return "No such port: " + port + " does not exist.\n" + std::string(howToFind);
}

std::string permissionDenied(const std::string& port, std::string_view advice) {
    return "Permission denied on " + port + ".\n" + std::string(advice);
}

std::string heldByAnotherProgram(const std::string& port, std::string_view terminals) {
    return port + " is held by another program.\nClose the other program (a terminal such as " +
           std::string(terminals) + ",\nor another Quorvane) and connect again.";
}

std::string notASerialPort(const std::string& port, std::string_view example) {
    return port + " is not a serial port.\nChoose " + std::string(example) + ".";
}

std::string doesNotAnswer(const std::string& port) {
    return port + " does not answer: no hardware behind the port,\n"
                  "or the device was just unplugged. Plug it in and connect again.";
}

std::string refusedLineSettings(const std::string& port) {
    return port + " refused the line settings 115200 baud 8N1.\n"
                  "It is no serial port the Bus Pirate could be on.";
}

std::string timedOut(const std::string& port) {
    return port + " did not respond in time.\nCheck the cable and connect again.";
}

std::string unexpectedError(const std::string& port) {
    return "Could not connect to " + port + ": unexpected error.\nConnect again.";
}

std::string couldNotOpen(const std::string& port, const std::string& reason) {
    return "Could not open " + port + ": " + reason + ".";
}

} // namespace words

std::string describeOpenFailure(int error, const std::string& portName) {
    return describeOpenFailure(error, portName, inspectPort(portName));
}

} // namespace quorvane::serial
