#pragma once

// A real pseudo-terminal pair for the serial backend's tests. The test plays the
// device on the master side; the program opens the slave by its path, exactly
// as it opens a serial port.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::testing {

class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // False when no pseudo-terminal could be made; error() says why.
    [[nodiscard]] bool ok() const { return master_ >= 0 && !slavePath_.empty(); }
    [[nodiscard]] const std::string& error() const { return error_; }

    [[nodiscard]] const std::string& slavePath() const { return slavePath_; }
    [[nodiscard]] int master() const { return master_; }

    // The device sends: writes every byte to the master. False on failure.
    bool send(std::string_view bytes) const;
    // The device listens: reads from the master until `count` bytes came or
    // `timeout` passed; returns what came.
    [[nodiscard]] std::string receive(std::size_t count, std::chrono::milliseconds timeout) const;
    // Everything that arrives at the master within `quiet` of silence.
    [[nodiscard]] std::string receiveUntilQuiet(std::chrono::milliseconds quiet) const;

    // The device side goes away, like a pulled USB adapter.
    void closeMaster();

    // A second descriptor on the slave, opened non-blocking; -1 on failure.
    // Opened before the program connects, it works without privileges even
    // though the program claims the port exclusively.
    [[nodiscard]] int openSlave() const;

private:
    int master_ = -1;
    std::string slavePath_;
    std::string error_;
};

// Closes a descriptor on scope exit.
class FdGuard {
public:
    explicit FdGuard(int fd)
        : fd_(fd) {}
    ~FdGuard();
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

} // namespace quorvane::testing
