#include "cli/command_line.h"
#include "cli/console.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace quorvane::cli {

namespace {

// Set by the handler, read by the run: the signal's number and a pipe whose
// read end wakes the waiting poll() (the self-pipe: nothing else is safe in a
// handler).
volatile std::sig_atomic_t caughtSignal = 0;
int wakePipe[2] = {-1, -1};

struct sigaction previousInt {};
struct sigaction previousTerm {};
struct sigaction previousPipe {};

extern "C" void noteStop(int signal) {
    const int savedErrno = errno;
    if (caughtSignal == 0)
        caughtSignal = signal;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakePipe[1], &byte, 1);
    errno = savedErrno;
}

void install(int signal, void (*handler)(int), struct sigaction& previous) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, &previous);
}

} // namespace

StopRequests::StopRequests() {
    caughtSignal = 0;
    if (::pipe(wakePipe) == 0) {
        for (const int end : wakePipe) {
            ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
            ::fcntl(end, F_SETFD, FD_CLOEXEC);
        }
    }
    install(SIGINT, noteStop, previousInt);
    install(SIGTERM, noteStop, previousTerm);
    install(SIGPIPE, SIG_IGN, previousPipe);
}

StopRequests::~StopRequests() {
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    for (int& end : wakePipe) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

int StopRequests::status() const {
    switch (caughtSignal) {
    case 0:
        return 0;
    case SIGINT:
        return ExitInterrupted;
    default:
        return ExitTerminated;
    }
}

void StopRequests::sleepUnlessStopped(int timeoutMs) {
    pollfd wake{wakePipe[0], POLLIN, 0};
    ::poll(&wake, 1, timeoutMs);
}

void useBinaryStandardOutput() {}

} // namespace quorvane::cli
