#pragma once

// What the window benchmarks share: quorvane-sim as a separate process (so
// that its CPU time is not counted), the program's window shown on the display,
// its controls by name, and a wait that lets the event loop run.

#include "unit1.h"

#include <QEventLoop>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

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

} // namespace quorvane::bench
