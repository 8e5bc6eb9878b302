// Device exchange benchmark (see docs/benchmarks.md).
//
// Times each exchange the window runs - voltage reading, pin reading, PWM
// setup, PWM clear, binary-mode entry with the device already in bitbang mode -
// through device::BusPirate over TBlockSerial, and the same bytes through
// PlainLine, the write()/poll()/read() floor. Both run on a real
// pseudo-terminal against one emulated device (sim::PtyDevice, started in
// bitbang mode, on its own thread) and take turns on it in many short rounds,
// so that a change in the machine's speed or load hits both alike.
//
// The floor makes the same sends in the same order (one write() per byte, as
// SendByte does), the same reads and the entry's 2 ms pause, so the ratio
// compares like with like. Target: every median within 1.5x of its floor.
//
// Usage: quorvane-bench-exchanges [--rounds N]   (default 40)
// Exit status 1 when a target is missed or an exchange went wrong.

#include "bench/bench_report.h"
#include "bench/device_exchanges.h"
#include "bench/plain_line.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace bench = quorvane::bench;
using quorvane::bench::DeviceClient;
using quorvane::bench::PinLevels;
using quorvane::bench::PlainLine;
using quorvane::bench::ProbeValue;
using quorvane::bench::Pwm;
using quorvane::sim::PtyDevice;

constexpr double RatioTarget = 1.5;

// The device's bytes, written out for the floor.
constexpr std::uint8_t Reentry = 0x00;
constexpr std::uint8_t PwmSetupCommand = 0x12;
constexpr std::uint8_t PwmPrescaler = 0x00;
constexpr std::uint8_t PwmClearCommand = 0x13;
constexpr std::uint8_t ReadVoltage = 0x14;
constexpr std::uint8_t AllPinsInput = 0x5F;
constexpr std::string_view BitbangReply{"BBIO1"};
constexpr auto EntryPause = std::chrono::milliseconds{2};

// --- the floor's exchanges: the same bytes as the device exchanges ---------------

bool plainReentry(const PlainLine& line) {
    return line.send(Reentry) && line.receive(5, 500) == BitbangReply;
}

bool plainVoltage(const PlainLine& line) {
    if (!plainReentry(line) || !line.send(ReadVoltage))
        return false;
    // High and low byte come in one reply; TBlockSerial's buffer takes both in
    // one wait too, so reading them in one go keeps the floor a floor.
    const std::string reading = line.receive(2, 100);
    if (reading.size() != 2)
        return false;
    const int value =
        static_cast<std::uint8_t>(reading[0]) * 256 + static_cast<std::uint8_t>(reading[1]);
    return value == ProbeValue && plainReentry(line);
}

bool plainPins(const PlainLine& line) {
    const std::string answer = line.send(AllPinsInput) ? line.receive(1, 100) : std::string{};
    return answer.size() == 1 && static_cast<std::uint8_t>(answer[0]) == (0x40 | PinLevels);
}

bool plainPwmSetup(const PlainLine& line) {
    const std::array<std::uint8_t, 6> setup{PwmSetupCommand,
                                            PwmPrescaler,
                                            static_cast<std::uint8_t>(Pwm.dutyHigh),
                                            static_cast<std::uint8_t>(Pwm.dutyLow),
                                            static_cast<std::uint8_t>(Pwm.periodHigh),
                                            static_cast<std::uint8_t>(Pwm.periodLow)};
    if (!plainReentry(line))
        return false;
    for (const std::uint8_t byte : setup) {
        if (!line.send(byte))
            return false;
    }
    return line.receive(1, 100).size() == 1 && plainReentry(line);
}

bool plainPwmClear(const PlainLine& line) {
    return plainReentry(line) && line.send(PwmClearCommand) && line.receive(1, 100).size() == 1 &&
           plainReentry(line);
}

bool plainEntry(const PlainLine& line) {
    if (!line.send(Reentry))
        return false;
    std::this_thread::sleep_for(EntryPause); // what SteadyClock::sleepFor does
    return line.receive(5, 500) == BitbangReply;
}

struct ExchangeKind {
    const char* name;
    int iterationsPerRound;
    std::function<bool(DeviceClient&)> viaDevice;
    std::function<bool(const PlainLine&)> viaFloor;
};

struct Samples {
    std::vector<double> deviceUs;
    std::vector<double> floorUs;
    bool failed = false;
};

