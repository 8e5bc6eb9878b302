/*
 * Plays the device on the master end of a pseudo-terminal: sending repeats until every byte is
 * written, and receiving polls against a deadline. If the pair could not be made, ok() is false
 * and the path is empty, the slave descriptor invalid.
 */
#include "tests/support/pty.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace quorvane::testing {

Pty::Pty() {
    try {
        pty_.emplace();
    } catch (const std::system_error& failure) {
        error_ = failure.what();
    }
}

const std::string& Pty::slavePath() const {
    static const std::string none;
    return pty_ ? pty_->slavePath() : none;
}

void Pty::closeMaster() {
    if (pty_)
        pty_->closeMaster();
}

bool Pty::send(std::string_view bytes) const {
    while (!bytes.empty()) {
        const ssize_t n = ::write(master(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string Pty::receive(std::size_t count, std::chrono::milliseconds timeout) const {
    // Fixed once, so interrupted polls and partial reads do not extend the wait.
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string got;
    std::array<char, 4096> chunk{};
    while (got.size() < count) {
        pollfd watch{master(), POLLIN, 0};
        const int ready =
            ::poll(&watch, 1, posix::ceilToPollMs(end - std::chrono::steady_clock::now()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (watch.revents & POLLIN) == 0)
            break;
        // Capped at what is still wanted, so surplus bytes stay queued for the next call.
        const ssize_t n =
            ::read(master(), chunk.data(), std::min(chunk.size(), count - got.size()));
        if (n <= 0)
            break;
        got.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return got;
}

std::string Pty::receiveUntilQuiet(std::chrono::milliseconds quiet) const {
    std::string got;
    for (;;) {
        // Only a pass that brings nothing ends the loop: with 50 ms, one short burst takes a full
        // pass to collect and a second to confirm silence.
        std::string more = receive(65536, quiet);
        if (more.empty())
            return got;
        got += more;
    }
}

posix::UniqueFd Pty::openSlave() const {
    return pty_ ? pty_->openSlave() : posix::UniqueFd{};
}

} // namespace quorvane::testing
