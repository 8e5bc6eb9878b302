#pragma once

// What quorvane-cli needs from its process, one file per system
// (console_posix.cpp, console_windows.cpp): stop requests from signals,
// a wait that a stop request cuts short, and byte-exact standard output.

#include "serial/clock.h"

namespace quorvane::cli {

// While one exists, SIGINT (Ctrl+C) and SIGTERM (on Windows the console's
// Ctrl+C, Ctrl+Break and close) do not end the process: they are noted, and
// the run acts on them between exchanges. A write to a closed pipe fails
// instead of ending the process. Make at most one, on the main thread.
class StopRequests {
public:
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // 0 while no stop was asked for; else the exit status a one-shot command
    // ends with: 130 for an interrupt, 143 for a termination.
    [[nodiscard]] int status() const;

    // Blocks until `deadline` on the real steady clock, or until a stop is
    // asked for (then at once). Returns false when a stop was asked for.
    bool waitUntil(Clock::time_point deadline);

private:
    // Sleeps up to `timeoutMs`, ended early by a stop request: the one wait
    // each system does its own way.
    static void sleepUnlessStopped(int timeoutMs);
};

// Standard output carries the device's bytes unchanged: on Windows no CR is
// added before LF. Nothing to do elsewhere.
void useBinaryStandardOutput();

} // namespace quorvane::cli
