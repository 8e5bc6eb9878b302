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
//    warm-up. Target: CPU time under 1 % of the wall time.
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

#include "bench_report.h"
#include "poll_timer.h"
#include "reading_bar.h"
#include "unit1.h"
#include "window_rig.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace {

namespace bench = quorvane::bench;
using bench::child;
using bench::runEventLoopFor;
using bench::showWindow;
using bench::Simulator;

constexpr double PollingCpuTargetPercent = 1.0;
constexpr double SilentConnectCpuTargetPercent = 0.5;
constexpr int PinListRow100ms = 1; // "0.1 sec"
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

bool measurePolling(const QString& simPath, int seconds) {
    const Simulator sim(simPath, {QStringLiteral("--start"), QStringLiteral("bitbang"),
                                  QStringLiteral("--adc"), QStringLiteral("vary"),
                                  QStringLiteral("--pins"), QStringLiteral("vary")});
    if (sim.port().isEmpty()) {
        std::fprintf(stderr, "quorvane-sim did not start\n");
        return false;
    }
    const std::unique_ptr<TForm1> form = showWindow(sim.port());
    child<QPushButton>(*form, "ButtonConnect").click();
    bool behaved = child<QPushButton>(*form, "ButtonConnect").text() == "Disconnect" &&
                   child<QLabel>(*form, "MessagePanel").text() == "Bus Pirate in binary mode";
    if (!behaved)
        std::fprintf(stderr, "the connect failed: %s\n",
                     qPrintable(child<QLabel>(*form, "MessagePanel").text()));

    auto& pinList = child<QListWidget>(*form, "ListBox1");
    const QRect row = pinList.visualItemRect(pinList.item(PinListRow100ms));
    QTest::mouseClick(pinList.viewport(), Qt::LeftButton, {}, row.center());
    child<QPushButton>(*form, "ButtonADC").click();
    const bool polling = child<quorvane::app::PollTimer>(*form, "Timer1").isEnabled() &&
                         child<quorvane::app::PollTimer>(*form, "Timer1").interval() == 100 &&
                         child<quorvane::app::PollTimer>(*form, "Timer2").isEnabled() &&
                         child<quorvane::app::PollTimer>(*form, "Timer2").interval() == 100;
    if (!polling)
        std::fprintf(stderr, "the clicks did not start both timers at 100 ms\n");
    behaved = behaved && polling;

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
    const double cpuBefore = bench::processCpuMs();
    const double threadCpuBefore = bench::threadCpuMs();
    const auto start = bench::WallClock::now();
    runEventLoopFor(seconds * 1000);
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
    std::printf("  polling: %d pin readings, %d voltage readings, the bar moved %d times; "
                "user-interface thread %.1f ms CPU\n",
                pinTicks, voltageTicks, barMoves, threadCpuMs);
    return reportCpu("polling pins + voltage every 100 ms", cpuMs, wallMs, PollingCpuTargetPercent,
                     behaved);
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
    const double cpuBefore = bench::processCpuMs();
    for (int i = 0; i < updates; ++i) {
        const int phase = (i * 37) % 1024; // a moving probe, as --adc vary gives
        bar.setValue(phase < 512 ? phase : 1023 - phase);
        bar.paintNow(); // as the window does for a reading
        runEventLoopFor(10);
    }
    const double cpuMs = bench::processCpuMs() - cpuBefore;
    const auto after = cpuByThreadName();
    std::printf("  bar updates: %d in %.1f ms CPU, %.3f ms each; by thread:", updates, cpuMs,
                cpuMs / updates);
    for (const auto& [name, ms] : after) {
        const auto old = before.find(name);
        const double used = ms - (old == before.end() ? 0.0 : old->second);
        if (used >= 0.05)
            std::printf(" %s %.1f ms,", name.c_str(), used);
    }
    std::printf("\n");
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

    const bool behaved = child<QPushButton>(*form, "ButtonConnect").text() == "Disconnect" &&
                         child<QLabel>(*form, "MessagePanel").text() ==
                             "Bus Pirate failed to switch to binary mode" &&
                         wallMs >= 21 * 502.0;
    return reportCpu("connect to a silent device (21 entry attempts)", cpuMs, wallMs,
                     SilentConnectCpuTargetPercent, behaved);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const std::optional<bench::WindowBenchArguments> arguments =
        bench::windowBenchArguments("quorvane-bench-window-cpu", 20);
    if (!arguments)
        return 2;
    bench::lookAsTheProgram();

    std::printf("Window CPU load (platform %s)\n", qPrintable(QGuiApplication::platformName()));
    measureBarUpdates(BarUpdates);
    const bool pollingMet = measurePolling(arguments->simPath, arguments->seconds);
    const bool connectMet = measureSilentConnect(arguments->simPath);
    return pollingMet && connectMet ? EXIT_SUCCESS : EXIT_FAILURE;
}
