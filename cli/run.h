#pragma once

// One run of quorvane-cli: connect as the window does, one exchange (or a
// watch's readings), disconnect as the window does. The exchanges are the
// window's own, from device/.

#include "cli/command_line.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace quorvane::cli {

// "CS=1 MISO=0 CLK=1 MOSI=0 AUX=1" for the device's pin byte: CS in bit 0,
// then MISO, CLK, MOSI and AUX in bit 4; bits 5 to 7 ignored.
[[nodiscard]] std::string pinLevelsText(std::uint8_t pins);

// Writes `text` to standard output, as --help, --version and `ports` do.
// Returns ExitDone when it was written or the reader went away (a closed
// pipe), ExitOutputFailed with the reason on `err` when it could not be (a
// full disk), a stop's status when a stop came while the output held it up.
[[nodiscard]] int printText(std::string_view text, std::ostream& err);

// What a board test's count of failed checks means, one line.
[[nodiscard]] std::string boardTestReport(int failed, bool longTest);

// Runs `line` (action Run) on the real port and clock. Results go to standard
// output,
// errors to `err`. SIGINT and SIGTERM are taken over for the run. Returns the
// exit status.
[[nodiscard]] int run(const CommandLine& line, std::ostream& err);

} // namespace quorvane::cli
