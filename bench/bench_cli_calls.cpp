// Calls of quorvane-cli that follow one another (see docs/benchmarks.md).
//
// Against `quorvane-sim --paced --latency-timer 1` (the wire's pace and a USB
// serial chip in low-latency mode), started at its text terminal: a first
// `quorvane-cli --port P voltage` brings the device into binary mode; then,
// `--runs` times over, a second `voltage` (the device already in binary mode,
// as the first left it) and a bare process start of the same binary
// (`--version`), each timed from spawn to exit. Medians are reported.
// Target: the second call at most the bare start plus 50 ms.
//
// Usage: quorvane-bench-cli-calls --sim PATH --cli PATH [--runs N]
// Exit status 1 when the target is missed or a call failed.

#include "bench/bench_report.h"
#include "bench/sim_cli_options.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace quorvane::bench;

constexpr double TargetOverBareMs = 50.0;

// Spawns `arguments` with standard output to `outputPath`; -1 on failure.
pid_t spawn(const std::vector<std::string>& arguments, const std::string& outputPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs `arguments` to its end; the wall time in ms, or a negative value when
// it did not exit 0.
double timedRun(const std::vector<std::string>& arguments) {
    const WallClock::time_point start = WallClock::now();
    const pid_t pid = spawn(arguments, "/dev/null");
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1.0;
    return msSince(start);
}

// The emulated device as a process of its own, stopped at the end.
class Device {
public:
    Device(const std::string& sim, const std::string& outputPath)
        : pid_(
              spawn({sim, "--start", "terminal", "--paced", "--latency-timer", "1", "--adc", "512"},
                    outputPath)) {
        for (int tries = 0; pid_ > 0 && tries < 200 && port_.empty(); ++tries) {
            std::ifstream file(outputPath);
            std::string line;
            if (std::getline(file, line) && !file.eof())
                port_ = line;
            else
                ::usleep(10'000);
        }
    }
    ~Device() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    [[nodiscard]] const std::string& port() const { return port_; }

private:
    pid_t pid_;
    std::string port_;
};

} // namespace

int main(int argc, char** argv) {
    const SimCliOptions options = parseSimCliOptions(argc, argv, "runs", 20);
    if (!options.valid) {
        std::fprintf(stderr, "usage: %s --sim PATH --cli PATH [--runs N]\n", argv[0]);
        return 2;
    }
    char folderTemplate[] = "/tmp/quorvane-bench-cli-calls.XXXXXX";
    const char* folder = ::mkdtemp(folderTemplate);
    if (folder == nullptr)
        return 1;
    const std::string simOutput = std::string(folder) + "/sim.out";
    int failed = 0;
    {
        const Device device(options.sim, simOutput);
        if (device.port().empty()) {
            std::fprintf(stderr, "the emulated device did not start\n");
            return 1;
        }
        const std::vector<std::string> voltage{options.cli, "--port", device.port(), "voltage"};
        const double first = timedRun(voltage);
        std::printf("first call (from the text terminal): %.0f ms\n", first);
        std::vector<double> second;
        std::vector<double> bare;
        for (int run = 0; run < options.count && failed == 0; ++run) {
            const double call = timedRun(voltage);
            const double start = timedRun({options.cli, "--version"});
            if (first < 0 || call < 0 || start < 0)
                failed = 1;
            second.push_back(call);
            bare.push_back(start);
        }
        if (failed != 0) {
            std::fprintf(stderr, "a call of quorvane-cli did not exit 0\n");
        } else {
            const double secondMs = median(second);
            const double bareMs = median(bare);
            std::printf("second call: median %.1f ms, max %.1f ms; bare start: median %.1f ms "
                        "(%d runs each)\n",
                        secondMs, percentile(second, 1.0), bareMs, options.count);
            const bool met = secondMs <= bareMs + TargetOverBareMs;
            printResult({"quorvane-cli voltage, second call in a row (median)",
                         format("%.1f ms", secondMs), format("%.1f ms bare", bareMs),
                         format("+%.1f ms", secondMs - bareMs), "<= bare + 50 ms", verdictOf(met)});
            failed = met ? 0 : 1;
        }
    }
    ::unlink(simOutput.c_str());
    ::rmdir(folder);
    return failed;
}
