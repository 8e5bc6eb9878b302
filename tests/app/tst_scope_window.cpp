// The scope page in the window, over the OS serial port against the emulated
// device streaming a square wave: the stream runs while the window paints,
// the polls wait, a click that needs the line stops the stream first and says
// so, and the device is back in bitbang mode after every ending.

#include "app/pages/scope_page.h"
#include "sim/pty_device.h"
#include "tests/support/form_rig.h"
#include "tests/support/window_controls.h"

#include <QPushButton>
#include <QTest>

using namespace std::chrono_literals;
using namespace quorvane::testing;
using quorvane::app::ScopePage;
using quorvane::sim::DeviceMode;
using quorvane::sim::DeviceState;
using quorvane::sim::PtyDevice;

namespace {

PtyDevice::Options squareWave() {
    PtyDevice::Options options;
    options.start = quorvane::sim::StartState::Bitbang;
    options.streamSignal = {quorvane::sim::StreamSignal::Kind::Square, 60};
    options.keepByteLog = false;
    return options;
}

bool inBitbang(const PtyDevice& device) {
    return device.waitForState(
        [](const DeviceState& state) { return state.mode == DeviceMode::Bitbang; }, 2000ms);
}

struct ScopeWindow {
    explicit ScopeWindow(const PtyDevice& device) {
        setPortName(*rig.form, QString::fromStdString(device.portPath()));
        rig.form->show();
        click(*rig.form, "ButtonConnect");
        QTRY_VERIFY(rig.connected());
        QVERIFY(rig.form->showPage(QStringLiteral("scope")));
        scope = rig.form->findChild<ScopePage*>(QStringLiteral("Scope"));
    }
    OsFormRig<> rig;
    ScopePage* scope = nullptr;
};

} // namespace

class ScopeWindowTest : public QObject {
    Q_OBJECT

private slots:
    void runsWhileTheWindowPaintsAndStopsInStep();
    void runAgainWhileTheStopDrainsRunsAFreshStream();
    void aClickThatNeedsTheLineStopsTheStreamFirst();
    void aPulledCableEndsItAndSaysSo();
    void closingTheWindowEndsTheStream();
};

void ScopeWindowTest::runsWhileTheWindowPaintsAndStopsInStep() {
    PtyDevice device(squareWave());
    ScopeWindow window(device);
    QVERIFY(window.scope);
    window.scope->setTrigger(ScopePage::Edge::Rising, 512);

    QTest::mouseClick(window.scope->findChild<QPushButton*>("ScopeRun"), Qt::LeftButton);
    QTRY_VERIFY(window.scope->frame().trigger.has_value());
    QTRY_VERIFY(window.scope->frequency().has_value());
    QVERIFY2(std::abs(*window.scope->frequency() - 60.0) < 1.0,
             qPrintable(QString::number(*window.scope->frequency())));

    QTest::mouseClick(window.scope->findChild<QPushButton*>("ScopeStop"), Qt::LeftButton);
    QTRY_COMPARE(window.scope->statusText(), QStringLiteral("Stopped."));
    QVERIFY(inBitbang(device));
}

// Run clicked right after Stop, while the stopped stream still drains: the
// page runs on with a stream of its own, none of the old one's samples in it.
void ScopeWindowTest::runAgainWhileTheStopDrainsRunsAFreshStream() {
    PtyDevice device(squareWave());
    ScopeWindow window(device);
    window.scope->run();
    QTRY_VERIFY(window.scope->frame().count > 100);

    window.scope->stop();
    const std::uint64_t before = window.scope->model().total();
    window.scope->run();

    QCOMPARE(window.scope->model().segmentStart(), before);
    // A second's samples and more, the page running all along.
    QTRY_VERIFY_WITH_TIMEOUT(window.scope->runState() == ScopePage::Run::Running &&
                                 window.scope->model().total() > before + 6000,
                             5000);
    QCOMPARE(device.state().mode, DeviceMode::ProbeStream);
    QVERIFY(window.scope->frame().first >= before);

    window.scope->stop();
    QVERIFY(inBitbang(device));
}

// The device streams until a byte reaches it: closing the window sends the
// stop, and the device is back in bitbang mode, not streaming into the void.
void ScopeWindowTest::closingTheWindowEndsTheStream() {
    PtyDevice device(squareWave());
    ScopeWindow window(device);
    window.scope->run();
    QTRY_VERIFY(window.scope->frame().count > 0);
    QCOMPARE(device.state().mode, DeviceMode::ProbeStream);

    window.rig.form->close();
    QVERIFY(inBitbang(device));
}

void ScopeWindowTest::aClickThatNeedsTheLineStopsTheStreamFirst() {
    PtyDevice device(squareWave());
    ScopeWindow window(device);
    window.scope->run();
    QTRY_VERIFY(window.scope->frame().count > 100);

    click(*window.rig.form, "Button1"); // Update Now reads the pins: it needs the line

    QVERIFY(!messageText(*window.rig.form).isEmpty()); // it says that it waits
    QTRY_COMPARE(window.scope->runState(), ScopePage::Run::Stopped);
    QVERIFY(inBitbang(device));
}

void ScopeWindowTest::aPulledCableEndsItAndSaysSo() {
    PtyDevice::Options options = squareWave();
    options.faults.streamHangUpAfter = 3000;
    PtyDevice device(options);
    ScopeWindow window(device);
    window.scope->run();

    QTRY_VERIFY_WITH_TIMEOUT(device.hungUp(), 5000); // the window goes on reading meanwhile
    QTRY_COMPARE(window.scope->runState(), ScopePage::Run::Stopped);
    QVERIFY2(window.scope->statusText().startsWith("Stopped: "),
             qPrintable(window.scope->statusText()));
    QVERIFY(window.scope->frame().count > 0); // the samples that came are kept
}

QTEST_MAIN(ScopeWindowTest)
#include "tst_scope_window.moc"
