#pragma once

// Why a port would not open, in words a user can act on. The window's link
// panel keeps its short "Error: cound not connect!" and shows this text as its
// tooltip; the command-line program prints it.
//
// Each system's backend words its own error codes: the implementation for a
// system lives in one file next to its line backend, and the sentences they
// share in open_failure.cpp.

#include <optional>
#include <string>

namespace quorvane::serial {

// A running program that holds a port (found by its lock file).
struct PortHolder {
    long long pid = 0;
    std::string program; // its name, e.g. "minicom"; empty when unknown
};

// What the system says about the path behind a port name, gathered at the
// moment of the failure.
struct PortFacts {
    std::string path;                 // the OS path the name stands for ("COM3": /dev/ttyS2)
    std::optional<std::string> group; // the group owning the path, where there is one
    std::optional<PortHolder> holder; // the program holding the port, where one is known
    std::string udevRulesFile;        // the rules that spare a Bus Pirate the group (POSIX)
};

// The reason for a failed open of `portName` with `error` (an OS error code or
// one of the link's own codes, as TBlockSerial::LastError gives it): plain
// UTF-8 text, the problem on the first line and what to do on the next. Pure:
// `facts` carries everything it needs from the system.
[[nodiscard]] std::string describeOpenFailure(int error, const std::string& portName,
                                              const PortFacts& facts);

// The facts for `portName`, read from the system now.
[[nodiscard]] PortFacts inspectPort(const std::string& portName);

// describeOpenFailure with the facts read from the system now.
[[nodiscard]] std::string describeOpenFailure(int error, const std::string& portName);

} // namespace quorvane::serial
