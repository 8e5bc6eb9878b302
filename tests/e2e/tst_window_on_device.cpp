// The window against the emulated Bus Pirate end to end: the device is served
// on a real pseudo-terminal from a thread of this process, the window uses its
// default serial link (the POSIX line on the real clock), and its widgets are
// real ones on the offscreen platform. What the device ends up doing is read
// from its own state.
//
// The device starts in binary bitbang mode wherever a case allows: starting at
// its text terminal would cost every case about ten seconds of unanswered
// 500 ms reads before the twentieth 0x00 is answered.

#include "app/pages/history_view.h"
#include "app/poll_timer.h"
#include "sim/pty_device.h"
#include "tests/support/handler_rig.h"
#include "tests/support/window_texts.h"

#include <QSignalSpy>
#include <QSlider>
#include <QTest>

using namespace quorvane;
using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;
using namespace std::chrono_literals;

namespace {

sim::PtyDevice::Options startInBitbang() {
    sim::PtyDevice::Options options;
    options.start = sim::StartState::Bitbang;
    return options;
}

// A shown window connected to the emulated device on its pseudo-terminal.
struct LiveRig {
    explicit LiveRig(const sim::PtyDevice::Options& options = startInBitbang())
        : device(options) {
        setPortName(*form, QString::fromStdString(device.portPath()));
        showWindow(*form);
        click(*form, "ButtonConnect");
    }
    [[nodiscard]] bool ready() const {
        return window.connected() && messageText(*form) == InBinaryMode;
    }
    bool waitFor(const std::function<bool(const sim::DeviceState&)>& condition) const {
        return device.waitForState(condition, 2s);
    }

    sim::PtyDevice device; // outlives the window, which closes the port first
    OsFormRig<> window;
    std::unique_ptr<TForm1>& form = window.form;
};

} // namespace

class TestWindowOnDevice : public QObject {
    Q_OBJECT

private slots:
    void infoShowsIdentificationText();
    void barFollowsProbe();
    void pwmReachesDevice();
    void pinBoxesFollowPinLevels();
    void powerButtonsSwitchSupplies();
    void powerListOnBitbangDeviceLeavesReadingsIntact();
    void historyAddsNoByteOnTheWire();
};

void TestWindowOnDevice::infoShowsIdentificationText() {
    // After the reset that prints its identification the device is back at
    // its text terminal, and the exchange brings it back to binary mode with
    // 0x00 until one is answered. The device answers the twentieth, ten
    // seconds of unanswered tries that the serial tests pay; this one answers
    // the second.
    sim::PtyDevice::Options options = startInBitbang();
    options.bitbang.entryZeros = 2;
    LiveRig rig(options);
    QVERIFY(rig.ready());
    const BoxCloser closer;

    click(*rig.form, "ButtonInfo");
    QCOMPARE(closer.shown.size(), std::size_t(1));
    QCOMPARE(closer.shown[0].text, qs(sim::BusPirateModel::identificationText() + "HiZ>"));
    QCOMPARE(countOf(rig.device.bytesReceived(), 0x0F), 1);
    // The connect's, the entry before the reset, and the two after it.
    QCOMPARE(countOf(rig.device.bytesReceived(), 0x00), 1 + 1 + 2);
    QCOMPARE(rig.device.state().mode, sim::DeviceMode::Bitbang);
    QCOMPARE(messageText(*rig.form), InBinaryMode);
}

void TestWindowOnDevice::barFollowsProbe() {
    LiveRig rig;
    QVERIFY(rig.ready());
    TForm1& form = *rig.form;
    rig.device.setProbeValue(421);

    click(form, "ButtonADC");
    QTRY_COMPARE(readingBar(form).value(), 421);
    rig.device.setProbeValue(511);
    QTRY_COMPARE(readingBar(form).value(), 511);
    QVERIFY(readingBar(form).value() < readingBar(form).maximum());
    rig.device.setProbeValue(1023);
    QTRY_COMPARE(readingBar(form).value(), readingBar(form).maximum()); // full

    click(form, "ButtonADCOFF");
    QCOMPARE(readingBar(form).value(), 0);
    QCOMPARE(rig.device.state().mode, sim::DeviceMode::Bitbang);
}

void TestWindowOnDevice::pwmReachesDevice() {
    LiveRig rig;
    QVERIFY(rig.ready());
    TForm1& form = *rig.form;
    const auto slider = [&form](const char* name) { return control<QSlider>(form, name); };

    // Every slider change sets the output up with all four positions.
    slider("TrackBar1")->setValue(50);
    slider("TrackBar2")->setValue(0x80);
    slider("TrackBar3")->setValue(0xFF);
    slider("TrackBar4")->setValue(0x10);
    const sim::PwmSetup expected{0x00, 50, 0x80, 0xFF, 0x10};
    QVERIFY(rig.waitFor([&](const sim::DeviceState& s) { return s.pwmOn && s.pwm == expected; }));

    click(form, "ButtonPWMOFF");
    QVERIFY(rig.waitFor([](const sim::DeviceState& s) { return !s.pwmOn; }));

    click(form, "ButtonPWM");
    QVERIFY(rig.waitFor([&](const sim::DeviceState& s) { return s.pwmOn && s.pwm == expected; }));

    slider("TrackBar1")->setValue(255); // held at its maximum, 100
    QVERIFY(rig.waitFor([](const sim::DeviceState& s) { return s.pwm.dutyHigh == 100; }));
    QCOMPARE(rig.device.state().mode, sim::DeviceMode::Bitbang);
}

