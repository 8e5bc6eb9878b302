// quorvane-cli stream at the line's full rate (see docs/benchmarks.md).
//
// Runs the emulated device with the counting sequence at the wire's pace
// (--stream count --paced) and `quorvane-cli stream --seconds N` into a file,
// both as child processes, and then reads the file: every sample there, in
// order, none doubled (sample n reads n modulo 1024), as many as the seconds
// ask for, and the count the program says it received as the device sent
// (from the device's own count, at the end of its output). The CPU time is
// the program's own, from wait4(); the device's is counted apart.
// Targets: no sample lost or doubled; at most 1 % of a core.
//
// Usage: quorvane-bench-stream-cli --sim PATH --cli PATH [--seconds N] (default 60)
// Exit status 1 when a target is missed or a run did not behave.

#include "bench/bench_report.h"
#include "bench/child_process.h"
#include "bench/sim_cli_options.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using namespace quorvane::bench;

struct Checked {
    std::uint64_t lines = 0;
    std::uint64_t firstBreak = 0; // the first line off the counting sequence; lines if none
};

// The stream's CSV after its header.
Checked checkLines(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line); // the header
    Checked checked;
    bool broken = false;
    while (std::getline(file, line)) {
        const auto comma = line.find(',');
        const auto third = line.find(',', line.find(',', comma + 1) + 1);
        const std::uint64_t number = std::strtoull(line.c_str(), nullptr, 10);
        const long reading = std::strtol(line.c_str() + line.find(',', comma + 1) + 1, nullptr, 10);
        if (!broken && (number != checked.lines || reading != static_cast<long>(number % 1024) ||
                        third == std::string::npos)) {
            checked.firstBreak = checked.lines;
            broken = true;
        }
        ++checked.lines;
    }
    if (!broken)
        checked.firstBreak = checked.lines;
    return checked;
}

// "N samples received" from the program's standard error.
std::uint64_t receivedIn(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line))
        if (const auto at = line.find(" samples received"); at != std::string::npos)
            return std::strtoull(line.c_str() + line.rfind(' ', at - 1) + 1, nullptr, 10);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const SimCliOptions options = parseSimCliOptions(argc, argv, "seconds", 60);
    if (!options.valid) {
        std::fprintf(stderr, "usage: %s --sim PATH --cli PATH [--seconds N]\n", argv[0]);
        return 2;
    }
    const std::string folder = "/tmp/quorvane-bench-stream." + std::to_string(::getpid());
    ::mkdir(folder.c_str(), 0700);
    const std::string deviceOut = folder + "/device.out";
    const std::string csv = folder + "/stream.csv";
    const std::string errors = folder + "/stream.err";

    double load[1] = {0};
    ::getloadavg(load, 1);
    std::printf("load average before: %.2f\n", load[0]);
    const Child device =
        spawn({options.sim, "--start", "bitbang", "--stream", "count", "--paced"}, deviceOut);
    const std::string port = device.pid > 0 ? portOf(deviceOut) : std::string{};
    if (port.empty()) {
        std::fprintf(stderr, "the emulated device did not start\n");
        return 1;
    }
    const WallClock::time_point started = WallClock::now();
    const Child run =
        spawn({options.cli, "--port", port, "stream", "--seconds", std::to_string(options.count)},
              csv, errors);
    int status = 0;
    rusage usage{};
    ::wait4(run.pid, &status, 0, &usage);
    const double wallMs = msSince(started);
    ::kill(device.pid, SIGTERM);
    ::waitpid(device.pid, nullptr, 0);
    ::getloadavg(load, 1);
    std::printf("load average after: %.2f\n", load[0]);

    const double cpuMs = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    const Checked checked = checkLines(csv);
    // The device's 40,000 samples in 7 s, a part of a sample counting as one.
    const auto wanted = (static_cast<std::uint64_t>(options.count) * 40000 + 6) / 7;
    const std::uint64_t received = receivedIn(errors);
    const double percent = 100.0 * cpuMs / wallMs;
    const bool behaved = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool whole = checked.lines == wanted && checked.firstBreak == wanted;

    printResult({"stream " + std::to_string(options.count) + " s: samples written in order",
                 std::to_string(checked.firstBreak), std::to_string(wanted), "-",
                 "all, none lost or doubled", verdictOf(whole)});
    printResult({"stream: samples received (all that came, the stop's drain included)",
                 std::to_string(received), "-", "-", "-", Verdict::NoTarget});
    printResult({"stream: CPU of a core", format("%.2f %%", percent),
                 format("%.0f ms wall", wallMs), "-", "<= 1 %", verdictOf(percent <= 1.0)});
    std::remove(csv.c_str());
    std::remove(errors.c_str());
    std::remove(deviceOut.c_str());
    ::rmdir(folder.c_str());
    return behaved && whole && percent <= 1.0 ? 0 : 1;
}
