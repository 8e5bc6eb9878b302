// Closing the window while a page's long exchange runs, over the OS serial
// port against the emulated device: the window goes at once, and the device
// settles by itself, so that the next connection is answered at its first
// 0x00, as a device left in bitbang mode always is.

#include "device/bus_pirate.h"
#include "device/status_view.h"
#include "serial/clock.h"
#include "serial/tblockserial.h"
#include "sim/pty_device.h"
#include "tests/support/form_rig.h"
#include "tests/support/window_controls.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QTest>

using namespace std::chrono_literals;
using namespace quorvane::testing;
using quorvane::sim::BitbangWorld;
using quorvane::sim::DeviceMode;
using quorvane::sim::DeviceState;
using quorvane::sim::PtyDevice;

namespace {

class QuietView final : public quorvane::device::StatusView {
public:
    void setMessage(std::string_view) override {}
    void repaintStatus() override {}
};

} // namespace

Q_DECLARE_METATYPE(BitbangWorld)

class LeavingLongExchangesTest : public QObject {
    Q_OBJECT

private slots:
    void closingTheWindowLeavesTheDeviceInStep_data();
    void closingTheWindowLeavesTheDeviceInStep();
};

void LeavingLongExchangesTest::closingTheWindowLeavesTheDeviceInStep_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<BitbangWorld>("world");
    QTest::addColumn<int>("command");

    // Checks that outlast the window's allowance, as a slow board's may.
    BitbangWorld slowTest;
    slowTest.firmware = quorvane::sim::Firmware::V6_1;
    slowTest.testTime = 1500ms;
    slowTest.longTestFailures = 6;
    QTest::newRow("a long board test") << "boardtest" << slowTest << 0x11;
    BitbangWorld counting = slowTest;
    counting.frequency = 1000; // two seconds
    QTest::newRow("a count") << "frequency" << counting << 0x16;
}

void LeavingLongExchangesTest::closingTheWindowLeavesTheDeviceInStep() {
    QFETCH(QString, page);
    QFETCH(BitbangWorld, world);
    QFETCH(int, command);

    PtyDevice::Options options;
    options.start = quorvane::sim::StartState::Bitbang;
    options.bitbang = world;
    PtyDevice device(options);
    std::size_t sentBefore = 0;
    {
        OsFormRig<> rig;
        setPortName(*rig.form, QString::fromStdString(device.portPath()));
        rig.form->show();
        click(*rig.form, "ButtonConnect");
        QTRY_VERIFY(rig.connected());
        QVERIFY(rig.form->showPage(page));
        if (page == "boardtest") {
            control<QRadioButton>(*rig.form, "BoardTestLong")->setChecked(true);
            control<QCheckBox>(*rig.form, "BoardTestConfirm")->setChecked(true);
            click(*rig.form, "BoardTestRun");
        } else {
            click(*rig.form, "FrequencyMeasure");
        }
        QTRY_VERIFY(device.bytesReceived().find(static_cast<char>(command)) != std::string::npos);
        sentBefore = device.bytesSent().size();

        QElapsedTimer closing;
        closing.start();
        QVERIFY(rig.form->close());
        QVERIFY2(closing.elapsed() < 1000, qPrintable(QString::number(closing.elapsed())));
    } // the window and its port are gone

    // Nobody reads its answers: the device settles all the same, its last
    // answer the "BBIO1" that marks the end of what it owed.
    QTRY_VERIFY_WITH_TIMEOUT(device.bytesSent().substr(sentBefore).ends_with("BBIO1"), 4000);
    const DeviceState settled = device.state();
    QVERIFY2(settled.mode == DeviceMode::Bitbang && !settled.inTestLoop,
             quorvane::sim::stateReport(settled).c_str());

    quorvane::serial::TBlockSerial ser;
    QuietView view;
    quorvane::device::BusPirate next(ser, quorvane::SteadyClock::instance(), view);
    next.setStopCheck([] { return true; }); // one attempt
    QCOMPARE(next.openLink(device.portPath()), 0);
    QVERIFY(next.enterBinaryMode().answered());
    QVERIFY(next.enteredAtFirstZero());
    next.closeLink();
}

QTEST_MAIN(LeavingLongExchangesTest)
#include "tst_leaving_long_exchanges.moc"
