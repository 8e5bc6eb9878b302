#pragma once

// A terminal's line speed as a number of baud, any number the driver takes:
// termios has constants for a fixed list only (B115200, B500000, ...) and none
// for 250000, which Linux sets and reports through its termios2 requests. The
// program's backend sets speeds this way; the emulated device reads the speed
// the host set on its pseudo-terminal.

#include <cstdint>
#include <optional>

namespace quorvane::posix {

// The output speed set on `fd`, or nothing when it is no terminal.
[[nodiscard]] std::optional<std::uint32_t> terminalBaud(int fd);

// Sets input and output speed of `fd` to `baud`, the rest of its settings kept.
// Returns 0 or the errno value.
[[nodiscard]] int setTerminalBaud(int fd, std::uint32_t baud);

} // namespace quorvane::posix
