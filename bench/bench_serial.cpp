// Serial link benchmarks (see docs/benchmarks.md).
//
// 1. The voltage reading's exchange - send 0x00, read 5; send 0x14, read 1,
//    read 1; send 0x00, read 5 - through TBlockSerial over a real
//    pseudo-terminal, against a peer thread that answers at once; and the same
//    bytes through a plain poll()/read() loop on the same kind of line, the
//    floor that no serial layer can beat. Target: median within 1.5x the floor.
// 2. The CPU time of a RecvByte(500) on a silent line. Target: under 5 ms, i.e.
//    the wait sleeps in poll() instead of spinning.
//
// After Google Benchmark's own report, a summary table shows the medians and
// the targets, and result rows carry them to scripts/bench.sh; the exit status
// is 1 when a target is missed or an exchange went wrong.

#include "bench/bench_report.h"
#include "bench/plain_line.h"
#include "serial/posix_io/posix_io.h"
#include "serial/tblockserial.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using quorvane::bench::PlainLine;
using quorvane::posix::PseudoTerminal;
using quorvane::posix::UniqueFd;
using quorvane::serial::ErrTimeout;
using quorvane::serial::TBlockSerial;
using SteadyTime = std::chrono::steady_clock;

constexpr double ExchangeRatioTarget = 1.5;
constexpr double SilentReceiveCpuTargetMs = 5.0;
constexpr int SilentReceiveTimeoutMs = 500;

// The voltage reading: high byte 0x01, low byte 0x2C.
constexpr std::uint8_t Reentry = 0x00;
constexpr std::uint8_t ReadVoltage = 0x14;
constexpr std::string_view BitbangReply{"BBIO1"};
constexpr std::string_view VoltageReply{"\x01\x2C", 2};