// One round of one side: opens the port, runs the exchange `iterations` times
// and closes it again, so that the other side can have the port next.
bool runDeviceRound(const ExchangeKind& kind, const std::string& port, bool keep,
                    std::vector<double>& samples) {
    DeviceClient client(port);
    if (!client.opened)
        return false;
    for (int i = 0; i < kind.iterationsPerRound; ++i) {
        const auto start = bench::WallClock::now();
        if (!kind.viaDevice(client))
            return false;
        if (keep)
            samples.push_back(bench::usSince(start));
    }
    return true;
}

bool runFloorRound(const ExchangeKind& kind, const std::string& port, bool keep,
                   std::vector<double>& samples) {
    const PlainLine line(port);
    if (!line.ok())
        return false;
    for (int i = 0; i < kind.iterationsPerRound; ++i) {
        const auto start = bench::WallClock::now();
        if (!kind.viaFloor(line))
            return false;
        if (keep)
            samples.push_back(bench::usSince(start));
    }
    return line.nothingPending();
}

Samples measure(const ExchangeKind& kind, const std::string& port, int rounds) {
    Samples samples;
    // Round 0 warms caches and the device up and is not kept. The side that
    // goes first alternates.
    for (int round = 0; round <= rounds && !samples.failed; ++round) {
        const bool keep = round > 0;
        const bool deviceFirst = round % 2 == 0;
        for (int turn = 0; turn < 2 && !samples.failed; ++turn) {
            const bool deviceTurn = (turn == 0) == deviceFirst;
            const bool ok = deviceTurn ? runDeviceRound(kind, port, keep, samples.deviceUs)
                                       : runFloorRound(kind, port, keep, samples.floorUs);
            if (!ok) {
                std::fprintf(stderr, "%s: the %s went wrong\n", kind.name,
                             deviceTurn ? "device exchange" : "floor");
                samples.failed = true;
            }
        }
    }
    return samples;
}

} // namespace

int main(int argc, char** argv) {
    constexpr int DefaultRounds = 40;
    const int rounds = bench::countFrom(argc, argv, "--rounds", DefaultRounds,
                                        "quorvane-bench-exchanges [--rounds N]");
    if (rounds == 0)
        return 2;

    const std::unique_ptr<PtyDevice> device = bench::startBitbangDevice();
    if (!device)
        return 1;

    const std::vector<ExchangeKind> kinds{
        {"voltage reading", 50, bench::deviceVoltage, plainVoltage},
        {"pin reading", 100, bench::devicePins, plainPins},
        {"PWM setup", 50, bench::devicePwmSetup, plainPwmSetup},
        {"PWM clear", 50, bench::devicePwmClear, plainPwmClear},
        {"binary-mode entry from bitbang", 10, bench::deviceEntry, plainEntry},
    };

    std::printf("Device exchanges over a pty, %d rounds (medians; p90 in brackets)\n", rounds);
    std::printf("  %-32s %18s %18s %7s\n", "exchange", "BusPirate", "floor", "ratio");
    bool allMet = true;
    for (const ExchangeKind& kind : kinds) {
        const Samples samples = measure(kind, device->portPath(), rounds);
        if (samples.failed) {
            allMet = false;
            bench::printResult({std::string{kind.name} + ", BusPirate vs floor", "failed", "-", "-",
                                "<= 1.5x", bench::Verdict::Missed});
            continue;
        }
        const double deviceUs = bench::median(samples.deviceUs);
        const double floorUs = bench::median(samples.floorUs);
        const double ratio = deviceUs / floorUs;
        const bool met = ratio <= RatioTarget;
        allMet = allMet && met;
        std::printf("  %-32s %8.1f us (%5.0f) %8.1f us (%5.0f) %6.2fx  (%zu samples each)\n",
                    kind.name, deviceUs, bench::percentile(samples.deviceUs, 0.9), floorUs,
                    bench::percentile(samples.floorUs, 0.9), ratio, samples.deviceUs.size());
        bench::printResult({std::string{kind.name} + ", BusPirate vs floor",
                            bench::format("%.1f us", deviceUs), bench::format("%.1f us", floorUs),
                            bench::format("%.2fx", ratio), "<= 1.5x", bench::verdictOf(met)});
    }
    return allMet ? EXIT_SUCCESS : EXIT_FAILURE;
}
