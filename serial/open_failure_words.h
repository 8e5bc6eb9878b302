#pragma once

// The sentences both systems' open-failure reasons share. Each system's file
// maps its own error codes onto these and adds what only it can say.

#include <string>
#include <string_view>

namespace quorvane::serial::words {

// True when `text` holds nothing but white space (or nothing at all).
[[nodiscard]] bool isBlank(std::string_view text);

// The port as the user typed it, followed by the path behind it in brackets
// when `pathSaysMore`: "COM3 (/dev/ttyS2)".
[[nodiscard]] std::string portShown(const std::string& portName, const std::string& path,
                                    bool pathSaysMore);

// "No port name." with an example of one, e.g. "/dev/ttyUSB0" or "COM3".
[[nodiscard]] std::string noPortName(std::string_view example);
// "No such port", then `howToFind` (where the system shows its ports).
[[nodiscard]] std::string noSuchPort(const std::string& port, std::string_view howToFind);
[[nodiscard]] std::string permissionDenied(const std::string& port, std::string_view advice);
// `terminals` names the usual programs that hold a port, e.g. "screen or minicom".
[[nodiscard]] std::string heldByAnotherProgram(const std::string& port, std::string_view terminals);
// `example` is a port to choose instead, e.g. "the device, e.g. /dev/ttyUSB0".
[[nodiscard]] std::string notASerialPort(const std::string& port, std::string_view example);
[[nodiscard]] std::string doesNotAnswer(const std::string& port);
[[nodiscard]] std::string refusedLineSettings(const std::string& port);
[[nodiscard]] std::string timedOut(const std::string& port);
[[nodiscard]] std::string unexpectedError(const std::string& port);
// `reason` is the system's own text for an error no sentence above covers.
[[nodiscard]] std::string couldNotOpen(const std::string& port, const std::string& reason);

} // namespace quorvane::serial::words
