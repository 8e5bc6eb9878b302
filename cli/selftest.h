#pragma once

// `quorvane-cli selftest`: every exchange the window makes, once, against the
// attached device, with a report a user can paste into a bug: the port and
// its USB device, the device's identification text, and per exchange whether
// every reply came as the protocol says, how long it took and the least the
// wire needs for its bytes.

#include "cli/command_line.h"
#include "cli/console.h"
#include "serial/usb_ports.h"

#include <ostream>
#include <vector>

namespace quorvane::cli {

// Runs the self-test on `line.port`; `ports` is the system's listing. The
// report goes to `out`, the failures' reasons to `err`. A stop request ends it
// between exchanges: the device is reset (unless a second stop came), what was
// done is told on `err`, and the caller ends with the stop's status. Leaves
// the device at its text terminal. Returns ExitDone when every exchange answered as
// expected, ExitNoAnswer otherwise, ExitPortNotOpened when the port did not
// open.
[[nodiscard]] int selftest(const CommandLine& line, const std::vector<serial::PortRecord>& ports,
                           StopRequests& stops, std::ostream& out, std::ostream& err);

} // namespace quorvane::cli
