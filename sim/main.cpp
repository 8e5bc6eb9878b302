// quorvane-sim: the emulated Bus Pirate on a pseudo-terminal, for trying the
// program without the hardware. See simUsage() for the command line.

#include "sim/pty_device.h"
#include "sim/sim_command_line.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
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

// The device served and its link, as long as it is plugged in.
struct Plugged {
    PtyDevice device;
    PortLink link;

    explicit Plugged(const SimCommandLine& line)
        : device(line.device)
        , link(line.linkPath, device.portPath()) {}
};

// Plugs the device in: a new port, the link made to it. Returns 0 or errno.
int plugIn(const SimCommandLine& line, std::optional<Plugged>& plugged) {
    plugged.emplace(line);
    if (!line.linkPath.empty()) {
        if (const int code = plugged->link.make(); code != 0) {
            std::fprintf(stderr, "quorvane-sim: cannot make the link %s: %s\n",
                         line.linkPath.c_str(), std::strerror(code));
            return code;
        }
    }
    std::printf("%s\n", plugged->device.portPath().c_str());
    std::fflush(stdout);
    return 0;
}

int run(SimCommandLine line) {
    // Every thread blocks the stop signals; the main thread takes them with
    // sigwait(). SIGUSR1 is how the device's thread says it hung up; SIGUSR2
    // pulls the cable, and the next one plugs it back in.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const pthread_t mainThread = pthread_self();
    line.device.onHangUp = [mainThread] { pthread_kill(mainThread, SIGUSR1); };
    line.device.keepByteLog = false;

    try {
        std::optional<Plugged> plugged;
        if (plugIn(line, plugged) != 0)
            return ExitSetupFailed;
        // A device plugged back in starts as after power-up.
        line.device.start = quorvane::sim::StartState::TextTerminal;
        line.device.waitingData = 0;
        line.device.faults.hangUpAfter.reset();

        for (;;) {
            int received = 0;
            while (sigwait(&signals, &received) != 0) {
            }
            if (received == SIGUSR1) {
                std::fprintf(stderr, "quorvane-sim: hung up\n");
                return 0;
            }
            if (received != SIGUSR2)
                return 0;
            if (plugged) {
                plugged.reset(); // the port goes, and the link with it
                std::fprintf(stderr, "quorvane-sim: unplugged\n");
            } else if (plugIn(line, plugged) != 0) {
                return ExitSetupFailed;
            }
        }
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
