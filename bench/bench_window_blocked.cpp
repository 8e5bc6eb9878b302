// How much of the time the window is blocked while it polls at the hardware's
// timing (see docs/benchmarks.md).
//
// The program's main window (TForm1) polls the pins and the voltage every
// 100 ms ("0.1 sec" and "ADC ON"), connected to quorvane-sim run as a separate
// process with the wire's pace (--paced) and the USB chip's latency timer at
// 16 ms (the FT232's default), 1 ms (low-latency mode) and none. Every
// exchange runs on the user-interface thread, so for as long as a reading
// lasts the window answers no click and repaints nothing. Measured: the wall
// time from the delivery of each poll timer's event to the end of its handler,
// summed over the run and divided by the run's wall time; and the median
// length of each kind of reading, which is how late a click can come through.
// No target: the figures say what a user feels on hardware.
//
// Usage: DISPLAY=:N quorvane-bench-window-blocked --sim PATH [--seconds N]
// Exit status 1 when the window did not behave (no readings, lost pace, a
// byte stream out of step).

#include "app/desktop/desktop.h"
#include "app/poll_timer.h"
#include "app/unit1.h"
#include "bench/bench_report.h"
#include "bench/window_rig.h"

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace {

namespace bench = quorvane::bench;
using bench::child;
using bench::runEventLoopFor;
using bench::showWindow;
using bench::Simulator;

constexpr double WireByteMs = 0.0868; // 10 bits at 115200 baud

// Notes when each timer event is delivered, before any handler runs.
class TimerEventClock final : public QObject {
public:
    bench::WallClock::time_point lastDelivery;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer)
            lastDelivery = bench::WallClock::now();
        return QObject::eventFilter(watched, event);
    }
};

struct Readings {
    std::vector<double> pinMs;
    std::vector<double> voltageMs;
};

bool measure(const QString& simPath, const char* label, const QStringList& latencyArguments,
             int seconds) {
    QStringList arguments{QStringLiteral("--start"), QStringLiteral("bitbang"),
                          QStringLiteral("--adc"),   QStringLiteral("vary"),
                          QStringLiteral("--pins"),  QStringLiteral("vary"),
                          QStringLiteral("--paced")};
    arguments << latencyArguments;
    const Simulator sim(simPath, arguments);
    if (sim.port().isEmpty()) {
        std::fprintf(stderr, "quorvane-sim did not start\n");
        return false;
    }
    const std::unique_ptr<TForm1> form = showWindow(sim.port());
    if (!bench::connectAndPollEvery100ms(*form))
        return false;

    TimerEventClock clock;
    QCoreApplication::instance()->installEventFilter(&clock);
    Readings readings;
    bool counting = false;
    // Connected after the window's own handlers, so these run when they end.
    const auto ended = [&](std::vector<double>& samples) {
        if (counting)
            samples.push_back(bench::msSince(clock.lastDelivery));
    };
    QObject::connect(&child<quorvane::app::PollTimer>(*form, "Timer1"),
                     &quorvane::app::PollTimer::timeout, [&] { ended(readings.pinMs); });
    QObject::connect(&child<quorvane::app::PollTimer>(*form, "Timer2"),
                     &quorvane::app::PollTimer::timeout, [&] { ended(readings.voltageMs); });
    runEventLoopFor(1000); // warm-up

    counting = true;
    const auto start = bench::WallClock::now();
    runEventLoopFor(seconds * 1000);
    const double wallMs = bench::msSince(start);
    counting = false;
    QCoreApplication::instance()->removeEventFilter(&clock);

    double blockedMs = 0.0;
    for (const auto* samples : {&readings.pinMs, &readings.voltageMs}) {
        for (const double ms : *samples)
            blockedMs += ms;
    }
    const double share = blockedMs / wallMs * 100.0;
    const double pinMs = bench::median(readings.pinMs);
    const double voltageMs = bench::median(readings.voltageMs);
    std::printf("  latency %-5s: %zu pin and %zu voltage readings in %.0f ms; pin reading %.2f ms, "
                "voltage reading %.2f ms (medians, p90 %.2f and %.2f); blocked %.1f ms of every "
                "100 ms\n",
                label, readings.pinMs.size(), readings.voltageMs.size(), wallMs, pinMs, voltageMs,
                bench::percentile(readings.pinMs, 0.9), bench::percentile(readings.voltageMs, 0.9),
                share);
    const std::string suffix = std::string{", latency "} + label;
    bench::printResult(
        {"window blocked while polling every 100 ms" + suffix, bench::format("%.1f %%", share)});
    bench::printResult({"pin reading in the window" + suffix, bench::format("%.2f ms", pinMs)});
    bench::printResult(
        {"voltage reading in the window" + suffix, bench::format("%.2f ms", voltageMs)});

    // Both timers at 100 ms: at least 80 % of the readings, unless the
    // readings themselves take longer than the period.
    const auto expected = static_cast<std::size_t>(seconds * 10 * 8 / 10);
    const bool keptPace = pinMs + voltageMs >= 100.0 || (readings.pinMs.size() >= expected &&
                                                         readings.voltageMs.size() >= expected);
    if (!keptPace)
        std::fprintf(stderr, "the readings did not keep the 100 ms pace\n");
    // A pin reading sends one byte and waits for one: on a paced line it cannot
    // end sooner than two byte times. One that does found a byte already
    // waiting, left over from a reading whose reply came after its time limit
    // (a starved emulator on a busy machine): from then on every exchange reads
    // its predecessor's reply and the figures mean nothing.
    const auto impossible = std::count_if(readings.pinMs.begin(), readings.pinMs.end(),
                                          [](double ms) { return ms < 2 * WireByteMs; });
    if (impossible > 0)
        std::fprintf(stderr,
                     "latency %s: %td pin readings ended sooner than the wire allows; the byte "
                     "stream lost its alignment (a reply came after its time limit)\n",
                     label, impossible);
    return keptPace && !readings.voltageMs.empty() && impossible == 0;
}

} // namespace

int main(int argc, char* argv[]) {
    quorvane::app::desktop::prepareProcess(); // as the program starts
    QApplication app(argc, argv);
    const std::optional<bench::WindowBenchArguments> arguments =
        bench::windowBenchArguments("quorvane-bench-window-blocked", 10);
    if (!arguments)
        return 2;
    bench::lookAsTheProgram();

    std::printf("Window blocked while polling pins and voltage every 100 ms, at the hardware's "
                "timing (platform %s)\n",
                qPrintable(QGuiApplication::platformName()));
    // The USB chip's latency timer at its default, in low-latency mode, and none.
    const std::pair<const char*, QStringList> latencies[] = {
        {"16 ms", {QStringLiteral("--latency-timer"), QStringLiteral("16")}},
        {"1 ms", {QStringLiteral("--latency-timer"), QStringLiteral("1")}},
        {"none", {}},
    };
    bool behaved = true;
    for (const auto& [label, simArguments] : latencies)
        behaved = measure(arguments->simPath, label, simArguments, arguments->seconds) && behaved;
    return behaved ? EXIT_SUCCESS : EXIT_FAILURE;
}
