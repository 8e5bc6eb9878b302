// quorvane-cli flash read and write against their floors (see
// docs/benchmarks.md), at 2000000 baud (the flash commands' own choice) and at
// 115200 (--speed 115200).
//
// Runs the emulated device with a W25Q64 at the wire's pace (--paced, the
// USB serial chip's latency timer at 1 ms as a port in low-latency mode sets
// it) and quorvane-cli flash as child processes. The floor is what the
// emulated device itself costs: the line time of every byte sent and received
// (ten bits a byte at the line's speed), the device's SPI time (8 clocks and
// about a microsecond of its own loop a byte, not overlapped with the line)
// and, for a write, the chip's busy times (every sector erased and every page
// programmed, at their typical times). A `flash id` at each speed first makes
// the switch (a reset through the text terminal, once), so that the timed
// runs are the transfer alone. The read and the write each run once a speed
// over the same size.
// Targets: read at most 1.15x its floor at 2 Mbaud and 1.05x at 115200, write
// of the whole image (erase included) at most 1.3x, CPU of the read at most
// 2 % of a core.
//
// Usage: quorvane-bench-flash-cli --sim PATH --cli PATH [--kib N] (default 1024)
// Exit status 1 when a target is missed or a run did not behave.

#include "bench/bench_report.h"
#include "bench/child_process.h"
#include "bench/sim_cli_options.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using namespace quorvane::bench;

constexpr double SpiByte = 8.0 / 8e6 + 1e-6; // 8 MHz clocks and the device's loop
constexpr double PageBusy = 0.7e-3;          // the emulated chip's typical times
constexpr double SectorBusy = 45e-3;
constexpr std::size_t Chunk = 4096;
constexpr std::size_t Page = 256;

struct Floors {
    double lineByte; // seconds a byte on the wire

    // One write-then-read: its frame (0x04, four lengths, the bytes written)
    // and answer (0x01, the bytes read) on the line; its SPI bytes on the pins.
    [[nodiscard]] double transfer(std::size_t written, std::size_t read) const {
        return static_cast<double>(5 + written + 1 + read) * lineByte +
               static_cast<double>(written + read) * SpiByte;
    }
    // A read in 4 KiB chunks, each 0x03 and a 3-byte address.
    [[nodiscard]] double read(std::size_t bytes) const {
        return static_cast<double>(bytes / Chunk) * transfer(4, Chunk);
    }
    // Each sector read, erased (write enable, the erase, one status read),
    // its 16 pages programmed (write enable, the page, one status read each)
    // and read back; with the chip's busy times.
    [[nodiscard]] double write(std::size_t bytes) const {
        const double statusRead = transfer(1, 1);
        const double enable = transfer(1, 0);
        const double sector = 2 * transfer(4, Chunk) + enable + transfer(4, 0) + statusRead +
                              SectorBusy +
                              static_cast<double>(Chunk / Page) *
                                  (enable + transfer(4 + Page, 0) + statusRead + PageBusy);
        return static_cast<double>(bytes / Chunk) * sector;
    }
};

void writeRandom(const std::string& path, std::size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::string data(bytes, '\0');
    for (char& byte : data)
        byte = static_cast<char>(random() & 0xFF);
    std::ofstream(path, std::ios::binary) << data;
}

