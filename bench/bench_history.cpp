// The history of readings: its CPU cost while polling and its memory over an
// hour (see docs/benchmarks.md).
//
// 1. CPU: the program's window polls the pins and the probe every 100 ms
//    against a varying device (quorvane-sim --adc vary --pins vary, a separate
//    process), as quorvane-bench-window-cpu measures polling: CPU time of every
//    thread of this process over the wall time, the window and the device
//    pinned to one CPU. Alternately with the history hidden and shown (span
//    60 s), `--runs` times each. Targets: shown at most 1.2x hidden, and under
//    1 % of a core. With it, the pixel columns the history drew per reading
//    (incremental drawing: a reading draws a column or two, not the picture).
// 2. Memory: resident memory (VmRSS) of the window with the history shown,
//    before and after an hour of recording at 100 ms. Target: within 2 MiB.
//      --memory fill  (default) the history is given an hour of readings, both
//                     kinds every 100 ms of its clock, in a few seconds: the
//                     ring is as full as after a real hour; the device is not
//                     involved.
//      --memory hour  the window really polls the device for --hour-seconds
//                     (default 3600) of wall time.
//
// Usage: quorvane-bench-history --sim PATH [--seconds N] [--runs N]
//                               [--memory fill|hour] [--hour-seconds N]
// Exit status 1 when a target is missed or the window did not behave.

#include "app/desktop/desktop.h"
#include "app/pages/history_view.h"
#include "app/poll_timer.h"
#include "app/unit1.h"
#include "bench/bench_report.h"
#include "bench/window_rig.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPaintEvent>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace {

namespace bench = quorvane::bench;
using bench::child;
using bench::runEventLoopFor;
using bench::Simulator;
using quorvane::app::HistoryView;

constexpr double CpuTargetPercent = 1.0;
constexpr double ShownOverHiddenTarget = 1.2;
constexpr double MemoryTargetMiB = 2.0;

struct Options {
    QString simPath;
    int seconds = 20;
    int runs = 5;
    bool realHour = false;
    int hourSeconds = 3600;
};

std::optional<Options> parse(const QStringList& arguments) {
    Options options;
    bool valid = arguments.size() % 2 == 1;
    for (qsizetype i = 1; valid && i + 1 < arguments.size(); i += 2) {
        const QString& name = arguments[i];
        const QString& value = arguments[i + 1];
        if (name == u"--sim")
            options.simPath = value;
        else if (name == u"--seconds")
            options.seconds = value.toInt();
        else if (name == u"--runs")
            options.runs = value.toInt();
        else if (name == u"--hour-seconds")
            options.hourSeconds = value.toInt();
        else if (name == u"--memory" && (value == u"fill" || value == u"hour"))
            options.realHour = value == u"hour";
        else
            valid = false;
    }
    if (!valid || options.simPath.isEmpty() || options.seconds <= 0 || options.runs <= 0 ||
        options.hourSeconds <= 0) {
        std::fprintf(stderr, "usage: quorvane-bench-history --sim PATH [--seconds N] [--runs N] "
                             "[--memory fill|hour] [--hour-seconds N]\n");
        return std::nullopt;
    }
    return options;
}

// Every thread of process `pid` on the first CPU this process may use, so the
// window and the device share it as in quorvane-bench-window-cpu's figure.
bool pinToFirstCpu(qint64 pid) {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    std::size_t first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    bool all = true;
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        all = ::sched_setaffinity(static_cast<pid_t>(tid.toInt()), sizeof one, &one) == 0 && all;
    return all;
}

double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0.0;
}

QStringList varyingDevice() {
    return {QStringLiteral("--start"), QStringLiteral("bitbang"), QStringLiteral("--adc"),
            QStringLiteral("vary"),    QStringLiteral("--pins"),  QStringLiteral("vary")};
}

struct PollingRun {
    double cpuPercent = 0.0;
    double columnsPerReading = 0.0;
    double pixelsPaintedPerSecond = 0.0; // of the history view, on screen
    bool behaved = false;
};

// Adds up the pixels of every paint of a widget: what its repaints cost,
// counted without a clock.
class PaintedPixels final : public QObject {
public:
    explicit PaintedPixels(QWidget& widget)
        : widget_(widget) {
        widget_.installEventFilter(this);
    }
    ~PaintedPixels() override { widget_.removeEventFilter(this); }
    PaintedPixels(const PaintedPixels&) = delete;
    PaintedPixels& operator=(const PaintedPixels&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &widget_ && event->type() == QEvent::Paint)
            for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
                pixels_ += static_cast<double>(rect.width()) * rect.height();
        return false;
    }
    [[nodiscard]] double pixels() const { return pixels_; }

