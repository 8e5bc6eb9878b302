#pragma once

// What the window benchmarks share: quorvane-sim as a separate process (so
// that its CPU time is not counted), the program's window shown on the display,
// its controls by name, a wait that lets the event loop run, the connect and
// 100 ms polling they measure, and the command line they take.

#include "app/appearance.h"
#include "app/poll_timer.h"
#include "app/unit1.h"
#include "tests/support/window_texts.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace quorvane::bench {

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
    [[nodiscard]] qint64 processId() const { return process_.processId(); }

private:
    QProcess process_;
    QString port_;
};

inline void runEventLoopFor(int ms) {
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

inline std::unique_ptr<TForm1> showWindow(const QString& port) {
    auto form = std::make_unique<TForm1>();
    form->setPortName(port);
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        std::fprintf(stderr, "the window was not exposed; measuring anyway\n");
    runEventLoopFor(300);
    return form;
}

// Connects as a user does and starts both polls at 100 ms: "0.1 sec" in the
// Update Interval list and "ADC ON". False, after saying why, when the window
// did not connect to a device in binary mode or the timers did not start so.
inline bool connectAndPollEvery100ms(TForm1& form) {
    namespace texts = testing::window_texts;
    constexpr int PinListRow100ms = 1; // "0.1 sec"
    auto& connect = child<QPushButton>(form, "ButtonConnect");
    connect.click();
    const QString message = child<QLabel>(form, "MessagePanel").text();
    const bool connected =
        connect.text() == texts::DisconnectCaption && message == texts::InBinaryMode;
    if (!connected)
        std::fprintf(stderr, "the connect failed: %s\n", qPrintable(message));

    auto& pinList = child<QListWidget>(form, "ListBox1");
    QTest::mouseClick(pinList.viewport(), Qt::LeftButton, {},
                      pinList.visualItemRect(pinList.item(PinListRow100ms)).center());
    child<QPushButton>(form, "ButtonADC").click();
    const auto& pins = child<app::PollTimer>(form, "Timer1");
    const auto& voltage = child<app::PollTimer>(form, "Timer2");
    const bool polling = pins.isEnabled() && pins.interval() == 100 && voltage.isEnabled() &&
                         voltage.interval() == 100;
    if (!polling)
        std::fprintf(stderr, "the clicks did not start both timers at 100 ms\n");
    return connected && polling;
}

// The window benchmarks' command line: --sim PATH [--seconds N].
struct WindowBenchArguments {
    QString simPath;
    int seconds = 0;
};

// Reads the command line (QApplication::arguments()): --sim PATH with an
// optional positive --seconds N, `defaultSeconds` without it. Anything else
// prints the usage of `program` and gives nothing.
inline std::optional<WindowBenchArguments> windowBenchArguments(const char* program,
                                                                int defaultSeconds) {
    const QStringList arguments = QApplication::arguments();
    WindowBenchArguments parsed;
    parsed.seconds = defaultSeconds;
    bool valid = arguments.size() % 2 == 1;
    for (qsizetype i = 1; valid && i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QStringLiteral("--sim"))
            parsed.simPath = arguments[i + 1];
        else if (arguments[i] == QStringLiteral("--seconds"))
            parsed.seconds = arguments[i + 1].toInt();
        else
            valid = false;
    }
    if (!valid || parsed.simPath.isEmpty() || parsed.seconds <= 0) {
        std::fprintf(stderr, "usage: %s --sim PATH [--seconds N]\n", program);
        return std::nullopt;
    }
    return parsed;
}

// The icon and look the program itself starts with.
inline void lookAsTheProgram() {
    QApplication::setWindowIcon(app::applicationIcon());
    app::applyAppearance();
}

} // namespace quorvane::bench