struct Run {
    bool behaved = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

Run runCli(const std::vector<std::string>& arguments, const std::string& errors) {
    const WallClock::time_point started = WallClock::now();
    const Child child = spawn(arguments, "/dev/null", errors);
    int status = 0;
    rusage usage{};
    ::wait4(child.pid, &status, 0, &usage);
    Run run;
    run.wallSeconds = msSince(started) / 1000.0;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.behaved = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

struct Speed {
    const char* option; // --speed
    double baud;
    double readTarget;
};

// One speed's read and write of `bytes`; false when a target is missed.
bool measure(const Speed& speed, const SimCliOptions& options, const std::string& port,
             const std::string& folder, std::size_t bytes, unsigned seed) {
    const std::string read = folder + "/read.bin";
    const std::string file = folder + "/new.bin";
    const std::string errors = folder + "/cli.err";
    writeRandom(file, bytes, seed);
    const std::vector<std::string> common{options.cli, "--port", port, "--speed", speed.option};
    const auto flash = [&](std::vector<std::string> arguments) {
        std::vector<std::string> all = common;
        all.insert(all.end(), arguments.begin(), arguments.end());
        return runCli(all, errors);
    };
    const Run switched = flash({"flash", "id"});
    const std::string length = std::to_string(bytes);
    const Run reading = flash({"flash", "read", read, "--length", length, "--spi-speed", "8M"});
    const Run writing = flash({"flash", "write", file, "--spi-speed", "8M"});
    std::remove(read.c_str());
    std::remove(file.c_str());

    const Floors floors{10.0 / speed.baud};
    const double readRatio = reading.wallSeconds / floors.read(bytes);
    const double writeRatio = writing.wallSeconds / floors.write(bytes);
    const double cpu = 100.0 * reading.cpuSeconds / reading.wallSeconds;
    const double kib = static_cast<double>(bytes) / 1024.0;
    const std::string at = std::string(" at ") + speed.option;
    const std::string size = format("%.0f KiB", kib);
    const bool readMet = switched.behaved && reading.behaved && readRatio <= speed.readTarget;
    printResult({"flash read " + size + at + ", 8 MHz SPI", format("%.2f s", reading.wallSeconds),
                 format("%.2f s floor", floors.read(bytes)), format("%.3fx", readRatio),
                 format("<= %.2fx", speed.readTarget), verdictOf(readMet)});
    // The whole of an 8 MiB chip at the rate measured.
    const double rate = kib / reading.wallSeconds;
    printResult({"flash read" + at + ": rate", format("%.1f KiB/s", rate),
                 format("8 MiB in %.0f s", 8192.0 / rate), "-", "-", Verdict::NoTarget});
    printResult({"flash read" + at + ": CPU of a core", format("%.2f %%", cpu), "-", "-", "<= 2 %",
                 verdictOf(cpu <= 2.0)});
    printResult({"flash write " + size + " (every sector erased)" + at,
                 format("%.2f s", writing.wallSeconds), format("%.2f s floor", floors.write(bytes)),
                 format("%.3fx", writeRatio), "<= 1.3x",
                 verdictOf(writing.behaved && writeRatio <= 1.3)});
    return readMet && writing.behaved && writeRatio <= 1.3 && cpu <= 2.0;
}

} // namespace

int main(int argc, char** argv) {
    const SimCliOptions options = parseSimCliOptions(argc, argv, "kib", 1024);
    if (!options.valid || options.count % 4 != 0) {
        std::fprintf(stderr, "usage: %s --sim PATH --cli PATH [--kib N, a multiple of 4]\n",
                     argv[0]);
        return 2;
    }
    const std::size_t bytes = static_cast<std::size_t>(options.count) * 1024;
    const std::string folder = "/tmp/quorvane-bench-flash." + std::to_string(::getpid());
    ::mkdir(folder.c_str(), 0700);
    // The runs' device record (the line's speed between runs) stays here.
    ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
    const std::string image = folder + "/chip.bin";
    const std::string deviceOut = folder + "/device.out";
    writeRandom(image, bytes, 1);

    const Child device = spawn({options.sim, "--start", "bitbang", "--paced", "--latency-timer",
                                "1", "--spi-flash", "W25Q64:" + image},
                               deviceOut);
    const std::string port = device.pid > 0 ? portOf(deviceOut) : std::string{};
    if (port.empty()) {
        std::fprintf(stderr, "the emulated device did not start\n");
        return 1;
    }
    bool met = measure({"2M", 2e6, 1.15}, options, port, folder, bytes, 2);
    met = measure({"115200", 115200.0, 1.05}, options, port, folder, bytes, 3) && met;
    ::kill(device.pid, SIGTERM);
    ::waitpid(device.pid, nullptr, 0);
    std::remove(image.c_str());
    std::remove(deviceOut.c_str());
    std::remove((folder + "/cli.err").c_str());
    std::filesystem::remove_all(folder);
    return met ? 0 : 1;
}
