// The power buttons, the "Output power" list, the PWM buttons and sliders from
// the window, against the emulated device's model on a virtual clock: what goes
// out, what the device does with it, what the status bar shows, and what is
// left for the next exchange.

#include "tests/support/handler_rig.h"
#include "tests/support/window_texts.h"

#include <QLabel>
#include <QSlider>
#include <QTest>
#include <functional>

using namespace quorvane;
using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::string)

namespace {

using Gesture = std::function<void(TForm1&)>;
using SliderPositions = std::array<int, 4>; // TrackBar1 to TrackBar4

// The port under the "Output power" list's command.
enum class LineState {
    Working,
    Stalled, // takes no output
    Gone,    // failed underneath: writes are refused
};

// A shown window whose far end is the emulated device's model.
struct ModelRig {
    explicit ModelRig(sim::StartState start = sim::StartState::Bitbang)
        : device(start) {
        device.attach(*rig.line);
        showWindow(*rig.form);
    }
    ModelDevice device;
    sim::BusPirateModel& model = device.model;
    FormRig<> rig;
};

void setSliders(TForm1& form, const SliderPositions& positions) {
    const char* names[] = {"TrackBar1", "TrackBar2", "TrackBar3", "TrackBar4"};
    for (std::size_t i = 0; i < positions.size(); ++i)
        control<QSlider>(form, names[i])->setValue(positions[i]);
}

} // namespace

Q_DECLARE_METATYPE(Gesture)
Q_DECLARE_METATYPE(SliderPositions)
Q_DECLARE_METATYPE(LineState)

class TestPowerAndPwm : public QObject {
    Q_OBJECT

private slots:
    void powerList_data();
    void powerList();
    void powerListLeavesNothingForNextReading();
    void replyBytesAreOneCharacterEach();
    void ctrlKeepsTheChosenPower_data();
    void ctrlKeepsTheChosenPower();
    void powerButtons();

    void pwmFromSliders_data();
    void pwmFromSliders();
    void pwmOffAndSliderMovedAfter();

    void notConnectedIsSilent_data();
    void notConnectedIsSilent();
};

void TestPowerAndPwm::powerList_data() {
    QTest::addColumn<bool>("connected");
    QTest::addColumn<LineState>("line");
    QTest::addColumn<int>("row");
    QTest::addColumn<std::string>("sent");
    QTest::addColumn<QString>("shownWhileWaiting"); // painted after "Setting output power..."
    QTest::addColumn<QString>("finalText");
    QTest::addColumn<bool>("powerAfter");

    const std::string on = bytes({3, 0, 0, 0, 0x0A, 0x57, 0x0A});
    const std::string off = bytes({3, 0, 0, 0, 0x0A, 0x77, 0x0A});

    // The command could not go out: its error stays, not a success.
    QTest::newRow("not connected, Power ON") << false << LineState::Working << 0 << std::string()
                                             << NotConnected << NotConnected << false;
    QTest::newRow("not connected, Power OFF") << false << LineState::Working << 1 << std::string()
                                              << NotConnected << NotConnected << false;
    QTest::newRow("not connected, nothing selected")
        << false << LineState::Working << -1 << std::string() << NotConnected << NotConnected
        << false;
    QTest::newRow("busy, Power ON")
        << true << LineState::Stalled << 0 << std::string() << Busy << Busy << false;
    QTest::newRow("busy, Power OFF")
        << true << LineState::Stalled << 1 << std::string() << Busy << Busy << false;
    // The port failed underneath (an adapter pulled out): the write is refused.
    QTest::newRow("line gone, Power ON")
        << true << LineState::Gone << 0 << std::string() << UnknownError << UnknownError << false;
    QTest::newRow("line gone, Power OFF")
        << true << LineState::Gone << 1 << std::string() << UnknownError << UnknownError << false;

    // Sent to a device at its terminal (not in its safe mode): the reply lines
    // show, then the outcome.
    QTest::newRow("sent, Power ON")
        << true << LineState::Working << 0 << on << QStringLiteral("SPI>WPOWER SUPPLIES ON")
        << PowerTurnedOn << true;
    QTest::newRow("sent, Power OFF")
        << true << LineState::Working << 1 << off << QStringLiteral("SPI>wPOWER SUPPLIES OFF")
        << PowerTurnedOff << false;
    QTest::newRow("sent, nothing selected is Power OFF")
        << true << LineState::Working << -1 << off << QStringLiteral("SPI>wPOWER SUPPLIES OFF")
        << PowerTurnedOff << false;
}