// A pseudo-terminal: the peer holds the master, the line under test the slave.
// None when the system gives no pseudo-terminal.
std::optional<PseudoTerminal> makePty() {
    try {
        return std::optional<PseudoTerminal>{std::in_place};
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// Answers like a device in binary bitbang mode, as fast as it can. Start it
// only once the slave is open: a master without a slave reports a hang-up.
class AnsweringPeer {
public:
    explicit AnsweringPeer(int master)
        : master_(master)
        , stop_(::eventfd(0, EFD_CLOEXEC))
        , thread_([this] { run(); }) {}
    ~AnsweringPeer() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
    AnsweringPeer(const AnsweringPeer&) = delete;
    AnsweringPeer& operator=(const AnsweringPeer&) = delete;

private:
    void run() const {
        std::array<std::uint8_t, 256> commands{};
        std::string replies;
        for (;;) {
            std::array<pollfd, 2> watch{pollfd{master_, POLLIN, 0}, pollfd{stop_.get(), POLLIN, 0}};
            if (::poll(watch.data(), watch.size(), -1) < 0)
                continue;
            if (watch[1].revents != 0 || (watch[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
                return;
            const ssize_t got = ::read(master_, commands.data(), commands.size());
            if (got <= 0)
                return;
            replies.clear();
            for (ssize_t i = 0; i < got; ++i) {
                const auto index = static_cast<std::size_t>(i);
                if (commands[index] == Reentry)
                    replies += BitbangReply;
                else if (commands[index] == ReadVoltage)
                    replies += VoltageReply;
            }
            if (!replies.empty() && ::write(master_, replies.data(), replies.size()) < 0)
                return;
        }
    }

    int master_;
    UniqueFd stop_;
    std::thread thread_;
};

// Samples of every run of a benchmark, for the summary.
struct Summary {
    std::vector<double> serialExchangeUs;
    std::vector<double> plainExchangeUs;
    std::vector<double> silentCpuMs;
    std::vector<double> silentWallMs;
    bool failed = false;
};
Summary summary;

double median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

double microsecondsSince(SteadyTime::time_point start) {
    return std::chrono::duration<double, std::micro>(SteadyTime::now() - start).count();
}

double processCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

bool connectSerial(TBlockSerial& ser, const PseudoTerminal& pty) {
    ser.Connect(pty.slavePath());
    if (ser.LastError() == 0)
        ser.Config(115200, 8, 'N', 0, false, false);
    return ser.LastError() == 0;
}

bool serialExchange(TBlockSerial& ser) {
    ser.SendByte(Reentry);
    bool ok = ser.RecvBufferStr(5, 500) == BitbangReply;
    ser.SendByte(ReadVoltage);
    const std::uint8_t high = ser.RecvByte(100);
    ok = ok && ser.LastError() == 0 && high == static_cast<std::uint8_t>(VoltageReply[0]);
    const std::uint8_t low = ser.RecvByte(100);
    ok = ok && ser.LastError() == 0 && low == static_cast<std::uint8_t>(VoltageReply[1]);
    ser.SendByte(Reentry);
    return ok && ser.RecvBufferStr(5, 500) == BitbangReply;
}

// The floor: the same bytes with nothing but write(), poll() and read(). The
// two voltage bytes come in one reply, so the floor reads them in one go, as
// TBlockSerial's receive buffer does; anything less would flatter the serial
// layer.
bool plainExchange(const PlainLine& line) {
    return line.send(Reentry) && line.receive(BitbangReply.size(), 500) == BitbangReply &&
           line.send(ReadVoltage) && line.receive(VoltageReply.size(), 100) == VoltageReply &&
           line.send(Reentry) && line.receive(BitbangReply.size(), 500) == BitbangReply;
}

void failRun(benchmark::State& state, const char* why) {
    summary.failed = true;
    state.SkipWithError(why);
}

// Times one `exchange` an iteration, in microseconds, and adds the samples to
// `into`; a wrong reply ends the run as failed.
template <class Exchange>
void timeExchanges(benchmark::State& state, std::vector<double>& into, Exchange exchange) {
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = SteadyTime::now();
        if (!exchange()) {
            failRun(state, "wrong reply");
            break;
        }
        samples.push_back(microsecondsSince(start));
    }
    into.insert(into.end(), samples.begin(), samples.end());
}

void BM_VoltageExchange_TBlockSerial(benchmark::State& state) {
    const std::optional<PseudoTerminal> pty = makePty();
    TBlockSerial ser;
    if (!pty || !connectSerial(ser, *pty)) {
        failRun(state, "no pseudo-terminal");
        return;
    }
    const AnsweringPeer peer(pty->master());
    timeExchanges(state, summary.serialExchangeUs, [&] { return serialExchange(ser); });
}

void BM_VoltageExchange_PlainPollRead(benchmark::State& state) {
    const std::optional<PseudoTerminal> pty = makePty();
    if (!pty) {
        failRun(state, "no pseudo-terminal");
        return;
    }
    const PlainLine line(pty->slavePath());
    if (!line.ok()) {
        failRun(state, "no pseudo-terminal");
        return;
    }
    const AnsweringPeer peer(pty->master());
    timeExchanges(state, summary.plainExchangeUs, [&] { return plainExchange(line); });
}

void BM_SilentRecvByte500(benchmark::State& state) {
    const std::optional<PseudoTerminal> pty = makePty(); // the master stays open and silent
    TBlockSerial ser;
    if (!pty || !connectSerial(ser, *pty)) {
        failRun(state, "no pseudo-terminal");
        return;
    }
    for (auto _ : state) {
        const auto start = SteadyTime::now();
        const double cpuBefore = processCpuMs();
        benchmark::DoNotOptimize(ser.RecvByte(SilentReceiveTimeoutMs));
        const double cpuMs = processCpuMs() - cpuBefore;
        if (ser.LastError() != ErrTimeout) {
            failRun(state, "the silent line delivered something");
            break;
        }
        summary.silentCpuMs.push_back(cpuMs);
        summary.silentWallMs.push_back(microsecondsSince(start) / 1e3);
    }
    state.counters["cpu_ms_per_recv"] = median(summary.silentCpuMs);
}

BENCHMARK(BM_VoltageExchange_PlainPollRead)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_VoltageExchange_TBlockSerial)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_SilentRecvByte500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

const char* verdict(bool met) {
    return met ? "ok" : "MISSED";
}

// Prints the table; returns whether every measured target was met.
bool printSummary() {
    bool met = !summary.failed;
    std::printf("\nSerial link summary\n");
    std::printf("  %-52s %10s %10s\n", "measure", "median", "samples");
    const double serialUs = median(summary.serialExchangeUs);
    const double plainUs = median(summary.plainExchangeUs);
    if (!summary.serialExchangeUs.empty())
        std::printf("  %-52s %7.1f us %10zu\n", "voltage exchange, TBlockSerial over a pty",
                    serialUs, summary.serialExchangeUs.size());
    if (!summary.plainExchangeUs.empty())
        std::printf("  %-52s %7.1f us %10zu\n", "voltage exchange, plain poll()/read() (floor)",
                    plainUs, summary.plainExchangeUs.size());
    if (serialUs > 0.0 && plainUs > 0.0) {
        const double ratio = serialUs / plainUs;
        const bool ok = ratio <= ExchangeRatioTarget;
        met = met && ok;
        std::printf("  %-52s %9.2fx %10s   target <= %.1fx: %s\n", "TBlockSerial / floor", ratio,
                    "", ExchangeRatioTarget, verdict(ok));
        quorvane::bench::printResult({"serial link alone: voltage bytes, TBlockSerial vs floor",
                                      quorvane::bench::format("%.1f us", serialUs),
                                      quorvane::bench::format("%.1f us", plainUs),
                                      quorvane::bench::format("%.2fx", ratio), "<= 1.5x",
                                      quorvane::bench::verdictOf(ok)});
    }
    if (!summary.silentCpuMs.empty()) {
        const double cpuMs = median(summary.silentCpuMs);
        const bool ok = cpuMs < SilentReceiveCpuTargetMs;
        met = met && ok;
        std::printf("  %-52s %7.2f ms %10zu   target < %.0f ms: %s\n",
                    "silent RecvByte(500), process CPU time", cpuMs, summary.silentCpuMs.size(),
                    SilentReceiveCpuTargetMs, verdict(ok));
        std::printf("  %-52s %7.1f ms\n", "silent RecvByte(500), wall time",
                    median(summary.silentWallMs));
        quorvane::bench::printResult({"serial link alone: silent RecvByte(500), CPU time",
                                      quorvane::bench::format("%.2f ms", cpuMs), "-", "-", "< 5 ms",
                                      quorvane::bench::verdictOf(ok)});
    }
    if (summary.failed)
        std::printf("  a run failed: see the errors above\n");
    return met;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return printSummary() ? EXIT_SUCCESS : EXIT_FAILURE;
}
