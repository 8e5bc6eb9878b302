#pragma once

// The signals that ask this program to end, and the one way it takes them on
// every POSIX front end: the handler notes the signal and writes a byte into
// a pipe (the self-pipe; nothing else is safe in a handler), and the program
// watches the pipe's read end where it waits anyway: the window through a
// socket notifier, quorvane-cli through its poll().

#include <array>
#include <csignal>

namespace quorvane::posix {

// Ctrl+C, a kill, and a hang-up (the terminal or the ssh session went away).
inline constexpr std::array<int, 3> StopSignals{SIGINT, SIGTERM, SIGHUP};

// While one exists, the stop signals are noted instead of ending the process.
// A hang-up the process inherited as ignored (nohup) stays ignored. Make at
// most one at a time, on the main thread; destruction restores what was there.
class StopSignalPipe {
public:
    StopSignalPipe();
    ~StopSignalPipe();
    StopSignalPipe(const StopSignalPipe&) = delete;
    StopSignalPipe& operator=(const StopSignalPipe&) = delete;

    // False when the pipe could not be made: the signals then keep their
    // default action, and end the process at once.
    [[nodiscard]] bool installed() const;
    // Readable once a stop signal came; drain() empties it again.
    [[nodiscard]] int readEnd() const;
    void drain() const;

    // The first stop signal that came, 0 while none did.
    [[nodiscard]] static int firstSignal();
    // How many came, counting up to a few.
    [[nodiscard]] static int count();
};

} // namespace quorvane::posix
