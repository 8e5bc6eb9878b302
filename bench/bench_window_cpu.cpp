// CPU load of the window (see docs/benchmarks.md).
//
// Builds the program's own main window (TForm1) and drives it the way a user
// does, while the emulated device runs as a separate process (quorvane-sim),
// so that only the program's CPU time is counted: every thread of this
// process, the toolkit's included.
//
// 1. Polling: connected to a responsive device (already in bitbang mode), the
//    pins read every 100 ms ("0.1 sec" in the Update Interval list) and the
//    voltage every 100 ms ("ADC ON"), for 20 s of wall time after a 1 s
//    warm-up, three times: this process and the device pinned to one CPU, left
//    to the scheduler, pinned to two. The pinned runs are set next to their
//    floor: the same exchanges on the same schedule with nothing but write(),
//    poll() and read(). Target: CPU time under 1 % of the wall time, on one
//    CPU (see measurePollingCosts). Reported with each: context switches and
//    page faults per tick, counts that do not depend on the machine's state.
// 2. Connecting to a silent device: the Connect click blocks for the 21 entry
//    attempts, about 10.5 s. Target: under 0.5 %.
//
// Before these, the voltage bar alone: 300 updates as a reading makes them,
// 10 ms apart, and the CPU time of each (every thread, and each thread's part).
//
// Run it on a real display (Xvfb in scripts/bench.sh); QT_QPA_PLATFORM=offscreen
// works too but paints less.
//
// Usage: quorvane-bench-window-cpu --sim PATH-TO-quorvane-sim [--seconds N]
// Exit status 1 when a target is missed or the window did not behave.

#include "app/desktop/desktop.h"
#include "app/poll_timer.h"
#include "app/reading_bar.h"
#include "app/unit1.h"
#include "bench/bench_report.h"
#include "bench/plain_line.h"
#include "bench/window_rig.h"
#include "device/protocol.h"
#include "device/recovery.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace bench = quorvane::bench;
using bench::child;
using bench::runEventLoopFor;
using bench::showWindow;
using bench::Simulator;
namespace texts = quorvane::testing::window_texts;

constexpr double PollingCpuTargetPercent = 1.0;
constexpr double SilentConnectCpuTargetPercent = 0.5;
constexpr int BarUpdates = 300;

bool reportCpu(const char* measure, double cpuMs, double wallMs, double targetPercent,
               bool behaved) {
    const double percent = cpuMs / wallMs * 100.0;
    const bool met = behaved && percent < targetPercent;
    std::printf("  %-44s %7.1f ms CPU in %8.1f ms: %.3f %%%s\n", measure, cpuMs, wallMs, percent,
                behaved ? "" : "  (the window misbehaved)");
    bench::printResult({measure, bench::format("%.3f %% CPU", percent), "-", "-",
                        bench::format("< %.1f %%", targetPercent), bench::verdictOf(met)});
    return met;
}

// Context switches of every thread of this process so far, voluntary and
// forced, from /proc/self/task/*/status. Unlike CPU time, the count does not
// depend on how busy the machine is: each one is a sleep and a wake-up, the
// part of the polling cost that grows on an idle machine.
long long contextSwitches() {
    long long switches = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.contains("ctxt_switches:"))
                switches += line.split(':').value(1).trimmed().toLongLong();
    }
    return switches;
}

// Where the emulated device runs while the window polls it. Left to the
// scheduler, the window and the device share one CPU in some runs and use two
// in others. On a virtual machine, waking an idle CPU for each of the device's
// replies can cost several times the program's own work, so the two cases are
// also measured pinned, each next to its floor.
enum class Placement { Scheduler, SameCpu, OtherCpu };

const char* describe(Placement placement) {
    switch (placement) {
    case Placement::SameCpu:
        return "device on the window's CPU";
    case Placement::OtherCpu:
        return "device on another CPU";
    case Placement::Scheduler:
        break;
    }
    return "placed by the scheduler";
}

std::vector<std::size_t> allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<std::size_t> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

// Sets the CPUs of every thread of process `pid`; false when one refused.
bool setProcessCpus(qint64 pid, const cpu_set_t& set) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    bool allSet = true;
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        allSet =
            ::sched_setaffinity(static_cast<pid_t>(tid.toInt()), sizeof set, &set) == 0 && allSet;
    return allSet;
}

cpu_set_t onlyCpu(std::size_t cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return set;
}

