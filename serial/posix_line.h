#pragma once

// The POSIX serial backend: termios for the line settings, poll() for every
// wait, flock() plus TIOCEXCL so that one program at a time holds a port.

#include "line_backend.h"

#include <memory>
#include <optional>
#include <string>

namespace quorvane::serial {

// The OS path for a port name as the user typed it: "COMn" (letters in any
// case, n a positive decimal number) is /dev/ttyS{n-1}; any other name is
// returned unchanged. std::nullopt for "COMn" with n too large to name a device.
[[nodiscard]] std::optional<std::string> portPathFor(const std::string& name);

[[nodiscard]] std::unique_ptr<LineBackend> makePosixLine();

} // namespace quorvane::serial
