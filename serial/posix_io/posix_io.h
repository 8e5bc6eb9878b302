#pragma once

// Small POSIX pieces shared by the serial backend, the emulated device, the
// tests and the benchmarks: an owned file descriptor, a pseudo-terminal pair,
// and the rounding of a wait to poll()'s milliseconds. Plain C++ and POSIX,
// nothing about any device.

#include <chrono>
#include <string>
#include <utility>

namespace quorvane::posix {

// Owns one file descriptor; closes it on destruction. -1 is "none".
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }

    // Closes the descriptor held, if any, and takes `fd`.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A standard stream the process was started with closed is held by
// /dev/null, so that no file it opens later (a port, a pipe) takes that
// number and gets output or messages meant for the stream. Standard output
// is held read-only: writing it fails, as writing a closed stream would.
void holdClosedStandardStreams();

// A wait in whole milliseconds for poll(): rounded up, so that a wait never
// ends before its time, and clamped to [0, INT_MAX].
[[nodiscard]] int ceilToPollMs(std::chrono::steady_clock::duration wait);

// A new pseudo-terminal pair. Whoever plays the device holds the master; the
// program opens slavePath() exactly as it opens a serial port.
class PseudoTerminal {
public:
    // Opens the master (close-on-exec, blocking). Throws std::system_error
    // naming the call that failed.
    PseudoTerminal();

    [[nodiscard]] int master() const { return master_.get(); }
    [[nodiscard]] bool hasMaster() const { return master_.valid(); }
    [[nodiscard]] const std::string& slavePath() const { return slavePath_; }

    // The device side goes away, like a pulled USB adapter.
    void closeMaster() { master_.reset(); }

    // A new descriptor on the slave: read-write, no controlling terminal,
    // close-on-exec, non-blocking. Invalid on failure, with errno set.
    [[nodiscard]] UniqueFd openSlave() const;

private:
    UniqueFd master_;
    std::string slavePath_;
};

} // namespace quorvane::posix
