// Wait accuracy on the real clock (see docs/benchmarks.md).
//
// A silent device makes every read of an exchange run to its time limit, so
// the exchange lasts exactly the sum of its pauses and limits. This runs the
// exchanges through device::BusPirate over TBlockSerial against a silent
// sim::PtyDevice on a real pseudo-terminal and compares the wall time with that
// sum. Target: never under it, at most 1 % over. The short waits run several
// times (one late wake-up is already 1 % of 100 ms); their median counts
// against the 1 %, and every run against "never under".
//
//   binary-mode entry    21 attempts x (2 ms pause + 500 ms read)       10542 ms
//   device information   entry 10542 + collection 500 (no reset: the
//                        entry failed) + entry 10542                    21584 ms
//   exit                 2000 ms pause + 500 ms ack + 500 ms drain       3000 ms
//   voltage reading      500 + 100 + 100 + 500                           1200 ms
//   PWM setup            500 + 100 + 500                                 1100 ms
//   pin reading          100                                              100 ms
//
// For the entry, the gaps between the 0x00 bytes as the device's thread
// received them are shown too: each attempt should take 502 ms and a little
// (a gap can look a little shorter when the device's thread saw one byte late).
//
// Each line also shows how long the measuring thread waited for a CPU while
// the exchange ran (run-queue time from /proc/thread-self/schedstat): on a
// busy machine a wait that ended on time can only return once the thread gets
// a CPU again, so an overshoot close to that figure is the machine's, not the
// program's.
//
// Usage: quorvane-bench-waits [--short]   (--short leaves out the entry and
// the device information, the two long ones). Takes about 45 s in full.
// Exit status 1 when a target is missed or an exchange went wrong.

#include "bench/bench_report.h"
#include "bench/device_exchanges.h"
#include "device/bus_pirate.h"
#include "sim/pty_device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace bench = quorvane::bench;
using quorvane::bench::DeviceClient;
using quorvane::device::BusPirate;
using quorvane::sim::LoggedByte;
using quorvane::sim::PtyDevice;

constexpr double OverTarget = 0.01;

constexpr double EntryAttemptMs = 2.0 + 500.0;
constexpr double EntryMs = 21 * EntryAttemptMs;
constexpr double InfoMs = EntryMs + 500.0 + EntryMs;

// Time this thread has spent waiting on a run queue, in ms.
double runQueueWaitMs() {
    std::ifstream schedstat("/proc/thread-self/schedstat");
    double onCpuNs = 0.0;
    double waitingNs = 0.0;
    schedstat >> onCpuNs >> waitingNs;
    return waitingNs / 1e6;
}

struct Wait {
    const char* name;
    double expectedMs;
    int runs; // the short waits run several times: one late wake-up is 1 % of 100 ms
    bool showGaps;
    // Runs the exchange; returns whether it behaved as it must with a silent
    // device (result, bytes sent).
    std::function<bool(BusPirate&, const PtyDevice&)> run;
};

// Gaps, in ms, between the 0x00 bytes the device received.
std::vector<double> entryGapsMs(const PtyDevice& device) {
    std::vector<double> gaps;
    std::optional<std::chrono::steady_clock::time_point> previous;
    for (const LoggedByte& byte : device.byteLog()) {
        if (byte.direction != LoggedByte::Direction::In || byte.value != 0x00)
            continue;
        if (previous)
            gaps.push_back(std::chrono::duration<double, std::milli>(byte.at - *previous).count());
        previous = byte.at;
    }
    return gaps;
}

bool sentExactly(const PtyDevice& device, std::string_view bytes) {
    // The last byte may show in the log a moment after the client sent it.
    device.waitForReceived(bytes.size(), std::chrono::milliseconds{500});
    return device.bytesReceived() == bytes;
}

struct Run {
    bool behaved = false;
    double tookMs = 0.0;
    double queuedMs = 0.0;
    std::vector<double> entryGapsMs;
};

// One run gets a fresh silent device, so its byte log holds its bytes only.
std::optional<Run> runOnce(const Wait& wait) {
    quorvane::sim::PtyDeviceOptions options;
    options.faults.silent = true;
    const std::unique_ptr<PtyDevice> device = bench::startDevice(options);
    if (!device)
        return std::nullopt;
    Run run;
    {
        DeviceClient client(device->portPath());
        if (!client.opened)
            return std::nullopt;
        const double queuedBefore = runQueueWaitMs();
        const auto start = bench::WallClock::now();
        run.behaved = wait.run(client.device, *device);
        run.tookMs = bench::msSince(start);
        run.queuedMs = runQueueWaitMs() - queuedBefore;
    } // the link closed, as the window's disconnect closes it
    run.entryGapsMs = entryGapsMs(*device);
    return run;
}