void TestPowerAndPwm::powerList() {
    QFETCH(bool, connected);
    QFETCH(LineState, line);
    QFETCH(int, row);
    QFETCH(std::string, sent);
    QFETCH(QString, shownWhileWaiting);
    QFETCH(QString, finalText);
    QFETCH(bool, powerAfter);

    ModelRig dev;
    TForm1& form = *dev.rig.form;
    if (connected)
        connectWindow(dev.rig);
    // The device at its terminal in a mode where the power commands act.
    dev.model = sim::BusPirateModel(sim::StartState::TextTerminal);
    dev.model.setTerminalMode("SPI");
    dev.rig.line->stallOutput(line == LineState::Stalled);
    if (line == LineState::Gone)
        dev.rig.line->hangUp();
    const MessagePaints paints(form);

    const auto start = dev.rig.clock.now();
    clickListRow(form, "ListBox2", row);

    QCOMPARE(outputPowerIndex(form), row);
    QCOMPARE(dev.rig.line->sentBytes(), sent);
    QCOMPARE(paints.painted.mid(0, 2), (QStringList{SettingOutputPower, shownWhileWaiting}));
    QCOMPARE(messageText(form), finalText);
    QCOMPARE(dev.model.state().power, powerAfter);
    if (line == LineState::Stalled)
        QCOMPARE(dev.rig.clock.now() - start, Clock::duration(1000ms));
    if (!sent.empty()) // the reply, then a final second of silence
        QCOMPARE(dev.rig.clock.now() - start, Clock::duration(1000ms));
}

void TestPowerAndPwm::powerListLeavesNothingForNextReading() {
    ModelRig dev;
    TForm1& form = *dev.rig.form;
    connectWindow(dev.rig);
    dev.model.setProbeValue(300);
    dev.model.setInputLevels(0x0A);

    // A device in binary bitbang mode answers the seven bytes with 22 of its
    // own and no line end: none of them may reach the next exchange.
    clickListRow(form, "ListBox2", 0);
    QCOMPARE(messageText(form), PowerTurnedOn);
    QCOMPARE(dev.rig.link->bufferedCount(), std::size_t(0));

    click(form, "Button1");
    QCOMPARE(tickedPins(form), 0x0A);

    click(form, "ButtonADC");
    QTRY_COMPARE(readingBar(form).value(), 300);
    click(form, "ButtonADCOFF");
}

// A user's Ctrl+click or Ctrl+Space on the chosen entry of "Output power": the
// entry stays chosen, so a click repeats its command and never turns into the
// opposite one.
void TestPowerAndPwm::ctrlKeepsTheChosenPower_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("byKeyboard"); // Ctrl+Space instead of Ctrl+click
    QTest::addColumn<std::string>("sent");
    QTest::addColumn<QString>("finalText");

    const std::string on = bytes({3, 0, 0, 0, 0x0A, 0x57, 0x0A});
    const std::string off = bytes({3, 0, 0, 0, 0x0A, 0x77, 0x0A});
    QTest::newRow("ctrl+click on Power ON") << 0 << false << on << PowerTurnedOn;
    QTest::newRow("ctrl+click on Power OFF") << 1 << false << off << PowerTurnedOff;
    // No change of selection, so no click: nothing goes out.
    QTest::newRow("ctrl+space on Power ON") << 0 << true << std::string() << PowerTurnedOn;
}

