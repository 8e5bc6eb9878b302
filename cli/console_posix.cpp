#include "cli/command_line.h"
#include "cli/console.h"
#include "serial/posix_io/posix_io.h"
#include "serial/posix_io/stop_signals.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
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

bool StopRequests::sleepUntilOutputOrStop(int timeoutMs) const {
    return (waitForStopOr(STDOUT_FILENO, timeoutMs) & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) !=
           0;
}

namespace {

// What one write may take: at most PIPE_BUF bytes (a pipe that polls writable
// takes that many at once, whole), ending after the last line end among them
// when there is one.
std::size_t writeReach(std::string_view bytes) {
    const std::string_view reach = bytes.substr(0, PIPE_BUF);
    if (reach.size() == bytes.size())
        return reach.size();
    const std::size_t lineEnd = reach.rfind('\n');
    return lineEnd == std::string_view::npos ? reach.size() : lineEnd + 1;
}

} // namespace

OutputStep writeStandardOutputNow(std::string_view bytes) {
    OutputStep step;
    while (step.taken < bytes.size()) {
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        if (::poll(&out, 1, 0) <= 0 ||
            (out.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) == 0)
            break; // the reader is not reading
        const std::string_view rest = bytes.substr(step.taken);
        const ssize_t written = ::write(STDOUT_FILENO, rest.data(), writeReach(rest));
        if (written > 0) {
            step.taken += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EPIPE) {
            step.result = {OutputResult::Kind::Closed, {}};
            break;
        } else if (written < 0 && errno != EINTR && errno != EAGAIN) {
            step.result = {OutputResult::Kind::Failed, std::strerror(errno)};
            break;
        } else if (written == 0) {
            break;
        }
    }
    return step;
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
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

void holdClosedStandardStreams() {
    posix::holdClosedStandardStreams();
}

bool makePrivateFolder(const std::filesystem::path& folder, std::string& why) {
    std::error_code error;
    if (const auto parent = folder.parent_path(); !parent.empty())
        std::filesystem::create_directories(parent, error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = "cannot make " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        why = "cannot read " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(status.st_mode) || !S_ISDIR(status.st_mode)) {
        why = folder.string() + " is not a folder but a link or a file: not used";
        return false;
    }
    if (status.st_uid != ::geteuid()) {
        why = folder.string() + " belongs to another user: not used";
        return false;
    }
    if ((status.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        why = "cannot keep " + folder.string() + " to its owner: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool writeFileWhole(const std::filesystem::path& file, const std::string& text, std::string& why) {
    std::filesystem::path temporary = file;
    temporary += ".new";
    ::unlink(temporary.c_str()); // a leftover (or a link) goes; the open below makes a new one
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = "cannot write " + temporary.string() + ": " + std::strerror(errno);
        return false;
    }
    std::string_view left = text;
    bool written = true;
    while (!left.empty()) {
        const ssize_t count = ::write(fd, left.data(), left.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            written = false;
            break;
        }
        left.remove_prefix(static_cast<std::size_t>(count));
    }
    const int writeError = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        written = false;
    }
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        why = "cannot write " + file.string() + ": " +
              std::strerror(writeError != 0 ? writeError : errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace quorvane::cli