// Pins this process and the device for one measurement; this process's
// threads get their CPUs back when it ends.
class CpuPinning {
public:
    CpuPinning(Placement placement, qint64 devicePid) {
        CPU_ZERO(&before_);
        if (placement == Placement::Scheduler)
            return;
        const std::vector<std::size_t> cpus = allowedCpus();
        const std::size_t needed = placement == Placement::SameCpu ? 1 : 2;
        if (cpus.size() < needed || ::sched_getaffinity(0, sizeof before_, &before_) != 0)
            return;
        const std::size_t windowCpu = cpus[0];
        const std::size_t deviceCpu = placement == Placement::SameCpu ? cpus[0] : cpus[1];
        pinned_ = true;
        ok_ = setProcessCpus(::getpid(), onlyCpu(windowCpu)) &&
              setProcessCpus(devicePid, onlyCpu(deviceCpu));
    }
    ~CpuPinning() {
        if (pinned_)
            setProcessCpus(::getpid(), before_);
    }
    CpuPinning(const CpuPinning&) = delete;
    CpuPinning& operator=(const CpuPinning&) = delete;

    // False when the placement could not be made (too few CPUs, or refused).
    [[nodiscard]] bool ok() const { return ok_; }

private:
    cpu_set_t before_;
    bool pinned_ = false;
    bool ok_ = true;
};

struct PollingFigures {
    double cpuPercent = 0.0;
    double switchesPerTick = 0.0;
    double pageFaultsPerTick = 0.0;
    bool behaved = false;
};

// Page faults of this process so far, minor and major. Pages the kernel took
// back while they were not in use (reclaim) fault in again at their next use.
long long pageFaults() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    return usage.ru_minflt + usage.ru_majflt;
}

QStringList pollingDevice() {
    return {QStringLiteral("--start"), QStringLiteral("bitbang"), QStringLiteral("--adc"),
            QStringLiteral("vary"),    QStringLiteral("--pins"),  QStringLiteral("vary")};
}

std::optional<PollingFigures> measurePolling(const QString& simPath, int seconds,
                                             Placement placement) {
    const Simulator sim(simPath, pollingDevice());
    if (sim.port().isEmpty()) {
        std::fprintf(stderr, "quorvane-sim did not start\n");
        return std::nullopt;
    }
    const CpuPinning pinning(placement, sim.processId());
    if (!pinning.ok()) {
        std::printf("  polling, %s: cannot be placed so here\n", describe(placement));
        return std::nullopt;
    }
    const std::unique_ptr<TForm1> form = showWindow(sim.port());
    bool behaved = bench::connectAndPollEvery100ms(*form);

    int pinTicks = 0;
    int voltageTicks = 0;
    int barMoves = 0;
    QObject::connect(&child<quorvane::app::PollTimer>(*form, "Timer1"),
                     &quorvane::app::PollTimer::timeout, [&] { ++pinTicks; });
    QObject::connect(&child<quorvane::app::PollTimer>(*form, "Timer2"),
                     &quorvane::app::PollTimer::timeout, [&] { ++voltageTicks; });
    QObject::connect(&child<QProgressBar>(*form, "ProgressBar1"), &QProgressBar::valueChanged,
                     [&] { ++barMoves; });
    runEventLoopFor(1000); // warm-up

    pinTicks = voltageTicks = barMoves = 0;
    const auto& bar = child<quorvane::app::ReadingBar>(*form, "ProgressBar1");
    const int styleDrawsBefore = bar.paintsByStyle();
    const double cpuBefore = bench::processCpuMs();
    const double threadCpuBefore = bench::threadCpuMs();
    const long long switchesBefore = contextSwitches();
    const long long faultsBefore = pageFaults();
    const auto start = bench::WallClock::now();
    runEventLoopFor(seconds * 1000);
    const long long faults = pageFaults() - faultsBefore;
    const long long switches = contextSwitches() - switchesBefore;
    const double wallMs = bench::msSince(start);
    const double cpuMs = bench::processCpuMs() - cpuBefore;
    const double threadCpuMs = bench::threadCpuMs() - threadCpuBefore;

    // Both timers must have kept pace (a reading that ran into a time limit
    // takes 100 ms or more and would hold them back), and the bar must follow
    // the varying probe; it stands still at full while the probe is above the
    // bar's maximum, half of the probe's cycle.
    const int expectedTicks = seconds * 10;
    const bool keptPace =
        pinTicks >= expectedTicks * 9 / 10 && voltageTicks >= expectedTicks * 9 / 10;
    const bool barFollowed = barMoves >= voltageTicks / 4;
    if (!keptPace || !barFollowed)
        std::fprintf(stderr, "the readings %s\n",
                     keptPace ? "did not move the bar" : "did not keep the 100 ms pace");
    behaved = behaved && keptPace && barFollowed;
    const int ticks = std::max(1, pinTicks);
    const PollingFigures figures{cpuMs / wallMs * 100.0, static_cast<double>(switches) / ticks,
                                 static_cast<double>(faults) / ticks, behaved};
    std::printf("  polling, %s: %d pin readings, %d voltage readings, the bar moved %d times "
                "(drawn by the style %d times); %.1f ms CPU in %.1f ms (user-interface thread "
                "%.1f ms): %.3f %%; %.1f context switches and %.1f page faults a tick%s\n",
                describe(placement), pinTicks, voltageTicks, barMoves,
                bar.paintsByStyle() - styleDrawsBefore, cpuMs, wallMs, threadCpuMs,
                figures.cpuPercent, figures.switchesPerTick, figures.pageFaultsPerTick,
                behaved ? "" : "  (the window misbehaved)");
    return figures;
}