void TestWindowOnDevice::pinBoxesFollowPinLevels() {
    LiveRig rig;
    QVERIFY(rig.ready());
    TForm1& form = *rig.form;

    rig.device.setInputLevels(sim::pin::Cs | sim::pin::Clk | sim::pin::Aux);
    click(form, "Button1");
    QCOMPARE(tickedPins(form), 0x15);
    QVERIFY(control<QCheckBox>(form, "Pin9")->isChecked()); // White, CS

    clickListRow(form, "ListBox1", 1); // "0.1 sec"
    rig.device.setInputLevels(sim::pin::Miso | sim::pin::Mosi);
    QTRY_COMPARE(tickedPins(form), 0x0A);
    rig.device.setInputLevels(sim::pin::All);
    QTRY_COMPARE(tickedPins(form), 0x1F);
    clickListRow(form, "ListBox1", 0); // "N/A"
    QVERIFY(!timer1(form).isEnabled());
}

void TestWindowOnDevice::powerButtonsSwitchSupplies() {
    LiveRig rig;
    QVERIFY(rig.ready());
    TForm1& form = *rig.form;

    click(form, "ButtonPowerON");
    QVERIFY(rig.waitFor([](const sim::DeviceState& s) {
        return s.mode == sim::DeviceMode::RawWire && s.power && !s.pullUps &&
               (s.pinLevels() & (sim::pin::Aux | sim::pin::Cs)) == (sim::pin::Aux | sim::pin::Cs);
    }));

    click(form, "ButtonPowerOFF");
    QVERIFY(rig.waitFor(
        [](const sim::DeviceState& s) { return s.mode == sim::DeviceMode::Bitbang && !s.power; }));

    // Back in binary bitbang mode, the readings work as before.
    rig.device.setProbeValue(200);
    click(form, "ButtonADC");
    QTRY_COMPARE(readingBar(form).value(), 200);
    click(form, "ButtonADCOFF");
}

void TestWindowOnDevice::powerListOnBitbangDeviceLeavesReadingsIntact() {
    LiveRig rig;
    QVERIFY(rig.ready());
    TForm1& form = *rig.form;
    rig.device.setProbeValue(300);
    const std::size_t before = rig.device.bytesReceived().size();

    // The text command reaches a device in binary mode, which answers its seven
    // bytes with bytes of its own and no line end (about one second).
    clickListRow(form, "ListBox2", 0);
    QCOMPARE(messageText(form), PowerTurnedOn);
    QCOMPARE(rig.device.bytesReceived().substr(before), bytes({3, 0, 0, 0, 0x0A, 0x57, 0x0A}));

    // The first reading after it reads its own reply.
    QSignalSpy shown(&readingBar(form), &QProgressBar::valueChanged);
    click(form, "ButtonADC");
    QTRY_VERIFY(!shown.isEmpty());
    click(form, "ButtonADCOFF");
    QCOMPARE(shown.first().first().toInt(), 300);
}

void TestWindowOnDevice::historyAddsNoByteOnTheWire() {
    // The same session with the history hidden and shown: the device must
    // receive the same bytes, the history keeping only what the window read.
    std::size_t kept = 0;
    const auto session = [&kept](bool historyShown) {
        LiveRig rig;
        if (!rig.ready())
            return std::string("not ready");
        TForm1& form = *rig.form;
        if (historyShown)
            form.toggleHistory();
        for (int tick = 0; tick < 5; ++tick) {
            rig.device.setProbeValue(static_cast<std::uint16_t>(100 * tick));
            rig.device.setInputLevels(static_cast<std::uint8_t>(tick));
            emit timer2(form).timeout();
            click(form, "Button1");
        }
        click(form, "ButtonADCOFF");
        clickListRow(form, "ListBox1", 0); // "N/A"
        click(form, "ButtonConnect");      // Disconnect
        kept = form.readings().size();
        // The device's thread reads the last bytes a moment later.
        QTest::qWait(300);
        return rig.device.bytesReceived();
    };
    const std::string hidden = session(false);
    const std::string shown = session(true);
    QVERIFY(hidden.size() > 20);
    QCOMPARE(shown, hidden);
    QCOMPARE(kept, std::size_t(5 + 5 + 2)); // both readings, both gaps
}

QTEST_MAIN(TestWindowOnDevice)
#include "tst_window_on_device.moc"
