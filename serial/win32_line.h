#pragma once

// The Win32 serial backend: a COM port opened with CreateFileW, its line set
// with SetCommState, and every wait left to the driver's own timeouts
// (COMMTIMEOUTS) for reads and writes. I/O is synchronous: wine's serial
// driver ignores the read timeouts of overlapped reads and fails overlapped
// writes, and synchronous calls with timeouts are all this program needs.
//
// Names as Windows users type them: "COM1" ... "COM255" (any case) open
// \\.\COMn, the device namespace that COM10 and above need; any other text is
// passed to CreateFileW as it stands (UTF-8 here, UTF-16 there). The port is
// opened for this program alone (share mode 0): one another program holds fails
// with ERROR_ACCESS_DENIED. Only serial ports are ports: a file, or a device
// whose line settings GetCommState refuses, fails with the OS error; a folder
// fails with ERROR_DIRECTORY.
//
// A port that fails underneath ends a wait as Gone with the OS error, and
// sends report the OS error. On Windows a pulled USB adapter fails the read
// itself (ERROR_GEN_FAILURE, ERROR_OPERATION_ABORTED ...). Under wine, when the
// pseudo-terminal's far end closes, a read waiting then runs out its time
// empty; from then on ClearCommError and writes fail with ERROR_NOT_READY, so
// the next wait ends at once.
//
// Threading: one thread uses a backend; every call blocks that thread.

#include "serial/line_backend.h"

#include <memory>
#include <optional>
#include <string>

namespace quorvane::serial {

// The path CreateFileW gets for a port name as typed, in UTF-8: "\\.\COMn" for
// "COMn" (letters in any case, n a positive decimal number, leading zeros
// dropped), the name unchanged otherwise. std::nullopt for an empty name, one
// with a NUL byte, or "COMn" with n too large to name a port.
[[nodiscard]] std::optional<std::string> win32PortPathFor(const std::string& name);

// A closed port on the real clock. open() sets 115200 baud 8N1 binary, asserts
// DTR and RTS and discards whatever was pending.
[[nodiscard]] std::unique_ptr<LineBackend> makeWin32Line();

} // namespace quorvane::serial
