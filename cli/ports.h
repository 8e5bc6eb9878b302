#pragma once

// The serial ports as quorvane-cli shows them, and which one a run opens
// when --port is left out.

#include "cli/command_line.h"
#include "serial/usb_ports.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvane::cli {

// `quorvane-cli ports`: one line per port, tab-separated: the name to open,
// the USB ids ("0403:6001", "-" when not on USB), the description ("-" when
// none) and what it looks like (serial::modelName, "-" for none). Sorted by
// name. Texts from the device have their control characters escaped.
void printPorts(std::vector<serial::PortRecord> ports, std::ostream& out);

// The port a run opens, or why there is none.
struct PortChoice {
    std::optional<std::string> port;
    int status = ExitDone; // without a port: the run's exit status
};

// --port's port, or the only Bus Pirate attached that speaks the v3 binary
// mode, announced on `err`. Without one: Bus Pirates 5 or 6 alone are refused
// (ExitNoAnswer, the reason on `err`, nothing opened); none or several ask for
// --port (ExitBadUsage) and list the candidates on `err`.
[[nodiscard]] PortChoice portToOpen(const CommandLine& line,
                                    const std::vector<serial::PortRecord>& ports,
                                    std::ostream& err);

// One line about a port for a person: "/dev/ttyUSB0 (0403:6001 FT232R USB
// UART, maybe a Bus Pirate v3)", control characters escaped.
[[nodiscard]] std::string portSummary(const serial::PortRecord& port);

} // namespace quorvane::cli
