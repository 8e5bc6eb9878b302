// The window's Flash page against quorvane-cli flash and its CPU (see
// docs/benchmarks.md).
//
// 1. Write: the same 64 KiB of random bytes (every sector differs, so every
//    one is erased and programmed) written to a W25Q16 by quorvane-cli flash
//    write and by the window's Flash page, each against a fresh emulated
//    device (quorvane-sim, a process of its own) with the same image. Twice:
//    with bytes crossing at once, where only how soon each side looks at the
//    line for an answer tells them apart (a write is about a thousand short
//    commands), and at the hardware's timing (--paced, the USB chip's latency
//    timer at 1 ms). The CLI's time is the floor: it waits for each answer
//    in poll(). Target: the page within 1.3x the CLI's time.
// 2. Read: the page reads a whole GD25Q80 (1 MiB) at the hardware's timing
//    (some 93 s at 115200); the window's CPU time (every thread of this
//    process) over the wall time of the read. Target: at most 4 % of a core.
//
// Run it on a real display (Xvfb in scripts/bench.sh); QT_QPA_PLATFORM=offscreen
// works too but paints less.
//
// Usage: quorvane-bench-flash-page --sim PATH --cli PATH [--kib N] [--read]
//   --kib N   the write's size in KiB, a multiple of 4 (default 64)
//   --read    also measure the 1 MiB read's CPU (about a minute and a half)
// Exit status 1 when a target is missed or a run did not behave.

#include "app/pages/flash_page.h"
#include "app/unit1.h"
#include "bench/bench_report.h"
#include "bench/child_process.h"
#include "bench/window_rig.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <random>
#include <sys/wait.h>

namespace {

namespace bench = quorvane::bench;
using quorvane::app::FlashPage;

constexpr double WriteRatioTarget = 1.3;
constexpr double ReadCpuTargetPercent = 4.0;

struct Arguments {
    QString sim;
    QString cli;
    int kib = 64;
    bool read = false;
};

std::optional<Arguments> parse(const QStringList& arguments) {
    Arguments parsed;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& name = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (name == "--sim" && hasValue)
            parsed.sim = arguments[++i];
        else if (name == "--cli" && hasValue)
            parsed.cli = arguments[++i];
        else if (name == "--kib" && hasValue)
            parsed.kib = arguments[++i].toInt();
        else if (name == "--read")
            parsed.read = true;
        else
            return std::nullopt;
    }
    if (parsed.sim.isEmpty() || parsed.cli.isEmpty() || parsed.kib <= 0 || parsed.kib % 4 != 0)
        return std::nullopt;
    return parsed;
}

