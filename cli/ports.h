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
// none) and what it looks like ("hardware v3", "hardware v4",
// "Bus Pirate 5/6", "-"). Sorted by name.
void printPorts(std::vector<serial::PortRecord> ports, std::ostream& out);

// The port a run opens: --port's, or the only Bus Pirate attached, announced
// on `err`. Nothing when --port was left out and there is no Bus Pirate or
// several: `err` then says so and lists the candidates.
[[nodiscard]] std::optional<std::string> portToOpen(const CommandLine& line,
                                                    const std::vector<serial::PortRecord>& ports,
                                                    std::ostream& err);

// One line about a port for a person: "/dev/ttyUSB0 (0403:6001 FT232R USB
// UART, hardware v3)".
[[nodiscard]] std::string portSummary(const serial::PortRecord& port);

} // namespace quorvane::cli