// The floor for polling: the same exchanges on the same 100 ms schedule with
// nothing but write(), poll() and read() (PlainLine) and one sleep a tick,
// against the same device. No program polls these bytes for less CPU time.
std::optional<double> measurePollingFloor(const QString& simPath, int seconds,
                                          Placement placement) {
    namespace p = quorvane::device::protocol;
    const Simulator sim(simPath, pollingDevice());
    if (sim.port().isEmpty())
        return std::nullopt;
    const CpuPinning pinning(placement, sim.processId());
    const bench::PlainLine line(sim.port().toStdString());
    if (!pinning.ok() || !line.ok())
        return std::nullopt;
    const auto exchange = [&](std::uint8_t command, std::size_t replyBytes) {
        return line.send(command) && line.receive(replyBytes, p::ReplyTimeout).size() == replyBytes;
    };
    const auto tick = [&] {
        return exchange(p::AllPinsInput, 1) && exchange(p::EnterBitbang, 5) &&
               exchange(p::ReadVoltage, 2) && exchange(p::EnterBitbang, 5);
    };
    constexpr auto Interval = std::chrono::milliseconds(100);
    for (int i = 0; i < 10; ++i) // warm-up, as the window gets
        if (!tick())
            return std::nullopt;
    const double cpuBefore = bench::processCpuMs();
    const auto start = bench::WallClock::now();
    auto next = start;
    for (int i = 0; i < seconds * 10; ++i) {
        if (!tick())
            return std::nullopt;
        next += Interval;
        std::this_thread::sleep_until(next);
    }
    return (bench::processCpuMs() - cpuBefore) / bench::msSince(start) * 100.0;
}

// Polling in each placement, the pinned ones next to their floor. The target
// is checked with the device on the window's CPU: there no CPU falls idle
// between a request and its reply, so the figure is the program's own work and
// repeats from run to run. Across CPUs each reply wakes an idle CPU, and on a
// virtual machine the host's price for that swings from run to run, the
// floor's as much as the window's (docs/benchmarks.md).
bool measurePollingCosts(const QString& simPath, int seconds) {
    bool met = false;
    bool behaved = true;
    for (const Placement placement :
         {Placement::SameCpu, Placement::Scheduler, Placement::OtherCpu}) {
        const std::optional<PollingFigures> polling = measurePolling(simPath, seconds, placement);
        if (!polling) {
            behaved = behaved && placement == Placement::OtherCpu; // one CPU: not placeable
            continue;
        }
        behaved = behaved && polling->behaved;
        const std::string measure =
            std::string("polling pins + voltage every 100 ms, ") + describe(placement);
        bench::ResultRow row{measure, bench::format("%.3f %% CPU", polling->cpuPercent)};
        if (placement != Placement::Scheduler) {
            if (const std::optional<double> floor =
                    measurePollingFloor(simPath, seconds, placement)) {
                std::printf("  polling floor, %s: %.3f %%\n", describe(placement), *floor);
                row.reference = bench::format("%.3f %% CPU", *floor);
                row.ratio = bench::format("%.2fx", polling->cpuPercent / *floor);
            }
        }
        if (placement == Placement::SameCpu) {
            met = polling->behaved && polling->cpuPercent < PollingCpuTargetPercent;
            row.target = bench::format("< %.1f %%", PollingCpuTargetPercent);
            row.verdict = bench::verdictOf(met);
            bench::printResult({"polling: context switches per 100 ms tick (pins + voltage)",
                                bench::format("%.1f", polling->switchesPerTick)});
        }
        bench::printResult(row);
    }
    return met && behaved;
}

