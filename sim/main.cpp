// quorvane-sim: the emulated Bus Pirate on a pseudo-terminal, for trying the
// program without the hardware. See simUsage() for the command line.

#include "sim/pty_device.h"
#include "sim/sim_command_line.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

using quorvane::sim::PtyDevice;
using quorvane::sim::SimCommandLine;

constexpr int ExitBadCommandLine = 2;
constexpr int ExitSetupFailed = 1;

// A symbolic link to the port that goes away with the program, as long as it
// still points at the port.
class PortLink {
public:
    PortLink(std::string link, std::string target)
        : link_(std::move(link))
        , target_(std::move(target)) {}
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;
    ~PortLink() {
        if (made_ && pointsAtTarget())
            ::unlink(link_.c_str());
    }

    // Replaces an old symbolic link, never any other file. Returns 0 or errno.
    int make() {
        struct stat existing {};
        if (::lstat(link_.c_str(), &existing) == 0) {
            if (!S_ISLNK(existing.st_mode))
                return EEXIST;
            if (::unlink(link_.c_str()) != 0)
                return errno;
        }
        if (::symlink(target_.c_str(), link_.c_str()) != 0)
            return errno;
        made_ = true;
        return 0;
    }

private:
    [[nodiscard]] bool pointsAtTarget() const {
        std::vector<char> buffer(target_.size() + 2);
        const ssize_t length = ::readlink(link_.c_str(), buffer.data(), buffer.size());
        return length >= 0 &&
               std::string(buffer.data(), static_cast<std::size_t>(length)) == target_;
    }

    std::string link_;
    std::string target_;
    bool made_ = false;
};

int run(SimCommandLine line) {
    // Every thread blocks the stop signals; the main thread takes them with
    // sigwait(). SIGUSR1 is how the device's thread says it hung up.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const pthread_t mainThread = pthread_self();
    line.device.onHangUp = [mainThread] { pthread_kill(mainThread, SIGUSR1); };
    line.device.keepByteLog = false;

    try {
        PtyDevice device(line.device);
        PortLink link(line.linkPath, device.portPath());
        if (!line.linkPath.empty()) {
            if (const int code = link.make(); code != 0) {
                std::fprintf(stderr, "quorvane-sim: cannot make the link %s: %s\n",
                             line.linkPath.c_str(), std::strerror(code));
                return ExitSetupFailed;
            }
        }
        std::printf("%s\n", device.portPath().c_str());
        std::fflush(stdout);

        int received = 0;
        while (sigwait(&signals, &received) != 0) {
        }
        if (received == SIGUSR1)
            std::fprintf(stderr, "quorvane-sim: hung up\n");
        return 0;
    } catch (const std::exception& error) { // the port, the log, a flash image
        std::fprintf(stderr, "quorvane-sim: %s\n", error.what());
        return ExitSetupFailed;
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto parsed = quorvane::sim::parseSimCommandLine(arguments);
    if (!parsed.commandLine) {
        std::fprintf(stderr, "quorvane-sim: %s\nTry 'quorvane-sim --help'.\n",
                     parsed.error.c_str());
        return ExitBadCommandLine;
    }
    switch (parsed.commandLine->action) {
    case SimCommandLine::Action::Help:
        std::fputs(quorvane::sim::simUsage().c_str(), stdout);
        return 0;
    case SimCommandLine::Action::Version:
        std::printf("quorvane-sim %s\n", QUORVANE_VERSION);
        return 0;
    case SimCommandLine::Action::Run:
        break;
    }
    return run(*parsed.commandLine);
}
