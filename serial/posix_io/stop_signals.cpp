#include "serial/posix_io/stop_signals.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quorvane::posix {

namespace {

volatile std::sig_atomic_t firstCaught = 0;
volatile std::sig_atomic_t caughtCount = 0;
int wakePipe[2] = {-1, -1};
std::array<struct sigaction, StopSignals.size()> previous{};
std::array<bool, StopSignals.size()> taken{};

extern "C" void noteStop(int signal) {
    const int savedErrno = errno; // the interrupted code may be about to read errno
    if (firstCaught == 0)
        firstCaught = signal;
    if (caughtCount < 100)
        caughtCount = caughtCount + 1;
    const char byte = 1;
    // Non-blocking: when the pipe is full, a wake-up is already waiting.
    [[maybe_unused]] const ssize_t ignored = ::write(wakePipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

StopSignalPipe::StopSignalPipe() {
    firstCaught = 0;
    caughtCount = 0;
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wakePipe[0] = wakePipe[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = noteStop;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes resume; a waiting poll() wakes on the pipe.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < StopSignals.size(); ++i) {
        struct sigaction current {};
        ::sigaction(StopSignals[i], nullptr, &current);
        // A hang-up ignored from the start (nohup) stays ignored. An ignored
        // SIGINT is taken all the same: shells ignore it for every command
        // they start in the background, which must still end on a kill -INT.
        taken[i] = StopSignals[i] != SIGHUP || current.sa_handler != SIG_IGN;
        if (taken[i])
            ::sigaction(StopSignals[i], &action, &previous[i]);
    }
}

StopSignalPipe::~StopSignalPipe() {
    for (std::size_t i = 0; i < StopSignals.size(); ++i)
        if (taken[i])
            ::sigaction(StopSignals[i], &previous[i], nullptr);
    taken = {};
    for (int& end : wakePipe) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

bool StopSignalPipe::installed() const {
    return wakePipe[0] >= 0;
}

int StopSignalPipe::readEnd() const {
    return wakePipe[0];
}

void StopSignalPipe::drain() const {
    std::array<char, 64> bytes{};
    while (wakePipe[0] >= 0 && ::read(wakePipe[0], bytes.data(), bytes.size()) > 0)
        continue;
}

int StopSignalPipe::firstSignal() {
    return firstCaught;
}

int StopSignalPipe::count() {
    return caughtCount;
}

} // namespace quorvane::posix