void TestPowerAndPwm::ctrlKeepsTheChosenPower() {
    QFETCH(int, row);
    QFETCH(bool, byKeyboard);
    QFETCH(std::string, sent);
    QFETCH(QString, finalText);

    ModelRig dev;
    TForm1& form = *dev.rig.form;
    connectWindow(dev.rig);
    dev.model = sim::BusPirateModel(sim::StartState::TextTerminal);
    dev.model.setTerminalMode("SPI");
    auto* list = control<app::ClickListBox>(form, "ListBox2");
    auto* panel = control<QLabel>(form, "MessagePanel");

    clickListRow(form, "ListBox2", row);
    QCOMPARE(panel->text(), finalText);
    dev.rig.line->clearRecord();

    ctrlToggleListRow(form, "ListBox2", row, byKeyboard);

    QCOMPARE(list->selectedItems().size(), 1);
    QCOMPARE(list->row(list->selectedItems().first()), row);
    QCOMPARE(dev.rig.line->sentBytes(), sent);
    QCOMPARE(panel->text(), finalText);
    QCOMPARE(dev.model.state().power, row == 0);
}

// The device's reply shows in the message panel one character per byte, the
// character of the same number: 0xC3 0xA9 are two characters, not UTF-8's one.
void TestPowerAndPwm::replyBytesAreOneCharacterEach() {
    FormRig<> rig;
    TForm1& form = *rig.form;
    int written = 0;
    rig.line->setResponder([&written](std::uint8_t, ScriptedLine& line) {
        if (++written == 7) // the whole text command is out
            line.arrive("\xC3\xA9 \x80\xB5\xFF\r\n", 2ms);
    });
    showWindow(form);
    click(form, "ButtonConnect"); // a silent line as far as binary mode goes
    QVERIFY(rig.connected());
    rig.line->clearRecord();
    written = 0;
    const MessagePaints paints(form);

    clickListRow(form, "ListBox2", 0);
    const QString reply =
        QString(QChar(0xC3)) + QChar(0xA9) + QChar(' ') + QChar(0x80) + QChar(0xB5) + QChar(0xFF);
    QCOMPARE(paints.painted.value(1), reply);
}

void TestPowerAndPwm::powerButtons() {
    ModelRig dev;
    TForm1& form = *dev.rig.form;
    connectWindow(dev.rig);
    messagePanel(form).setText(QStringLiteral("before"));
    const MessagePaints paints(form);

    click(form, "ButtonPowerON");
    QCOMPARE(dev.rig.line->sentBytes(), bytes({0x05, 0x4B}));
    QVERIFY(dev.model.state().power);
    QCOMPARE(dev.model.state().mode, sim::DeviceMode::RawWire); // no re-entry after it
    QVERIFY(dev.model.state().auxLevel());

    // The pin reading that follows goes to the raw-wire device as it is.
    dev.rig.line->clearRecord();
    click(form, "Button1");
    QCOMPARE(dev.rig.line->sentBytes(), bytes({0x5F}));

    dev.rig.line->clearRecord();
    click(form, "ButtonPowerOFF");
    QCOMPARE(dev.rig.line->sentBytes(), bytes({0x05, 0x40, 0x00}));
    QVERIFY(!dev.model.state().power);
    QCOMPARE(dev.model.state().mode, sim::DeviceMode::Bitbang);
    QCOMPARE(dev.rig.link->bufferedCount(), std::size_t(0));

    QCOMPARE(messageText(form), QStringLiteral("before"));
    QVERIFY(paints.painted.isEmpty());
}

