#pragma once

// The command line of quorvane-sim, parsed into the device's options.

#include "sim/pty_device.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvane::sim {

struct SimCommandLine {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    PtyDeviceOptions device;
    std::string linkPath; // empty: no symbolic link
};

struct SimCommandLineResult {
    std::optional<SimCommandLine> commandLine; // empty on a bad command line
    std::string error;                         // why, when commandLine is empty
};

// `arguments` without the program name. Options take their value as the next
// argument or after "=" ("--adc 512", "--adc=512").
[[nodiscard]] SimCommandLineResult parseSimCommandLine(const std::vector<std::string>& arguments);

// The --help text.
[[nodiscard]] std::string simUsage();

} // namespace quorvane::sim