private:
    QWidget& widget_;
    double pixels_ = 0.0;
};

// The least and the median of some figures.
struct Spread {
    double least = 0.0;
    double median = 0.0;
};

Spread spreadOf(std::vector<double> figures) {
    std::sort(figures.begin(), figures.end());
    const std::size_t n = figures.size();
    return {figures.front(),
            n % 2 == 1 ? figures[n / 2] : (figures[n / 2 - 1] + figures[n / 2]) / 2.0};
}

std::optional<PollingRun> measurePolling(const QString& simPath, int seconds, bool historyShown) {
    const Simulator sim(simPath, varyingDevice());
    if (sim.port().isEmpty() || !pinToFirstCpu(sim.processId()) || !pinToFirstCpu(::getpid())) {
        std::fprintf(stderr, "quorvane-sim did not start, or could not be pinned\n");
        return std::nullopt;
    }
    const std::unique_ptr<TForm1> form = bench::showWindow(sim.port());
    if (historyShown)
        form->toggleHistory();
    runEventLoopFor(300);
    // Hidden, the history is not even built; the window records all the same.
    auto* history = form->findChild<HistoryView*>(QStringLiteral("History"));
    const auto columnsDrawn = [history] {
        return history != nullptr ? history->columnsDrawn() : std::uint64_t{0};
    };
    PollingRun run;
    run.behaved = bench::connectAndPollEvery100ms(*form) &&
                  (history != nullptr && history->isVisible()) == historyShown;
    runEventLoopFor(1000); // warm-up

    const std::size_t keptBefore = form->readings().size();
    const std::uint64_t columnsBefore = columnsDrawn();
    std::optional<PaintedPixels> painted;
    if (history != nullptr)
        painted.emplace(*history);
    const double cpuBefore = bench::processCpuMs();
    const auto start = bench::WallClock::now();
    runEventLoopFor(seconds * 1000);
    const double cpuMs = bench::processCpuMs() - cpuBefore;
    const double wallMs = bench::msSince(start);
    const std::size_t readings = form->readings().size() - keptBefore;
    run.cpuPercent = cpuMs / wallMs * 100.0;
    run.columnsPerReading = static_cast<double>(columnsDrawn() - columnsBefore) /
                            static_cast<double>(std::max<std::size_t>(readings, 1));
    run.pixelsPaintedPerSecond = (painted ? painted->pixels() : 0.0) / (wallMs / 1000.0);
    // Both polls at 100 ms: about 20 readings a second, all recorded.
    run.behaved = run.behaved && readings >= static_cast<std::size_t>(seconds) * 18;
    std::printf("  polling, history %s: %zu readings recorded, %.2f columns drawn a reading, "
                "%.0f pixels painted a second; %.1f ms CPU in %.1f ms: %.3f %%%s\n",
                historyShown ? "shown" : "hidden", readings, run.columnsPerReading,
                run.pixelsPaintedPerSecond, cpuMs, wallMs, run.cpuPercent,
                run.behaved ? "" : "  (the window misbehaved)");
    return run;
}

bool measureCpu(const Options& options) {
    // In turns, hidden then shown, so that a change in the machine's load
    // hits both alike; the least and the median of each, since on a busy
    // machine one and the same build varies severalfold from run to run.
    std::vector<double> hidden;
    std::vector<double> shown;
    double columns = 0.0;
    double pixels = 0.0;
    bool behaved = true;
    for (int run = 0; run < options.runs; ++run) {
        for (const bool historyShown : {false, true}) {
            const std::optional<PollingRun> figures =
                measurePolling(options.simPath, options.seconds, historyShown);
            if (!figures)
                return false;
            behaved = behaved && figures->behaved;
            (historyShown ? shown : hidden).push_back(figures->cpuPercent);
            if (historyShown) {
                columns += figures->columnsPerReading / options.runs;
                pixels += figures->pixelsPaintedPerSecond / options.runs;
            }
        }
    }
    const Spread hiddenSpread = spreadOf(hidden);
    const Spread shownSpread = spreadOf(shown);
    // The verdicts go by the medians; the least figures come with them.
    const double ratio = shownSpread.median / hiddenSpread.median;
    const bool ratioMet = behaved && ratio <= ShownOverHiddenTarget;
    const bool cpuMet = behaved && shownSpread.median < CpuTargetPercent;
    bench::printResult(
        {"polling with the history shown (60 s span) vs hidden, medians",
         bench::format("%.3f %% CPU", shownSpread.median),
         bench::format("%.3f %% CPU", hiddenSpread.median), bench::format("%.2fx", ratio),
         bench::format("<= %.1fx", ShownOverHiddenTarget), bench::verdictOf(ratioMet)});
    bench::printResult({"polling with the history shown (60 s span) vs hidden, least",
                        bench::format("%.3f %% CPU", shownSpread.least),
                        bench::format("%.3f %% CPU", hiddenSpread.least),
                        bench::format("%.2fx", shownSpread.least / hiddenSpread.least)});
    bench::printResult({"polling with the history shown, CPU of a core (median)",
                        bench::format("%.3f %% CPU", shownSpread.median), "-", "-",
                        bench::format("< %.1f %%", CpuTargetPercent), bench::verdictOf(cpuMet)});
    bench::printResult(
        {"history: pixel columns drawn per reading (60 s span)", bench::format("%.2f", columns)});
    bench::printResult(
        {"history: pixels painted on screen a second (60 s span)", bench::format("%.0f", pixels)});
    return ratioMet && cpuMet;
}

