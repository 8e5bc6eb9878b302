// The scope page at the stream's full rate (see docs/benchmarks.md).
//
// The page alone, as the window feeds it: every 16 ms (the window's pump) the
// next 92 samples of a 50 Hz sine (5760 a second) are handed over in place
// from a ring, as ProbeStream hands them; the page is shown (run it on Xvfb
// for the figure that counts) with the trigger on, at a 50 ms and at the
// widest, 10 s, time base. Measured over --seconds each: the CPU time of this
// process over the wall time, and the time from each hand-over to the end of
// the trace's next paint (the latency a person sees, less the line's own).
// Reading the line is not included: the device's bytes cost the window what
// they cost quorvane-cli stream (quorvane-bench-stream-cli).
// Targets: at most 3 % of a core; at most 50 ms from hand-over to screen.
//
// Usage: quorvane-bench-scope-page [--seconds N] (default 20)
// Exit status 1 when a target is missed.

#include "app/scope_page.h"
#include "bench/bench_report.h"
#include "sim/stream_signal.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <cstdio>
#include <deque>

namespace {

using namespace quorvane::bench;
using quorvane::app::ScopePage;

// Notes when the trace has painted, for the latency of each hand-over.
class PaintClock final : public QObject {
public:
    explicit PaintClock(QObject* trace) { trace->installEventFilter(this); }
    std::deque<qint64> waiting; // hand-overs not yet on screen, by the timer's ms
    std::vector<double> latencies;
    QElapsedTimer clock;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            QTimer::singleShot(0, this, [this] { painted(); });
        return false;
    }

private:
    void painted() {
        const qint64 now = clock.elapsed();
        for (const qint64 at : waiting)
            latencies.push_back(static_cast<double>(now - at));
        waiting.clear();
    }
};

struct Figures {
    double cpuPercent = 0;
    double medianMs = 0;
    double worstMs = 0;
};

Figures measure(int timeBaseMs, int seconds) {
    ScopePage page;
    page.resize(650, 260);
    page.setTimeBaseMs(timeBaseMs);
    page.setTrigger(ScopePage::Edge::Rising, 512);
    page.show();
    page.run();
    page.setStreaming(true, 5760.0);
    PaintClock paints(page.findChild<QWidget*>(QStringLiteral("ScopeTrace")));
    paints.clock.start();

    quorvane::device::SampleRing ring(1 << 16);
    const quorvane::sim::StreamSignal sine{quorvane::sim::StreamSignal::Kind::Sine, 50};
    QTimer pump;
    pump.setTimerType(Qt::PreciseTimer);
    pump.setInterval(16);
    std::uint64_t due = 0;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        // The samples the line carried since the last hand-over.
        const auto until = static_cast<std::uint64_t>(paints.clock.elapsed()) * 5760 / 1000;
        const std::uint64_t from = ring.total();
        for (; due < until; ++due)
            ring.push(quorvane::sim::streamSample(sine, due, 0));
        page.addSamples(ring.since(from));
        paints.waiting.push_back(paints.clock.elapsed());
    });
    QApplication::processEvents();
    const double cpuBefore = processCpuMs();
    const WallClock::time_point started = WallClock::now();
    pump.start();
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    QApplication::exec();
    const double wall = msSince(started);
    Figures figures;
    figures.cpuPercent = 100.0 * (processCpuMs() - cpuBefore) / wall;
    figures.medianMs = median(paints.latencies);
    figures.worstMs = percentile(paints.latencies, 1.0);
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int seconds =
        countFrom(argc, argv, "--seconds", 20, "quorvane-bench-scope-page [--seconds N]");
    if (seconds == 0)
        return 2;
    double load[1] = {0};
    ::getloadavg(load, 1);
    std::printf("Scope page (platform %s), load average before: %.2f\n",
                qPrintable(QGuiApplication::platformName()), load[0]);
    bool met = true;
    for (const int timeBase : {50, 10000}) {
        const Figures figures = measure(timeBase, seconds);
        const std::string name = "scope page, " + std::to_string(timeBase) + " ms across";
        const bool cpuMet = figures.cpuPercent <= 3.0;
        const bool latencyMet = figures.worstMs <= 50.0;
        printResult({name + ": CPU of a core", format("%.2f %%", figures.cpuPercent), "-", "-",
                     "<= 3 %", verdictOf(cpuMet)});
        printResult({name + ": hand-over to screen, median", format("%.1f ms", figures.medianMs),
                     "-", "-", "-", Verdict::NoTarget});
        printResult({name + ": hand-over to screen, worst", format("%.1f ms", figures.worstMs), "-",
                     "-", "<= 50 ms", verdictOf(latencyMet)});
        met = met && cpuMet && latencyMet;
    }
    ::getloadavg(load, 1);
    std::printf("load average after: %.2f\n", load[0]);
    return met ? 0 : 1;
}
