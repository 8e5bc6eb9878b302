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
//    warm-up. Target: CPU time under 2 % of the wall time.
// 2. Connecting to a silent device: the Connect click blocks for the 21 entry
//    attempts, about 10.5 s. Target: under 0.5 %.
//
// Run it on a real display (Xvfb in scripts/bench.sh); QT_QPA_PLATFORM=offscreen
// works too but paints less.
//
// Usage: quorvane-bench-window-cpu --sim PATH-TO-quorvane-sim [--seconds N]
// Exit status 1 when a target is missed or the window did not behave.

#include "appearance.h"
#include "bench_report.h"
#include "poll_timer.h"
#include "unit1.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

namespace bench = quorvane::bench;

constexpr double PollingCpuTargetPercent = 2.0;
constexpr double SilentConnectCpuTargetPercent = 0.5;
constexpr int PinListRow100ms = 1; // "0.1 sec"

// quorvane-sim as a child process, stopped on destruction.
class Simulator {
public:
    Simulator(const QString& program, const QStringList& arguments) {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (process_.waitForStarted(5000) && process_.waitForReadyRead(5000))
            port_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    }
    ~Simulator() {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The port to open; empty when the simulator did not start.
    [[nodiscard]] const QString& port() const { return port_; }

private:
    QProcess process_;
    QString port_;
};

void runEventLoopFor(int ms) {
    QEventLoop loop;
    // A coarse timer may end a long loop up to 5 % early.
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename Widget> Widget& child(TForm1& form, const char* name) {
    auto* widget = form.findChild<Widget*>(QString::fromLatin1(name));
    if (widget == nullptr) {
        std::fprintf(stderr, "the window has no %s\n", name);
        std::exit(EXIT_FAILURE);
    }
    return *widget;
}

std::unique_ptr<TForm1> showWindow(const QString& port) {
    auto form = std::make_unique<TForm1>();
    form->setPortName(port);
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        std::fprintf(stderr, "the window was not exposed; measuring anyway\n");
    runEventLoopFor(300);
    return form;
}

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

struct Arguments {
    QString simPath;
    int seconds = 20;
};

std::optional<Arguments> parseArguments(const QStringList& arguments) {
    Arguments parsed;
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QStringLiteral("--sim"))
            parsed.simPath = arguments[i + 1];
        else if (arguments[i] == QStringLiteral("--seconds"))
            parsed.seconds = arguments[i + 1].toInt();
        else
            return std::nullopt;
    }
    if (arguments.size() % 2 == 0 || parsed.simPath.isEmpty() || parsed.seconds <= 0)
        return std::nullopt;
    return parsed;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const std::optional<Arguments> arguments = parseArguments(QApplication::arguments());
    if (!arguments) {
        std::fprintf(stderr, "usage: quorvane-bench-window-cpu --sim PATH [--seconds N]\n");
        return 2;
    }
    // As the program itself starts.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));
    quorvane::app::applyAppearance();

    std::printf("Window CPU load (platform %s)\n", qPrintable(QGuiApplication::platformName()));
    const bool pollingMet = measurePolling(arguments->simPath, arguments->seconds);
    const bool connectMet = measureSilentConnect(arguments->simPath);
    return pollingMet && connectMet ? EXIT_SUCCESS : EXIT_FAILURE;
}
