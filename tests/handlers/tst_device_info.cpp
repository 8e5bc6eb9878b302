// The "Info" button: the identification box, the status texts around it and
// how long the window is held, against the emulated device's model and scripted
// devices on a virtual clock.

#include "tests/support/handler_rig.h"
#include "tests/support/window_texts.h"

#include <QTest>

using namespace quorvane;
using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::string)

namespace {

// One attempt of a binary mode entry that gets no answer: 2 ms pause, 500 ms read.
constexpr auto silentAttempt = 502ms;

} // namespace

class TestDeviceInfo : public QObject {
    Q_OBJECT

private slots:
    void notConnected();
    void workingDevice();
    void silentDevice();
    void acknowledgementNeverInTheText_data();
    void acknowledgementNeverInTheText();
    void eachByteIsOneCharacter();
};

void TestDeviceInfo::notConnected() {
    FormRig<> rig;
    TForm1& form = *rig.form;
    showWindow(form);
    const MessagePaints paints(form);
    const BoxCloser closer;

    click(form, "ButtonInfo");
    QCOMPARE(messageText(form), NotConnected);
    QCOMPARE(paints.painted, QStringList{NotConnected}); // painted at once
    QTest::qWait(50);                                    // time for a box to show
    QVERIFY(closer.shown.empty());
    QVERIFY(rig.line->sent().empty());
    QCOMPARE(rig.line->openCount(), 0);
}

void TestDeviceInfo::workingDevice() {
    ModelDevice device(sim::StartState::Bitbang);
    const sim::BusPirateModel& model = device.model;
    FormRig<> rig;
    TForm1& form = *rig.form;
    device.attach(*rig.line);
    showWindow(form);
    connectWindow(rig);
    const MessagePaints paints(form);
    const BoxCloser closer;

    const auto start = rig.clock.now();
    click(form, "ButtonInfo");

    QCOMPARE(closer.shown.size(), std::size_t(1));
    QCOMPARE(closer.shown[0].text, qs(sim::BusPirateModel::identificationText() + "HiZ>"));
    QCOMPARE(closer.shown[0].format, Qt::PlainText);
    // Exactly one reset, between the first entry's 0x00 and the second entry's
    // twenty from the text terminal.
    QCOMPARE(rig.line->sentBytes(), bytes({0x00, 0x0F}) + std::string(20, '\0'));
    QCOMPARE(model.state().mode, sim::DeviceMode::Bitbang);
    // Entry, 1000 ms pause, the text and its closing 500 ms of silence, then 19
    // unanswered attempts and the answered twentieth.
    QCOMPARE(rig.clock.now() - start,
             Clock::duration(2ms + 1000ms + 500ms + 19 * silentAttempt + 2ms));

    QCOMPARE(messageText(form), InBinaryMode);
    const QStringList waits{Switching, FetchingInfo, Switching};
    QCOMPARE(paints.painted.mid(0, 3), waits);
}

void TestDeviceInfo::silentDevice() {
    FormRig<> rig;
    TForm1& form = *rig.form;
    showWindow(form);
    connectWindow(rig); // the link opens; binary mode fails
    const BoxCloser closer;

    const auto start = rig.clock.now();
    click(form, "ButtonInfo");

    QCOMPARE(closer.shown.size(), std::size_t(1));
    QCOMPARE(closer.shown[0].text, QString());
    QCOMPARE(rig.line->sentBytes(), std::string(42, '\0')); // no reset without an entry
    QCOMPARE(rig.clock.now() - start, Clock::duration(2 * 21 * silentAttempt + 500ms));
    QCOMPARE(messageText(form), FailedBinaryMode);
    QVERIFY(rig.connected());
}

void TestDeviceInfo::acknowledgementNeverInTheText_data() {
    QTest::addColumn<std::string>("ack"); // empty: the device leaves it out
    QTest::addColumn<qint64>("ackAfterMs");
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("shown");

    const std::string id = sim::BusPirateModel::identificationText();
    QTest::newRow("ack at once") << bytes({0x01}) << qint64(1) << id << id;
    QTest::newRow("ack 1.5 s late") << bytes({0x01}) << qint64(1500) << id << id;
    // 800 ms into the 1000 ms read that follows the one-second pause.
    QTest::newRow("ack 1.8 s late") << bytes({0x01}) << qint64(1800) << id << id;
    QTest::newRow("text with a 0x01 of its own")
        << bytes({0x01}) << qint64(1) << std::string("v\x01x\r\n") << std::string("v\x01x\r\n");
    QTest::newRow("no ack: the first text byte is lost instead")
        << std::string() << qint64(1) << id << id.substr(1);
}

void TestDeviceInfo::acknowledgementNeverInTheText() {
    QFETCH(std::string, ack);
    QFETCH(qint64, ackAfterMs);
    QFETCH(std::string, text);
    QFETCH(std::string, shown);

    FormRig<> rig;
    TForm1& form = *rig.form;
    const auto ackAfter = std::chrono::milliseconds(ackAfterMs);
    rig.line->setResponder([&](std::uint8_t byte, ScriptedLine& line) {
        if (byte == 0x00) {
            line.arrive("BBIO1", 1ms);
        } else if (byte == 0x0F) {
            line.arrive(ack, ackAfter);
            line.arrive(text, ackAfter + 5ms);
        }
    });
    showWindow(form);
    connectWindow(rig);
    const BoxCloser closer;

    click(form, "ButtonInfo");
    QCOMPARE(closer.shown.size(), std::size_t(1));
    QCOMPARE(closer.shown[0].text, qs(shown));
    QCOMPARE(countOf(rig.line->sentBytes(), 0x0F), 1);
}

// Bytes 0x80 to 0xFF are shown one character each, the character of the same
// number, never decoded as UTF-8 (where 0xC3 0xA9 would make one).
void TestDeviceInfo::eachByteIsOneCharacter() {
    std::string text;
    QString expected;
    for (int value = 0x80; value <= 0xFF; ++value) {
        text.push_back(static_cast<char>(value));
        expected.append(QChar(value));
    }
    text += "\xC3\xA9";
    expected += QStringLiteral("\u00C3\u00A9");

    FormRig<> rig;
    TForm1& form = *rig.form;
    rig.line->setResponder([&](std::uint8_t byte, ScriptedLine& line) {
        if (byte == 0x00) {
            line.arrive("BBIO1", 1ms);
        } else if (byte == 0x0F) {
            line.arrive(bytes({0x01}), 1ms);
            line.arrive(text, 5ms);
        }
    });
    showWindow(form);
    connectWindow(rig);
    const BoxCloser closer;

    click(form, "ButtonInfo");
    QCOMPARE(closer.shown.size(), std::size_t(1));
    QCOMPARE(closer.shown[0].text.size(), qsizetype(130));
    QCOMPARE(closer.shown[0].text, expected);
}

QTEST_MAIN(TestDeviceInfo)
#include "tst_device_info.moc"
