#pragma once

// The POSIX serial backend: termios for the line settings, poll() for every
// wait, flock() plus TIOCEXCL so that one program at a time holds a port.
//
// Ports are opened non-blocking, so an open never hangs on a modem line and no
// read or write blocks outside a poll() with a deadline. Only terminals count as
// ports: a regular file, a directory, a FIFO or /dev/null fails with the OS
// error (ENOTTY, EISDIR ...). A port another program (or another backend of
// this one) holds fails with EWOULDBLOCK or EBUSY; EBUSY also when a running
// program holds the port's UUCP lock file. While open, the port carries our own
// UUCP lock (see uucp_lock.h) and, where the driver offers it, low-latency
// mode, both undone on close.
//
// Pseudo-terminals work as ports (the tests use them); they have no modem
// lines, so DTR and RTS are silently skipped on them, and they keep only 8 data
// bits without parity, so other framings are refused there with EINVAL.
//
// Threading: one thread uses a backend; every call blocks that thread.

#include "serial/line_backend.h"
#include "serial/open_failure.h"

#include <memory>
#include <optional>
#include <string>

namespace quorvane::serial {

// The OS path for a port name as the user typed it: "COMn" (letters in any
// case, n a positive decimal number) is /dev/ttyS{n-1}; any other name is
// returned unchanged. std::nullopt for "COMn" with n too large to name a device.
[[nodiscard]] std::optional<std::string> portPathFor(const std::string& name);

// A closed port on the real clock. open() sets 115200 baud 8N1 raw, asserts
// DTR and RTS and discards whatever was pending.
[[nodiscard]] std::unique_ptr<LineBackend> makePosixLine();
// The same, with its UUCP lock files in `lockFolder` instead of the system's.
[[nodiscard]] std::unique_ptr<LineBackend> makePosixLine(const std::string& lockFolder);

// inspectPort (open_failure.h) with the lock files looked for in `lockFolder`
// instead of the system's.
[[nodiscard]] PortFacts inspectPort(const std::string& portName, const std::string& lockFolder);

} // namespace quorvane::serial
