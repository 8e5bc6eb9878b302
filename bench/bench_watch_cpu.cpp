// CPU load and punctuality of quorvane-cli watch (see docs/benchmarks.md).
//
// Runs `quorvane-cli watch --interval 100` (probe and pins) as a child process
// against one emulated device with a moving probe and pins, and meanwhile, in
// this process, the floor: the same work against a second device with nothing
// but write(), poll(), read() and an absolute sleep: binary mode entered
// (0x00), per tick the same exchanges (0x00, 0x14, 0x00, 0x5F with their
// replies) and one line of the same length written to a file; the device is
// left in binary mode, as the watch leaves it. The child's CPU time comes
// from wait4(), the floor's from this process's clock. Both devices are
// quorvane-sim processes of their own, so their CPU is counted in neither.
// Everything is pinned to one CPU, as the window's figure is (see
// docs/benchmarks.md): with the devices on the same CPU no CPU falls idle
// between a request and its reply, so the figure is the program's own work
// and does not swing with the host's price of waking an idle CPU.
// Targets: the watch at most 1.5x the floor and at most 0.3 % of a core.
// Lateness: each line's seconds column against its deadline, n x 100 ms.
//
// Usage: quorvane-bench-watch-cpu --sim PATH --cli PATH [--seconds N]
// Exit status 1 when a target is missed or a run did not behave.

#include "bench/bench_report.h"
#include "bench/child_process.h"
#include "bench/plain_line.h"
#include "bench/sim_cli_options.h"
#include "device/protocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace quorvane::bench;
namespace p = quorvane::device::protocol;

constexpr int IntervalMs = 100;