QByteArray randomBytes(qsizetype length, unsigned seed) {
    std::mt19937 random(seed);
    QByteArray bytes(length, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList deviceArguments(const QString& chip, const QString& image, bool paced) {
    QStringList arguments{"--start", "bitbang", "--spi-flash", chip + ':' + image};
    if (paced)
        arguments << "--paced"
                  << "--latency-timer"
                  << "1";
    return arguments;
}

struct Run {
    bool behaved = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

Run cliWrite(const Arguments& arguments, const QString& port, const QString& file) {
    const auto started = bench::WallClock::now();
    const bench::Child child =
        // At the window's line: the flash commands would take the fastest.
        bench::spawn({arguments.cli.toStdString(), "--port", port.toStdString(), "--speed",
                      "115200", "flash", "write", file.toStdString(), "--spi-speed", "4M"},
                     "/dev/null");
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    Run run;
    run.wallSeconds = bench::msSince(started) / 1000.0;
    run.behaved = child.pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Ends an event loop when the watched button is enabled again: the page's
// job is over, to the event.
class EnabledAgain final : public QObject {
public:
    explicit EnabledAgain(QEventLoop& loop)
        : loop_(loop) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange && static_cast<QWidget*>(watched)->isEnabled())
            loop_.quit();
        return false;
    }

private:
    QEventLoop& loop_;
};

// The window connected to `port` with its Flash page shown; the page's file
// dialog answers `file` and its question yes.
struct FlashWindow {
    FlashWindow(const QString& port, const QString& file) {
        form = bench::showWindow(port);
        bench::child<QPushButton>(*form, "ButtonConnect").click();
        if (!form->showPage(QStringLiteral("flash")))
            return;
        page = form->findChild<FlashPage*>(QStringLiteral("FlashPage"));
        if (page == nullptr)
            return;
        page->setFileChooser([file](FlashPage::Action, bool) { return file; });
        page->setConfirmer([](const QString&) { return true; });
        bench::runEventLoopFor(200);
    }

    // Clicks `button` and runs the event loop until the page's job (and the
    // one it runs after, a write's identify first) is over.
    Run runJob(const char* button, const QString& expected) {
        Run run;
        if (page == nullptr)
            return run;
        auto& identify = bench::child<QPushButton>(*form, "FlashIdentify");
        QEventLoop loop;
        EnabledAgain watch(loop);
        identify.installEventFilter(&watch);
        const double cpuBefore = bench::processCpuMs();
        const auto started = bench::WallClock::now();
        bench::child<QPushButton>(*form, button).click();
        while (page->running() || !identify.isEnabled())
            loop.exec();
        run.wallSeconds = bench::msSince(started) / 1000.0;
        run.cpuSeconds = (bench::processCpuMs() - cpuBefore) / 1000.0;
        identify.removeEventFilter(&watch);
        const QString result = bench::child<QLabel>(*form, "FlashResult").text();
        run.behaved = result.contains(expected);
        if (!run.behaved)
            std::fprintf(stderr, "the page said: %s\n", qPrintable(result));
        return run;
    }

    std::unique_ptr<TForm1> form;
    FlashPage* page = nullptr;
};

bool compareWrites(const Arguments& arguments, const QTemporaryDir& folder, bool paced) {
    const qsizetype bytes = qsizetype{arguments.kib} * 1024;
    const QString image = folder.filePath("chip.bin");
    const QString file = folder.filePath("new.bin");
    if (!writeFile(image, randomBytes(bytes, 1)) || !writeFile(file, randomBytes(bytes, 2)))
        return false;
    const QStringList device = deviceArguments("W25Q16", image, paced);
    Run cli;
    {
        bench::Simulator simulator(arguments.sim, device);
        cli = cliWrite(arguments, simulator.port(), file);
    }
    Run page;
    {
        bench::Simulator simulator(arguments.sim, device);
        FlashWindow window(simulator.port(), file);
        page = window.runJob("FlashWrite", "verified");
    }
    const double ratio = page.wallSeconds / cli.wallSeconds;
    const bool met = cli.behaved && page.behaved && ratio <= WriteRatioTarget;
    const std::string what = "Flash page write " + std::to_string(arguments.kib) + " KiB" +
                             (paced ? ", hardware timing" : ", bytes at once");
    bench::printResult({what, bench::format("%.2f s", page.wallSeconds),
                        bench::format("%.2f s CLI", cli.wallSeconds), bench::format("%.3fx", ratio),
                        bench::format("<= %.1fx", WriteRatioTarget), bench::verdictOf(met)});
    return met;
}

bool measureRead(const Arguments& arguments, const QTemporaryDir& folder) {
    const QString image = folder.filePath("read-chip.bin");
    const QString file = folder.filePath("read.bin");
    const QByteArray contents = randomBytes(1 << 20, 3);
    if (!writeFile(image, contents))
        return false;
    bench::Simulator simulator(arguments.sim, deviceArguments("GD25Q80", image, true));
    FlashWindow window(simulator.port(), file);
    Run run = window.runJob("FlashRead", "Read 1048576 bytes");
    QFile read(file);
    run.behaved = run.behaved && read.open(QIODevice::ReadOnly) && read.readAll() == contents;
    const double percent = 100.0 * run.cpuSeconds / run.wallSeconds;
    const bool met = run.behaved && percent <= ReadCpuTargetPercent;
    bench::printResult({"Flash page read 1 MiB, hardware timing: CPU of a core",
                        bench::format("%.2f %%", percent), bench::format("%.1f s", run.wallSeconds),
                        "-", bench::format("<= %.0f %%", ReadCpuTargetPercent),
                        bench::verdictOf(met)});
    return met;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const std::optional<Arguments> arguments = parse(QApplication::arguments());
    if (!arguments) {
        std::fprintf(stderr,
                     "usage: %s --sim PATH --cli PATH [--kib N, a multiple of 4] [--read]\n",
                     argv[0]);
        return 2;
    }
    bench::lookAsTheProgram();
    const QTemporaryDir folder;
    bool met = compareWrites(*arguments, folder, false);
    met = compareWrites(*arguments, folder, true) && met;
    if (arguments->read)
        met = measureRead(*arguments, folder) && met;
    return met ? 0 : 1;
}
