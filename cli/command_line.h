#pragma once

// The command line of quorvane-cli, parsed into what one run does.

#include "device/bus_pirate.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvane::cli {

// Exit statuses.
inline constexpr int ExitDone = 0;
inline constexpr int ExitPortNotOpened = 1;
inline constexpr int ExitBadUsage = 2;
inline constexpr int ExitNoAnswer = 3; // binary mode not reached

enum class Command { Info, Voltage, Pins, PowerOn, PowerOff, PwmSetup, PwmOff };

struct CommandLine {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    std::string port;
    Command command = Command::Info;
    device::PwmSetting pwm; // "pwm DH DL PH PL": DH 0 to 100, the others 0 to 255
};

struct ParseResult {
    std::optional<CommandLine> commandLine; // empty on bad usage
    std::string error;                      // why, when commandLine is empty
};

// `arguments` without the program name. "--port NAME" or "--port=NAME"; the
// command's words in order; --help and --version win over everything else.
[[nodiscard]] ParseResult parseCommandLine(const std::vector<std::string>& arguments);

// The --help text.
[[nodiscard]] std::string usage();

} // namespace quorvane::cli
