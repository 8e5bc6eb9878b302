#pragma once

// quorvane-cli's i2c commands over a connected link: the job (chips/) run as
// one I2C session (device/i2c_session.h), pumped from this loop with the stop
// check between slices; its result printed, or written to a file whole.

#include "cli/console.h"
#include "cli/i2c_command_line.h"
#include "device/bus_pirate.h"

#include <ostream>
#include <string>

namespace quorvane::cli {

struct I2cRun {
    device::BusPirate& pirate;
    StopRequests& stops;
    std::ostream& err;
    const std::string& shownPort;
    bool showProgress = false; // standard error is a terminal
};

// Returns the exit status; `result` gets what goes to standard output.
[[nodiscard]] int runI2c(const I2cOptions& options, I2cRun run, std::string& result);

// Writes `bytes` to `path` whole or not at all: into a file beside it, then
// renamed over it. False, with `why`, when it could not.
[[nodiscard]] bool writeFileWhole(const std::string& path, const std::vector<std::uint8_t>& bytes,
                                  std::string& why);

} // namespace quorvane::cli
