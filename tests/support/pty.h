#pragma once

// A real pseudo-terminal pair for the serial backend's tests. The test plays the
// device on the master side; the program opens the slave by its path, exactly
// as it opens a serial port.

#include "serial/posix_io/posix_io.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::testing {

class Pty {
public:
    Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // False when no pseudo-terminal could be made; error() says why.
    [[nodiscard]] bool ok() const { return pty_.has_value(); }
    [[nodiscard]] const std::string& error() const { return error_; }

    [[nodiscard]] const std::string& slavePath() const;
    [[nodiscard]] int master() const { return pty_ ? pty_->master() : -1; }

    // The device sends: writes every byte to the master. False on failure.
    bool send(std::string_view bytes) const;
    // The device listens: reads from the master until `count` bytes came or
    // `timeout` passed; returns what came.
    [[nodiscard]] std::string receive(std::size_t count, std::chrono::milliseconds timeout) const;
    // Everything that arrives at the master within `quiet` of silence.
    [[nodiscard]] std::string receiveUntilQuiet(std::chrono::milliseconds quiet) const;

    // The device side goes away, like a pulled USB adapter.
    void closeMaster();

    // A second descriptor on the slave, opened non-blocking; invalid on
    // failure. Opened before the program connects, it works without privileges
    // even though the program claims the port exclusively.
    [[nodiscard]] posix::UniqueFd openSlave() const;

private:
    std::optional<posix::PseudoTerminal> pty_;
    std::string error_;
};

} // namespace quorvane::testing
