#pragma once

// The operating-system side of a serial port, kept small so that TBlockSerial's
// rules (receive buffer, waiting rule, error codes) sit above it unchanged for a
// real port and for a scripted line in tests.
//
// Threading: every call blocks the calling thread; one thread uses a backend.

#include "serial/clock.h"

#include <memory>
#include <string>
#include <string_view>

namespace quorvane::serial {

// Line settings in TBlockSerial::Config's terms.
struct LineSettings {
    int baud = 115200;
    int dataBits = 8;
    char parity = 'N';   // N, O, E, M or S, either case
    int stopBitCode = 0; // 0: one, 1: one and a half, 2: two
    bool softFlow = false;
    bool hardFlow = false;

    bool operator==(const LineSettings&) const = default;
};

// What one wait for input ended with.
enum class WaitOutcome {
    Data,      // at least one byte arrived and every byte waiting was appended
    TimedOut,  // the whole timeout passed without a byte
    LineError, // the port reported an error; `code` says which; bytes read stay appended
    Gone,      // the port failed underneath (hang-up, EIO); waiting again cannot help
};

struct WaitResult {
    WaitOutcome outcome = WaitOutcome::TimedOut;
    int code = 0; // OS error code for LineError and Gone
};

class LineBackend {
public:
    virtual ~LineBackend() = default;

    // Opens the named port. Returns 0 or the OS error code. On success DTR and
    // RTS are asserted and whatever was pending in both directions is discarded.
    virtual int open(const std::string& name) = 0;

    // Discards pending data both ways, drops DTR and RTS and closes. Harmless
    // when closed.
    virtual void close() = 0;

    [[nodiscard]] virtual bool isOpen() const = 0;

    // Applies line settings. Returns 0 or the OS error code.
    virtual int configure(const LineSettings& settings) = 0;

    // Waits at most `timeout` for input; as soon as at least one byte is there,
    // appends every byte waiting at the port to `into` and returns Data.
    virtual WaitResult waitAndRead(Clock::duration timeout, std::string& into) = 0;

    // Writes all of `data`, waiting at most `timeout` for the port to take it.
    // Returns 0, or on timeout discards the pending output and returns
    // `timeoutCode`, or returns the OS error code.
    virtual int write(std::string_view data, Clock::duration timeout, int timeoutCode) = 0;

    // Whether the output queue is empty, waiting at most `timeout` for it to run
    // empty.
    virtual bool waitOutputDrained(Clock::duration timeout) = 0;

    // A descriptor that polls readable when input is waiting, while open, for
    // an event loop that wants to look as soon as bytes come; -1 when the
    // system's line has none (Win32) or the port is closed.
    [[nodiscard]] virtual int readinessDescriptor() const { return -1; }
};

// A closed port of this system's own backend (POSIX or Win32, chosen when
// building) on the real clock.
[[nodiscard]] std::unique_ptr<LineBackend> makeSystemLine();

} // namespace quorvane::serial
