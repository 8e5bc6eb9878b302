// The scope page at the stream's full rate (see docs/benchmarks.md).
//
// 1. The page alone, as the window feeds it: every 16 ms (the window's pump)
//    the next 92 samples of a 50 Hz sine (5714 a second) are handed over in
//    place from a ring, as ProbeStream hands them; the page is shown (run it
//    on Xvfb for the figure that counts) with the trigger on, at a 50 ms and
//    at the widest, 10 s, time base. Measured over --seconds each: the CPU
//    time of this process over the wall time, and the time from each
//    hand-over to the end of the trace's next paint (the latency a person
//    sees, less the line's own).
// 2. With --sim PATH, the program's window as a person uses it: connected to
//    quorvane-sim (a separate process) streaming a 50 Hz sine at the wire's
//    pace, the scope page shown and running with the trigger on at 50 ms
//    across. Everything the window does counts: reading the line, the pump,
//    the page, the polls' timers. The run checks that the samples came at the
//    line's rate.
// Targets: at most 3 % of a core; at most 50 ms from hand-over to screen.
//
// Usage: quorvane-bench-scope-page [--seconds N] [--sim PATH] (default 20 s)
// Exit status 1 when a target is missed.

#include "app/appearance.h"
#include "app/desktop/desktop.h"
#include "app/pages/scope_page.h"
#include "bench/bench_report.h"
#include "bench/window_rig.h"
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

// Notes when each hand-over reached the screen: when the trace has painted
// it, or when the page found that the screen showed its frame already (a
// quiet stretch, a trigger not yet fired).
class PaintClock final : public QObject {
public:
    PaintClock(ScopePage& page, QObject* trace) {
        trace->installEventFilter(this);
        connect(&page, &ScopePage::screenFollowed, this, [this](bool repainting) {
            if (!repainting)
                onScreen();
        });
    }
    std::deque<qint64> waiting; // hand-overs not yet on screen, by the timer's ms
    std::vector<double> latencies;
    QElapsedTimer clock;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            QTimer::singleShot(0, this, [this] { onScreen(); }); // once flushed
        return false;
    }

private:
    void onScreen() {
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
    page.setStreaming(true, quorvane::sim::StreamSamplesPerSecond);
    PaintClock paints(page, page.findChild<QWidget*>(QStringLiteral("ScopeTrace")));
    paints.clock.start();

    quorvane::device::SampleRing ring(1 << 16);
    const quorvane::sim::StreamSignal sine{quorvane::sim::StreamSignal::Kind::Sine, 50};
    QTimer pump;
    pump.setTimerType(Qt::PreciseTimer);
    pump.setInterval(16);
    std::uint64_t due = 0;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        // The samples the line carried since the last hand-over.
        const auto until = static_cast<std::uint64_t>(paints.clock.elapsed()) * 40000 / 7000;
        const std::uint64_t from = ring.total();
        for (; due < until; ++due)
            ring.push(quorvane::sim::streamSample(sine, due, 0));
        paints.waiting.push_back(paints.clock.elapsed());
        page.addSamples(ring.since(from));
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

struct WindowFigures {
    double cpuPercent = 0;
    double samplesPerSecond = 0;
};

// The window streaming to its scope page; nullopt, after saying why, when it
// did not connect or the stream did not run.
std::optional<WindowFigures> measureWindow(const QString& simPath, int seconds) {
    using quorvane::bench::child;
    using quorvane::bench::runEventLoopFor;
    const quorvane::bench::Simulator sim(
        simPath, {QStringLiteral("--start"), QStringLiteral("bitbang"), QStringLiteral("--stream"),
                  QStringLiteral("sine:50"), QStringLiteral("--paced")});
    if (sim.port().isEmpty()) {
        std::fprintf(stderr, "quorvane-sim did not start\n");
        return std::nullopt;
    }
    const std::unique_ptr<TForm1> form = quorvane::bench::showWindow(sim.port());
    child<QPushButton>(*form, "ButtonConnect").click();
    if (!form->showPage(QStringLiteral("scope"))) {
        std::fprintf(stderr, "the window has no scope page\n");
        return std::nullopt;
    }
    runEventLoopFor(300);
    auto& page = child<ScopePage>(*form, "Scope");
    page.setTrigger(ScopePage::Edge::Rising, 512);
    child<QPushButton>(*form, "ScopeRun").click();
    runEventLoopFor(1000); // the stream under way
    const ScopePage::Frame before = page.frame();
    const double cpuBefore = processCpuMs();
    const WallClock::time_point started = WallClock::now();
    runEventLoopFor(seconds * 1000);
    const double wall = msSince(started);
    const double cpu = processCpuMs() - cpuBefore;
    const ScopePage::Frame after = page.frame();
    child<QPushButton>(*form, "ScopeStop").click();
    runEventLoopFor(500); // the stream's end, the device back in step
    WindowFigures figures;
    figures.cpuPercent = 100.0 * cpu / wall;
    figures.samplesPerSecond = 1000.0 * static_cast<double>(after.first - before.first) / wall;
    if (page.runState() != ScopePage::Run::Stopped || figures.samplesPerSecond < 5500) {
        std::fprintf(stderr, "the stream did not run at the line's rate: %.0f samples a second\n",
                     figures.samplesPerSecond);
        return std::nullopt;
    }
    return figures;
}

// --seconds N and --sim PATH, in any order.
struct Arguments {
    int seconds = 20;
    QString simPath;
};

std::optional<Arguments> parse(const QStringList& arguments) {
    Arguments parsed;
    bool valid = arguments.size() % 2 == 1;
    for (qsizetype i = 1; valid && i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == u"--seconds")
            parsed.seconds = arguments[i + 1].toInt();
        else if (arguments[i] == u"--sim")
            parsed.simPath = arguments[i + 1];
        else
            valid = false;
    }
    if (!valid || parsed.seconds <= 0) {
        std::fprintf(stderr, "usage: quorvane-bench-scope-page [--seconds N] [--sim PATH]\n");
        return std::nullopt;
    }
    return parsed;
}

} // namespace

int main(int argc, char** argv) {
    quorvane::app::desktop::prepareProcess(); // as the program starts
    QApplication app(argc, argv);
    quorvane::app::applyAppearance();
    const std::optional<Arguments> arguments = parse(QApplication::arguments());
    if (!arguments)
        return 2;
    const int seconds = arguments->seconds;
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
    if (!arguments->simPath.isEmpty()) {
        const std::optional<WindowFigures> window = measureWindow(arguments->simPath, seconds);
        const bool cpuMet = window && window->cpuPercent <= 3.0;
        printResult({"window with the scope running, 50 ms across: CPU of a core",
                     window ? format("%.2f %%", window->cpuPercent) : std::string("failed"), "-",
                     "-", "<= 3 %", verdictOf(cpuMet)});
        if (window)
            printResult({"window with the scope running: samples a second",
                         format("%.0f", window->samplesPerSecond), "5714", "-", "-",
                         Verdict::NoTarget});
        met = met && cpuMet;
    }
    ::getloadavg(load, 1);
    std::printf("load average after: %.2f\n", load[0]);
    return met ? 0 : 1;
}