// Runs the wait `wait.runs` times; the median counts against the 1 % and
// every single run against "never under".
bool measure(const Wait& wait) {
    std::vector<double> took;
    std::vector<double> queued;
    std::vector<double> gaps;
    bool behaved = true;
    for (int i = 0; i < wait.runs; ++i) {
        const std::optional<Run> run = runOnce(wait);
        if (!run)
            return false;
        behaved = behaved && run->behaved;
        took.push_back(run->tookMs);
        queued.push_back(run->queuedMs);
        gaps.insert(gaps.end(), run->entryGapsMs.begin(), run->entryGapsMs.end());
    }
    const double tookMs = bench::median(took);
    const double shortestMs = *std::min_element(took.begin(), took.end());
    const double over = tookMs / wait.expectedMs - 1.0;
    const bool met = behaved && shortestMs >= wait.expectedMs && over <= OverTarget;
    std::printf("  %-20s %9.1f ms, expected %7.0f ms: %+.3f %% (median of %d, shortest %.1f ms; "
                "waited %.1f ms for a CPU)%s\n",
                wait.name, tookMs, wait.expectedMs, over * 100.0, wait.runs, shortestMs,
                bench::median(queued), behaved ? "" : "  (the exchange misbehaved)");
    if (wait.showGaps && !gaps.empty())
        std::printf("  %-20s min %.2f ms, median %.2f ms, max %.2f ms over %zu gaps\n",
                    "  between attempts", *std::min_element(gaps.begin(), gaps.end()),
                    bench::median(gaps), *std::max_element(gaps.begin(), gaps.end()), gaps.size());
    bench::printResult({std::string{"silent device: "} + wait.name + " (real clock)",
                        bench::format("%.1f ms", tookMs), bench::format("%.0f ms", wait.expectedMs),
                        bench::format("%+.2f %%", over * 100.0), "0 to +1 %",
                        bench::verdictOf(met)});
    return met;
}

std::vector<Wait> waits(bool includeLong) {
    std::vector<Wait> list{
        {"exit", 2000.0 + 500.0 + 500.0, 1, false,
         [](BusPirate& bus, const PtyDevice& device) {
             return bus.BP_ExitBinMode() == 0 && sentExactly(device, "\x0F");
         }},
        {"voltage reading", 500.0 + 100.0 + 100.0 + 500.0, 3, false,
         [](BusPirate& bus, const PtyDevice& device) {
             int shown = -1;
             bus.UpdateADC([&shown](int reading) { shown = reading; });
             return shown == 0 && sentExactly(device, std::string_view{"\x00\x14\x00", 3});
         }},
        {"PWM setup", 500.0 + 100.0 + 500.0, 3, false,
         [](BusPirate& bus, const PtyDevice& device) {
             bus.pwmSetup({1, 2, 3, 4});
             return sentExactly(device, std::string_view{"\x00\x12\x00\x01\x02\x03\x04\x00", 8});
         }},
        {"pin reading", 100.0, 9, false,
         [](BusPirate& bus, const PtyDevice& device) {
             const auto levels = bus.UpdateStatus();
             return levels == 0 && sentExactly(device, "\x5F");
         }},
    };
    if (includeLong) {
        list.insert(
            list.begin(),
            {{"binary-mode entry", EntryMs, 1, true,
              [](BusPirate& bus, const PtyDevice& device) {
                  return bus.BP_EnterBinMode() == 0 && sentExactly(device, std::string(21, '\0'));
              }},
             {"device information", InfoMs, 1, false, [](BusPirate& bus, const PtyDevice& device) {
                  // No reset goes out: the first entry failed.
                  return bus.BP_GetInfo().empty() && sentExactly(device, std::string(42, '\0'));
              }}});
    }
    return list;
}

} // namespace

int main(int argc, char** argv) {
    const bool includeLong = !(argc == 2 && std::string_view{argv[1]} == "--short");
    if (argc > 2 || (argc == 2 && includeLong)) {
        std::fprintf(stderr, "usage: quorvane-bench-waits [--short]\n");
        return 2;
    }
    std::printf("Waits against a silent device on the real clock\n");
    bool allMet = true;
    for (const Wait& wait : waits(includeLong))
        allMet = measure(wait) && allMet;
    return allMet ? EXIT_SUCCESS : EXIT_FAILURE;
}
