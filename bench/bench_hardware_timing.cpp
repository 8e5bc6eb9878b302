// The exchanges at the hardware's timing (see docs/benchmarks.md).
//
// On hardware every byte takes 87.5 us on the wire (the device's 114,286 baud), and the USB
// serial chip (the FT232 of hardware v3) hands the device's bytes to the host
// only when 62 have gathered or its latency timer has run out, counted from the
// first byte of a batch: 16 ms by default, 1 ms in low-latency mode. The
// emulated device reproduces both (sim::LineTiming), and this benchmark times
// each exchange the window runs through device::BusPirate at latency 16 ms,
// 1 ms and none, next to the wire floor: the time the bytes themselves take.
//
// Floor of one exchange: for each turn in which the program sends `out` bytes
// and the device answers `in` bytes,
//     out x 87.5 us + (latency ? 87.5 us + latency : in x 87.5 us)
// (a reply of at most 62 bytes that is whole before the timer runs out goes in
// one batch, handed over `latency` after its first byte is off the wire), and
// the entry's 2 ms pause where it is longer than its turn. The figures are
// reported next to their floors with no target: what lies above a floor is the
// emulated device's own scheduling on a pseudo-terminal as much as the
// program, so it tells what a user will feel, not how the program does. The
// program's own cost is judged against a measured floor by
// quorvane-bench-exchanges.
//
// Usage: quorvane-bench-hardware-timing [--runs N]   (default 15 per exchange)
// Exit status 1 when an exchange went wrong.

#include "bench/bench_report.h"
#include "bench/device_exchanges.h"
#include "sim/line_timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace bench = quorvane::bench;
using quorvane::bench::DeviceClient;
using quorvane::sim::PtyDevice;
using std::chrono::duration;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr double ByteUs = duration<double, std::micro>(quorvane::sim::WireByteTime115200).count();
constexpr double EntryPauseUs = 2000.0;

// One turn on the wire: the program sends `out` bytes, the device answers `in`.
struct Turn {
    int out;
    int in;
};

struct Exchange {
    const char* name;
    std::vector<Turn> turns;
    double pauseUs; // a pause of the program's own after its first send (entry)
    std::function<bool(DeviceClient&)> run;
};

double floorUs(const Exchange& exchange, std::optional<microseconds> latency) {
    double total = 0.0;
    for (const Turn& turn : exchange.turns) {
        const double reply =
            latency ? ByteUs + static_cast<double>(latency->count()) : turn.in * ByteUs;
        total += turn.out * ByteUs + reply;
    }
    return std::max(total, exchange.pauseUs);
}

std::vector<Exchange> exchanges() {
    const Turn reentry{1, 5};
    return {
        {"voltage reading", {reentry, {1, 2}, reentry}, 0.0, bench::deviceVoltage},
        {"pin reading", {{1, 1}}, 0.0, bench::devicePins},
        {"PWM setup", {reentry, {6, 1}, reentry}, 0.0, bench::devicePwmSetup},
        {"PWM clear", {reentry, {1, 1}, reentry}, 0.0, bench::devicePwmClear},
        {"binary-mode entry from bitbang", {reentry}, EntryPauseUs, bench::deviceEntry},
    };
}

struct Latency {
    const char* label;
    std::optional<microseconds> timer;
};

// Runs every exchange `runs` times against a device with `latency`; prints a
// line and a result row for each. Returns whether every exchange ran.
bool measure(const Latency& latency, int runs) {
    quorvane::sim::LineTimingOptions line;
    line.paceBytes = true;
    line.latencyTimer = latency.timer;
    const std::unique_ptr<PtyDevice> emulated = bench::startBitbangDevice(line);
    if (!emulated)
        return false;
    DeviceClient client(emulated->portPath());
    if (!client.opened)
        return false;

    std::printf("Latency timer %s:\n", latency.label);
    bool allRan = true;
    for (const Exchange& exchange : exchanges()) {
        std::vector<double> samples;
        bool failed = !exchange.run(client); // warm-up, not kept
        for (int i = 0; i < runs && !failed; ++i) {
            const auto start = bench::WallClock::now();
            failed = !exchange.run(client);
            samples.push_back(bench::usSince(start));
        }
        const std::string measure =
            std::string{exchange.name} + ", latency " + latency.label + ", vs wire floor";
        if (failed) {
            std::fprintf(stderr, "%s: the exchange went wrong\n", measure.c_str());
            bench::printResult({measure, "failed", "-", "-", "-", bench::Verdict::Missed});
            allRan = false;
            continue;
        }
        const double medianMs = bench::median(samples) / 1000.0;
        const double floorMs = floorUs(exchange, latency.timer) / 1000.0;
        const double ratio = medianMs / floorMs;
        std::printf("  %-32s %8.3f ms (p90 %8.3f)  floor %8.3f ms  %5.2fx\n", exchange.name,
                    medianMs, bench::percentile(samples, 0.9) / 1000.0, floorMs, ratio);
        bench::printResult({measure, bench::format("%.3f ms", medianMs),
                            bench::format("%.3f ms", floorMs), bench::format("%.2fx", ratio), "-",
                            bench::Verdict::NoTarget});
    }
    return allRan;
}

} // namespace

int main(int argc, char** argv) {
    constexpr int DefaultRuns = 15;
    const int runs = bench::countFrom(argc, argv, "--runs", DefaultRuns,
                                      "quorvane-bench-hardware-timing [--runs N]");
    if (runs == 0)
        return 2;
    std::printf("Exchanges at the hardware's timing: 87.5 us a byte, the USB chip's latency "
                "timer; medians of %d runs\n",
                runs);
    bool allRan = true;
    for (const Latency& latency : {Latency{"16 ms", milliseconds{16}},
                                   Latency{"1 ms", milliseconds{1}}, Latency{"none", std::nullopt}})
        allRan = measure(latency, runs) && allRan;
    return allRan ? EXIT_SUCCESS : EXIT_FAILURE;
}
