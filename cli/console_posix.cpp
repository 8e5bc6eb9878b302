#include "cli/command_line.h"
#include "cli/console.h"
#include "serial/posix_io/stop_signals.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace quorvane::cli {

namespace {

// The stop signals' pipe, for the life of the one StopRequests.
std::optional<posix::StopSignalPipe> signalPipe;
struct sigaction previousPipe {};

// Waits for a stop request and, when `fd` is given, for it to take a write;
// up to `timeoutMs` (-1: no limit). A stop's wake-up byte is taken out of the
// pipe, so that the next wait blocks again: every waiter looks at the stop
// flags before it waits.
short waitForStopOr(int fd, int timeoutMs) {
    std::array<pollfd, 2> fds{pollfd{signalPipe ? signalPipe->readEnd() : -1, POLLIN, 0},
                              pollfd{fd, POLLOUT, 0}};
    const nfds_t count = fd >= 0 ? 2 : 1;
    if (::poll(fds.data(), count, timeoutMs) > 0 && fds[0].revents != 0)
        signalPipe->drain();
    return fds[1].revents;
}

int statusFor(int signal) {
    switch (signal) {
    case 0:
        return 0;
    case SIGHUP:
        return ExitHungUp;
    case SIGINT:
        return ExitInterrupted;
    default:
        return ExitTerminated;
    }
}

} // namespace

StopRequests::StopRequests() {
    signalPipe.emplace();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previousPipe);
}

StopRequests::~StopRequests() {
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    signalPipe.reset();
}

int StopRequests::status() const {
    return statusFor(posix::StopSignalPipe::firstSignal());
}

bool StopRequests::urgent() const {
    return posix::StopSignalPipe::count() >= 2;
}

void StopRequests::sleepUnlessStopped(int timeoutMs) const {
    waitForStopOr(-1, timeoutMs);
}

OutputResult writeStandardOutput(std::string_view bytes, StopRequests& stops) {
    // Each write waits in poll() first, where a stop request can end it, and
    // is at most PIPE_BUF bytes: a pipe that polls writable takes that many
    // without blocking. (A signal alone would not end a blocked write: the
    // handler restarts it.)
    while (!bytes.empty()) {
        if (stops.status() != 0)
            return {OutputResult::Kind::Stopped, {}};
        if (waitForStopOr(STDOUT_FILENO, -1) == 0)
            continue; // woken by a stop request
        const ssize_t written =
            ::write(STDOUT_FILENO, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
        if (written >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (errno == EPIPE) {
            return {OutputResult::Kind::Closed, {}};
        } else if (errno != EINTR && errno != EAGAIN) {
            return {OutputResult::Kind::Failed, std::strerror(errno)};
        }
    }
    return {};
}

void useBinaryStandardOutput() {}

} // namespace quorvane::cli

namespace quorvane::cli {

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace quorvane::cli
