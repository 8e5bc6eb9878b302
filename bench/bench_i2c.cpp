// I2C through the device's binary I2C mode (see docs/benchmarks.md), against
// the emulated device at the wire's pace with a USB serial chip in
// low-latency mode (--paced --latency-timer 1): its bus at the real clock rate
// of a v3 (about half the setting), its receive buffer and its parts.
//
//   - A scan of 0x08 to 0x77 at 115200 baud: under 0.3 s.
//   - A 24C256 read whole (32 KiB) at "400 kHz": at most 1.15x its floor, the
//     line time of the bytes exchanged (both ways, from the device's byte log)
//     plus the bus time the emulated device models for the transfers the
//     read needs.
//   - A 24C256 written whole and verified: at most 1.3x its floor, as above
//     with the write cycles (5 ms a page) and the verifying read; the polls
//     for the end of each cycle (their bytes and their bus time) are not in it.
//
// Usage: quorvane-bench-i2c [--runs N]   (default 3)
// Exit status 1 when a target is missed or a job failed.

#include "bench/bench_report.h"
#include "bench/device_exchanges.h"
#include "chips/i2c_eeprom.h"
#include "chips/i2c_scan.h"
#include "device/i2c_session.h"
#include "sim/i2c_mode.h"

#include <algorithm>
#include <functional>
#include <random>

namespace {

using namespace quorvane;
using namespace std::chrono_literals;

constexpr double ScanTargetMs = 300.0;
constexpr double ReadTarget = 1.15;
constexpr double WriteTarget = 1.3;
constexpr std::uint8_t Speed400k = 3;
constexpr std::size_t Chunk = 1024; // as quorvane-cli reads at "400 kHz"
constexpr double ByteUs = 86.806;   // 10 bits at 115200
// The emulated device's bus: a v3's clock at half of "400 kHz", and its loop
// around each step (sim/i2c_mode.cpp).
constexpr double BitUs = 5.0;
constexpr double StepUs = 2.0;
constexpr double WriteCycleUs = 5000.0;

double busUs(double bits, double steps) {
    return bits * BitUs + steps * StepUs;
}

// A chunk's read: the address written (start, 3 bytes, stop), then the read.
double readBusUs(std::size_t size) {
    double total = 0;
    for (std::size_t at = 0; at < size; at += Chunk) {
        const double n = static_cast<double>(std::min(Chunk, size - at));
        total += busUs(2 + 27, 5) + busUs(1 + 9 + 9 * n + 1, n + 3);
    }
    return total;
}

double writeBusUs(std::size_t size, std::size_t page) {
    const double pages = static_cast<double>(size / page);
    const double p = static_cast<double>(page);
    return pages * (busUs(1 + 9 * (3 + p) + 1, p + 5) + WriteCycleUs) + readBusUs(size);
}

struct Run {
    double ms = 0;
    double floorMs = 0;
    bool ok = false;
};

// `unneeded`: bytes in the log the floor leaves out (the polls of a write).
Run runJob(chips::I2cJob& job, const std::vector<sim::I2cPartSpec>& parts,
           double (*busFloorUs)(std::size_t), const std::function<std::size_t()>& unneeded = {}) {
    sim::PtyDeviceOptions options;
    options.start = sim::StartState::Bitbang;
    options.line.paceBytes = true;
    options.line.latencyTimer = std::chrono::milliseconds{1};
    options.i2cParts = parts;
    const auto device = bench::startDevice(options);
    if (!device)
        return {};
    bench::DeviceClient client(device->portPath());
    if (!client.opened)
        return {};
    device::I2cSettings settings;
    settings.speed = Speed400k;
    device::I2cSession session(job, settings);
    const auto start = bench::WallClock::now();
    if (!client.device.begin(session).answered())
        return {};
    while (client.device.pump(50ms) == device::LongExchange::Progress::Waiting) {
    }
    Run run;
    run.ms = bench::msSince(start);
    run.ok = session.progress() == device::LongExchange::Progress::Done && !job.failed();
    const std::vector<sim::LoggedByte> log = device->byteLog();
    const std::size_t left = unneeded ? unneeded() : 0;
    const double lineUs = static_cast<double>(log.size() - std::min(left, log.size())) * ByteUs;
    run.floorMs = (lineUs + (busFloorUs ? busFloorUs(job.total()) : 0.0)) / 1000.0;
    if (!run.ok)
        std::fprintf(stderr, "the job failed: %s\n", job.failure().c_str());
    return run;
}

chips::Bytes randomImage(std::size_t size) {
    std::mt19937 random(42);
    chips::Bytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = bench::countFrom(argc, argv, "--runs", 3, "quorvane-bench-i2c [--runs N]");
    if (runs == 0)
        return 2;
    const auto geometry = *chips::EepromGeometry::forSize(32768);
    const chips::Bytes image = randomImage(geometry.size);
    const std::vector<sim::I2cPartSpec> parts{{0x20, "registers", {}}, {0x50, "24C256", image}};
    std::vector<double> scans;
    std::vector<double> reads;
    std::vector<double> writes;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
        chips::I2cScan scan;
        const Run scanned = runJob(scan, parts, nullptr);
        ok = ok && scanned.ok && scan.answering().count() == 2;
        scans.push_back(scanned.ms);

        chips::EepromRead read(geometry, 0x50, Chunk);
        const Run dumped = runJob(read, parts, [](std::size_t size) { return readBusUs(size); });
        ok = ok && dumped.ok && read.data() == image;
        reads.push_back(dumped.ms / dumped.floorMs);

        chips::Bytes other = image;
        std::reverse(other.begin(), other.end());
        chips::EepromWrite write(geometry, 0x50, Chunk, other);
        // Each poll is four bytes out and four back.
        const Run written = runJob(
            write, parts, [](std::size_t total) { return writeBusUs(total / 2, 64); },
            [&write] { return static_cast<std::size_t>(write.polls()) * 8; });
        ok = ok && written.ok;
        writes.push_back(written.ms / written.floorMs);
        std::fprintf(stderr,
                     "run %d: scan %.1f ms; read %.0f ms (floor %.0f); write %.0f ms "
                     "(floor %.0f)\n",
                     i + 1, scanned.ms, dumped.ms, dumped.floorMs, written.ms, written.floorMs);
    }
    const double scanMs = bench::median(scans);
    const double readRatio = bench::median(reads);
    const double writeRatio = bench::median(writes);
    bench::printResult({"i2c scan 0x08-0x77 at 115200", bench::format("%.1f ms", scanMs), "-", "-",
                        bench::format("< %.0f ms", ScanTargetMs),
                        bench::verdictOf(scanMs < ScanTargetMs)});
    bench::printResult({"i2c 24C256 read at 400k", "-", "line + bus floor",
                        bench::format("%.3fx", readRatio), bench::format("<= %.2fx", ReadTarget),
                        bench::verdictOf(readRatio <= ReadTarget)});
    bench::printResult({"i2c 24C256 write + verify at 400k", "-", "line + bus + cycles floor",
                        bench::format("%.3fx", writeRatio), bench::format("<= %.2fx", WriteTarget),
                        bench::verdictOf(writeRatio <= WriteTarget)});
    const bool met = scanMs < ScanTargetMs && readRatio <= ReadTarget && writeRatio <= WriteTarget;
    return ok && met ? 0 : 1;
}