// CPU time of each thread of this process, by thread name, in ms (all threads
// of one name summed), from /proc/self/task/*/schedstat.
std::map<std::string, double> cpuByThreadName() {
    std::map<std::string, double> cpu;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly))
            continue;
        const std::string name = comm.readAll().trimmed().toStdString();
        const double onCpuNs = schedstat.readAll().split(' ').value(0).toDouble();
        cpu[name] += onCpuNs / 1e6;
    }
    return cpu;
}

// The voltage bar's update as a reading makes it (new value, synchronous
// repaint), `updates` times 10 ms apart with the probe's triangle: CPU time per
// update, every thread counted and each thread's share shown. No device: the
// exchange's own cost is in the polling figure.
void measureBarUpdates(int updates) {
    const std::unique_ptr<TForm1> form = showWindow(QStringLiteral("/dev/null"));
    const auto before = cpuByThreadName();
    auto& bar = child<quorvane::app::ReadingBar>(*form, "ProgressBar1");
    const long long switchesBefore = contextSwitches();
    const double cpuBefore = bench::processCpuMs();
    for (int i = 0; i < updates; ++i) {
        const int phase = (i * 37) % 1024; // a moving probe, as --adc vary gives
        bar.setValue(phase < 512 ? phase : 1023 - phase);
        bar.paintNow(); // as the window does for a reading
        runEventLoopFor(10);
    }
    const double cpuMs = bench::processCpuMs() - cpuBefore;
    const long long switches = contextSwitches() - switchesBefore;
    const auto after = cpuByThreadName();
    std::printf("  bar updates: %d in %.1f ms CPU, %.3f ms each; by thread:", updates, cpuMs,
                cpuMs / updates);
    for (const auto& [name, ms] : after) {
        const auto old = before.find(name);
        const double used = ms - (old == before.end() ? 0.0 : old->second);
        if (used >= 0.05)
            std::printf(" %s %.1f ms,", name.c_str(), used);
    }
    std::printf(" %.1f context switches each (the 10 ms waits' own included)\n",
                static_cast<double>(switches) / updates);
    bench::printResult({"voltage bar update (repaint and flush), CPU per update",
                        bench::format("%.3f ms", cpuMs / updates)});
}

bool measureSilentConnect(const QString& simPath) {
    const Simulator sim(simPath, {QStringLiteral("--silent")});
    if (sim.port().isEmpty()) {
        std::fprintf(stderr, "quorvane-sim did not start\n");
        return false;
    }
    const std::unique_ptr<TForm1> form = showWindow(sim.port());
    auto& connect = child<QPushButton>(*form, "ButtonConnect");

    const double cpuBefore = bench::processCpuMs();
    const auto start = bench::WallClock::now();
    connect.click(); // blocks for the whole entry
    const double wallMs = bench::msSince(start);
    const double cpuMs = bench::processCpuMs() - cpuBefore;

    // After its 21 tries the window looks for the device in every state it
    // can be left in, and then says that nothing brings it back.
    const QString nothingBringsItBack =
        QString::fromUtf8(quorvane::device::NoLongerAnswers.data(),
                          static_cast<qsizetype>(quorvane::device::NoLongerAnswers.size())) +
        QLatin1Char('.');
    const bool behaved = connect.text() == texts::DisconnectCaption &&
                         child<QLabel>(*form, "MessagePanel").text() == nothingBringsItBack &&
                         wallMs >= 21 * 502.0;
    return reportCpu("connect to a silent device (21 entry attempts, then the recovery)", cpuMs,
                     wallMs, SilentConnectCpuTargetPercent, behaved);
}

} // namespace

int main(int argc, char* argv[]) {
    quorvane::app::desktop::prepareProcess(); // as the program starts
    QApplication app(argc, argv);
    const std::optional<bench::WindowBenchArguments> arguments =
        bench::windowBenchArguments("quorvane-bench-window-cpu", 20);
    if (!arguments)
        return 2;
    bench::lookAsTheProgram();

    std::printf("Window CPU load (platform %s)\n", qPrintable(QGuiApplication::platformName()));
    measureBarUpdates(BarUpdates);
    const bool pollingMet = measurePollingCosts(arguments->simPath, arguments->seconds);
    const bool connectMet = measureSilentConnect(arguments->simPath);
    return pollingMet && connectMet ? EXIT_SUCCESS : EXIT_FAILURE;
}