class Device {
public:
    Device(const std::string& sim, const std::string& outputPath)
        : child_(spawn({sim, "--start", "bitbang", "--adc", "vary", "--pins", "vary"}, outputPath))
        , port_(child_.pid > 0 ? portOf(outputPath) : std::string{}) {}
    ~Device() {
        if (child_.pid > 0) {
            ::kill(child_.pid, SIGTERM);
            ::waitpid(child_.pid, nullptr, 0);
        }
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    [[nodiscard]] const std::string& port() const { return port_; }

private:
    Child child_;
    std::string port_;
};

// The floor: the watch's exchanges on its schedule. False when a reply did
// not come.
bool runFloor(const std::string& port, int ticks, const std::string& logPath) {
    const PlainLine line(port);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (!line.ok() || log < 0 || !line.send(p::EnterBitbang) || line.receive(5, 500).size() != 5)
        return false;
    // A line as long as the watch's: "12.300,2026-12-17T15:30:00.123Z,512,3.30,1,0,1,0,1".
    const std::string_view text = "12.300,2026-12-17T15:30:00.123Z,512,3.30,1,0,1,0,1\n";
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (int tick = 0; tick < ticks; ++tick) {
        const bool answered = line.send(p::EnterBitbang) && line.receive(5, 500).size() == 5 &&
                              line.send(p::ReadVoltage) && line.receive(2, 100).size() == 2 &&
                              line.send(p::EnterBitbang) && line.receive(5, 500).size() == 5 &&
                              line.send(p::AllPinsInput) && line.receive(1, 100).size() == 1;
        if (!answered ||
            ::write(log, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return false;
        deadline.tv_nsec += IntervalMs * 1'000'000L;
        deadline.tv_sec += deadline.tv_nsec / 1'000'000'000L;
        deadline.tv_nsec %= 1'000'000'000L;
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }
    ::close(log);
    return true; // the device stays in binary mode, as the watch leaves it
}

double loadAverage() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace

int main(int argc, char** argv) {
    const SimCliOptions options = parseSimCliOptions(argc, argv, "seconds", 20);
    if (!options.valid) {
        std::fprintf(stderr, "usage: %s --sim PATH --cli PATH [--seconds N]\n", argv[0]);
        return 2;
    }
    cpu_set_t oneCpu;
    CPU_ZERO(&oneCpu);
    CPU_SET(0, &oneCpu);
    if (::sched_setaffinity(0, sizeof oneCpu, &oneCpu) != 0)
        std::fprintf(stderr, "could not pin to one CPU; the figures may swing\n");
    const std::string folder = "/tmp/quorvane-bench-watch-" + std::to_string(::getpid());
    ::mkdir(folder.c_str(), 0700);
    const Device watched(options.sim, folder + "/sim1.out");
    const Device floorDevice(options.sim, folder + "/sim2.out");
    if (watched.port().empty() || floorDevice.port().empty()) {
        std::fprintf(stderr, "the emulated devices did not start\n");
        return 1;
    }
    std::printf("load average before: %.2f\n", loadAverage());

    const int ticks = options.count * 1000 / IntervalMs;
    const std::string log = folder + "/watch.csv";
    const Child watch =
        spawn({options.cli, "--port", watched.port(), "watch", "--interval",
               std::to_string(IntervalMs), "--count", std::to_string(ticks), "--no-header"},
              log);
    const double floorStartMs = processCpuMs();
    const bool floorAnswered = runFloor(floorDevice.port(), ticks, folder + "/floor.csv");
    const double floorMs = processCpuMs() - floorStartMs;

    int status = 0;
    rusage usage{};
    ::wait4(watch.pid, &status, 0, &usage);
    const auto toMs = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
    };
    const double watchMs = toMs(usage.ru_utime) + toMs(usage.ru_stime);
    const bool watchDone = WIFEXITED(status) && WEXITSTATUS(status) == 0;

    // Deadlines are multiples of the interval from the first reading: each
    // line is measured against the last deadline before it, and a deadline
    // passed over (a late tick is not made up) counts as skipped.
    std::vector<double> lateness;
    long skipped = 0;
    std::ifstream lines(log);
    std::string line;
    for (long n = 0; std::getline(lines, line); ++n) {
        const double ms = std::stod(line.substr(0, line.find(','))) * 1000.0;
        const long deadline = static_cast<long>(ms / IntervalMs + 1e-9);
        lateness.push_back(ms - static_cast<double>(deadline) * IntervalMs);
        skipped = deadline - n;
    }
    std::printf("load average after: %.2f\n", loadAverage());

    const double wallMs = static_cast<double>(ticks) * IntervalMs;
    const double ratio = floorMs > 0 ? watchMs / floorMs : 0;
    const double share = watchMs / wallMs * 100.0;
    printResult({"watch CPU, " + std::to_string(ticks) + " ticks at 100 ms",
                 format("%.1f ms", watchMs), format("floor %.1f ms", floorMs),
                 format("%.2fx", ratio), "<= 1.5x", verdictOf(ratio <= 1.5)});
    printResult({"watch CPU share of a core", format("%.3f %%", share), "-", "-", "<= 0.3 %",
                 verdictOf(share <= 0.3)});
    if (!lateness.empty()) {
        printResult({"tick lateness, median", format("%.0f ms", median(lateness))});
        printResult({"tick lateness, maximum",
                     format("%.0f ms", *std::max_element(lateness.begin(), lateness.end()))});
        printResult({"ticks skipped (ran late past the next deadline)", std::to_string(skipped)});
    }
    const bool behaved = floorAnswered && watchDone && static_cast<long>(lateness.size()) == ticks;
    if (!behaved)
        std::fprintf(stderr, "a run did not behave: floor %s, watch exit %d, %zu lines of %d\n",
                     floorAnswered ? "answered" : "failed", WEXITSTATUS(status), lateness.size(),
                     ticks);
    std::remove(log.c_str());
    std::remove((folder + "/floor.csv").c_str());
    std::remove((folder + "/sim1.out").c_str());
    std::remove((folder + "/sim2.out").c_str());
    ::rmdir(folder.c_str());
    return behaved && ratio <= 1.5 && share <= 0.3 ? 0 : 1;
}
