#pragma once

// What quorvane-cli needs from its process, one file per system
// (console_posix.cpp, console_windows.cpp): stop requests from signals,
// waits and pauses that a stop request cuts short, and standard output
// written byte for byte with every failure told apart.

#include "serial/clock.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::cli {

// While one exists, SIGINT (Ctrl+C), SIGTERM and SIGHUP (on Windows the
// console's Ctrl+C, Ctrl+Break, close, logoff and shutdown) do not end the
// process: they are noted, and the run acts on them between exchanges. A
// write to a closed pipe fails instead of ending the process. Make at most
// one, on the main thread.
class StopRequests {
public:
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // 0 while no stop was asked for; else the exit status a one-shot command
    // ends with: 129 for a hang-up, 130 for an interrupt, 143 for a
    // termination (the first request's).
    [[nodiscard]] int status() const;
    // A second request came (or Windows is closing the console, which leaves
    // a few seconds): end at once, without the device's pauses, yet still
    // closing the port.
    [[nodiscard]] bool urgent() const;

    // Blocks until `deadline` on the real steady clock, or until a stop is
    // asked for (then at once). Returns false when a stop was asked for.
    bool waitUntil(Clock::time_point deadline);

    // What ended a wait for standard output.
    enum class Wake {
        Deadline, // the deadline came
        Output,   // standard output can take bytes
        Stop,     // a stop request (at once, when one came before)
    };
    // Blocks until `deadline`, until standard output can take bytes written
    // with writeStandardOutputNow, or until a stop is asked for.
    Wake waitForOutputUntil(Clock::time_point deadline);

    // The steady clock, whose pauses an urgent stop ends at once: the
    // device's exchanges run on it.
    [[nodiscard]] Clock& pauses();

private:
    class UrgentClock final : public Clock {
    public:
        explicit UrgentClock(const StopRequests& stops)
            : stops_(stops) {}
        [[nodiscard]] time_point now() const override;
        void sleepFor(duration pause) override;

    private:
        const StopRequests& stops_;
    };

    // Sleeps up to `timeoutMs`, ended early by a stop request: the one wait
    // each system does its own way.
    void sleepUnlessStopped(int timeoutMs) const;
    // The same, ended early too when standard output can take bytes: then
    // true.
    [[nodiscard]] bool sleepUntilOutputOrStop(int timeoutMs) const;

    UrgentClock pauses_{*this};
};

// What became of a write to standard output.
struct OutputResult {
    enum class Kind {
        Written, // every byte
        Closed,  // the reader went away (a closed pipe): a normal end
        Failed,  // anything else (a full disk, an I/O error): `reason` says what
        Stopped, // a stop request came while the output could not take the bytes
    };
    Kind kind = Kind::Written;
    std::string reason;
};

// Whether standard error is a terminal (a console on Windows): long work then
// shows its progress there.
[[nodiscard]] bool standardErrorIsTerminal();

// Writes all of `bytes` to standard output, unchanged. A reader that does not
// read holds the write up until a stop request comes.
[[nodiscard]] OutputResult writeStandardOutput(std::string_view bytes, StopRequests& stops);

// What a write that does not wait took: its first `taken` bytes are written.
// `result` is Written while the output is sound, whatever it took (nothing,
// when the reader is not reading).
struct OutputStep {
    std::size_t taken = 0;
    OutputResult result;
};

// Writes what standard output takes of `bytes` now, without waiting for a
// reader, so that the caller can go on with its work while the output is
// blocked. Offer the bytes not taken again next time (more may follow
// them), and use no other write meanwhile. Each write ends at a line end
// where one lies in its reach, so that a run that stops between two writes
// leaves no line cut short.
[[nodiscard]] OutputStep writeStandardOutputNow(std::string_view bytes);

// Standard output carries the device's bytes unchanged: on Windows no CR is
// added before LF. Nothing to do elsewhere.
void useBinaryStandardOutput();

// A standard stream the caller left closed is held by /dev/null, so that
// no file the run opens (the port, a pipe) takes its number and gets the
// output or the messages meant for it. Standard output is held read-only:
// writing it fails, and a command that prints says it cannot. Nothing to do
// on Windows, where a closed handle is never reused that way.
void holdClosedStandardStreams();

// Makes `folder` (its parents as they come) for its owner alone, and checks
// that it is a folder of this user's own and not a link; false with the
// reason otherwise.
[[nodiscard]] bool makePrivateFolder(const std::filesystem::path& folder, std::string& why);
// Writes `text` to `file` whole or not at all: a new temporary beside it,
// created without following links and refusing one that exists, then renamed
// over it (a link planted at `file` is replaced, never followed).
[[nodiscard]] bool writeFileWhole(const std::filesystem::path& file, const std::string& text,
                                  std::string& why);

} // namespace quorvane::cli