// An hour of both readings every 100 ms, given to the history directly on its
// own clock: the ring as full as after a real hour, in seconds.
bool measureMemoryFilled() {
    const std::unique_ptr<TForm1> form = bench::showWindow(QStringLiteral("/dev/null"));
    form->toggleHistory();
    runEventLoopFor(500);
    auto& history = form->readingHistory(); // the shown view observes it
    const double before = residentMiB();
    const auto start = quorvane::Clock::time_point{} + std::chrono::hours{1};
    const auto wall = std::chrono::system_clock::now();
    constexpr int Ticks = 10 * 60 * 60;
    for (int tick = 0; tick < Ticks; ++tick) {
        const auto at = start + tick * std::chrono::milliseconds{100};
        const int phase = (tick * 37) % 2048; // a triangle, as --adc vary
        history.recordProbe(at, wall, phase < 1024 ? phase : 2047 - phase);
        history.recordPins(at + std::chrono::milliseconds{3}, wall,
                           static_cast<std::uint8_t>(0x40 | (tick / 7) % 32));
        if (tick % 100 == 0)
            QCoreApplication::processEvents(); // painted as it goes
    }
    runEventLoopFor(500);
    const double after = residentMiB();
    const bool full = history.readings().size() == 2 * static_cast<std::size_t>(Ticks);
    std::printf("  memory, an hour of readings given: %zu kept; VmRSS %.2f MiB before, %.2f MiB "
                "after%s\n",
                history.readings().size(), before, after, full ? "" : "  (not all were kept)");
    const bool met = full && after - before <= MemoryTargetMiB;
    bench::printResult({"resident memory growth, an hour of readings given (fill)",
                        bench::format("%.2f MiB", after - before), "-", "-",
                        bench::format("<= %.1f MiB", MemoryTargetMiB), bench::verdictOf(met)});
    return met;
}

// The window polling the device for real, `seconds` of wall time.
bool measureMemoryRecording(const Options& options) {
    const Simulator sim(options.simPath, varyingDevice());
    if (sim.port().isEmpty())
        return false;
    const std::unique_ptr<TForm1> form = bench::showWindow(sim.port());
    form->toggleHistory();
    const bool polling = bench::connectAndPollEvery100ms(*form);
    runEventLoopFor(5000); // the first readings, painted
    auto& history = child<HistoryView>(*form, "History");
    const double before = residentMiB();
    runEventLoopFor(options.hourSeconds * 1000);
    const double after = residentMiB();
    std::printf("  memory, %d s of recording: %zu readings kept; VmRSS %.2f MiB before, %.2f MiB "
                "after\n",
                options.hourSeconds, history.readings().size(), before, after);
    const bool met = polling && after - before <= MemoryTargetMiB;
    bench::printResult({"resident memory growth after recording (real time)",
                        bench::format("%.2f MiB", after - before), "-", "-",
                        bench::format("<= %.1f MiB", MemoryTargetMiB), bench::verdictOf(met)});
    return met;
}

} // namespace

int main(int argc, char* argv[]) {
    quorvane::app::desktop::prepareProcess(); // as the program starts
    QApplication app(argc, argv);
    const std::optional<Options> options = parse(QApplication::arguments());
    if (!options)
        return 2;
    bench::lookAsTheProgram();
    std::printf("History of readings (platform %s)\n", qPrintable(QGuiApplication::platformName()));
    const bool cpuMet = measureCpu(*options);
    const bool memoryMet =
        options->realHour ? measureMemoryRecording(*options) : measureMemoryFilled();
    return cpuMet && memoryMet ? EXIT_SUCCESS : EXIT_FAILURE;
}