void TestPowerAndPwm::pwmFromSliders_data() {
    QTest::addColumn<SliderPositions>("positions");
    QTest::addColumn<std::string>("setup"); // the five bytes after 0x12

    QTest::newRow("all at 0") << SliderPositions{0, 0, 0, 0} << bytes({0, 0, 0, 0, 0});
    QTest::newRow("all at their maximum")
        << SliderPositions{100, 255, 255, 255} << bytes({0, 0x64, 0xFF, 0xFF, 0xFF});
    QTest::newRow("duty slider pushed past 100")
        << SliderPositions{255, 0, 0, 0} << bytes({0, 0x64, 0, 0, 0});
    QTest::newRow("each its own") << SliderPositions{1, 2, 3, 4} << bytes({0, 1, 2, 3, 4});
}

void TestPowerAndPwm::pwmFromSliders() {
    QFETCH(SliderPositions, positions);
    QFETCH(std::string, setup);

    ModelRig dev;
    TForm1& form = *dev.rig.form;
    connectWindow(dev.rig);
    setSliders(form, positions);
    dev.rig.line->clearRecord();
    messagePanel(form).setText(QStringLiteral("before"));

    click(form, "ButtonPWM");
    QCOMPARE(dev.rig.line->sentBytes(), bytes({0x00, 0x12}) + setup + bytes({0x00}));
    QVERIFY(dev.model.state().pwmOn);
    const sim::PwmSetup& pwm = dev.model.state().pwm;
    QCOMPARE(std::string({char(pwm.prescaler), char(pwm.dutyHigh), char(pwm.dutyLow),
                          char(pwm.periodHigh), char(pwm.periodLow)}),
             setup);
    QCOMPARE(messageText(form), QStringLiteral("before"));
    QCOMPARE(dev.rig.link->bufferedCount(), std::size_t(0));
}

void TestPowerAndPwm::pwmOffAndSliderMovedAfter() {
    ModelRig dev;
    TForm1& form = *dev.rig.form;
    connectWindow(dev.rig);
    setSliders(form, {10, 20, 30, 40});
    QVERIFY(dev.model.state().pwmOn); // every slider change sets the output up

    dev.rig.line->clearRecord();
    click(form, "ButtonPWMOFF");
    QCOMPARE(dev.rig.line->sentBytes(), bytes({0x00, 0x13, 0x00}));
    QVERIFY(!dev.model.state().pwmOn);

    // Moving a slider after "PWM Off" runs the output again, all four values.
    dev.rig.line->clearRecord();
    control<QSlider>(form, "TrackBar4")->setValue(41);
    QCOMPARE(dev.rig.line->sentBytes(), bytes({0x00, 0x12, 0, 10, 20, 30, 41, 0x00}));
    QVERIFY(dev.model.state().pwmOn);
}

void TestPowerAndPwm::notConnectedIsSilent_data() {
    QTest::addColumn<Gesture>("gesture");

    const auto clickOn = [](const char* name) {
        return Gesture([name](TForm1& form) { click(form, name); });
    };
    QTest::newRow("PWM ON") << clickOn("ButtonPWM");
    QTest::newRow("PWM Off") << clickOn("ButtonPWMOFF");
    QTest::newRow("slider moved") << Gesture([](TForm1& form) { setSliders(form, {5, 6, 7, 8}); });
    QTest::newRow("Power ON button") << clickOn("ButtonPowerON");
    QTest::newRow("Power OFF button") << clickOn("ButtonPowerOFF");
    QTest::newRow("Update Now") << clickOn("Button1");
}

void TestPowerAndPwm::notConnectedIsSilent() {
    QFETCH(Gesture, gesture);

    ModelRig dev;
    TForm1& form = *dev.rig.form;
    messagePanel(form).setText(QStringLiteral("before"));
    const MessagePaints paints(form);
    const auto start = dev.rig.clock.now();

    gesture(form);
    QVERIFY(dev.rig.line->sent().empty());
    QCOMPARE(messageText(form), QStringLiteral("before"));
    QVERIFY(paints.painted.isEmpty());
    QCOMPARE(dev.rig.clock.now(), start);
}

QTEST_MAIN(TestPowerAndPwm)
#include "tst_power_and_pwm.moc"
