// The voltage bar as the user drives it: "ADC ON" and "ADC OFF", the 100 ms
// poll, and the bar each answer of the device gives. The device is scripted on
// a virtual clock; the poll timer runs on real time, so the cases that watch it
// tick wait a few hundred milliseconds.

#include "app/pages/history_view.h"
#include "app/poll_timer.h"
#include "tests/support/handler_rig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

using namespace quorvane;
using namespace quorvane::testing;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::string)

namespace {

// A window whose device answers the voltage command with `answer`.
struct ProbeRig {
    explicit ProbeRig(const std::string& answer) {
        device = bitbangDevice();
        if (answer.empty())
            device.replies.erase(0x14);
        else
            device.replies[0x14] = answer;
        device.attach(*rig.line);
        showWindow(*rig.form);
    }
    [[nodiscard]] int readings() const { return countOf(rig.line->sentBytes(), 0x14); }
    // The scripted device's answer, for a responder that watches the bytes first.
    void answer(std::uint8_t byte, ScriptedLine& line) const {
        if (const auto reply = device.replies.find(byte); reply != device.replies.end())
            line.arrive(reply->second, device.latency);
    }

    ScriptedDevice device;
    FormRig<> rig;
};

} // namespace

class TestVoltageProbe : public QObject {
    Q_OBJECT

private slots:
    void barFromAnswers_data();
    void barFromAnswers();
    void adcOnTwiceStillOneReadingPer100ms();
    void adcOffEmptiesTheBarForGood();
    void adcOffDuringSlowReading();
    void pollStartedBeforeConnectReadsAfterIt();
    void notConnectedSendsNothing();
};

void TestVoltageProbe::barFromAnswers_data() {
    QTest::addColumn<std::string>("answer");
    QTest::addColumn<int>("bar");
    QTest::addColumn<bool>("full");
    QTest::addColumn<qint64>("answerMs"); // from the command to the closing 0x00
    QTest::addColumn<int>("recorded");    // in the history; Gap: nothing kept

    constexpr int Gap = -1;
    QTest::newRow("0x01 0xFF: 511, just short of full")
        << bytes({0x01, 0xFF}) << 511 << false << qint64(1) << 511;
    QTest::newRow("0x02 0x00: 512, full") << bytes({0x02, 0x00}) << 512 << true << qint64(1) << 512;
    QTest::newRow("0x03 0xFF: 1023, full")
        << bytes({0x03, 0xFF}) << 512 << true << qint64(1) << 1023;
    QTest::newRow("0xFF 0xFF: out of the 10-bit range, full, not kept")
        << bytes({0xFF, 0xFF}) << 512 << true << qint64(1) << Gap;
    QTest::newRow("lone 0x01: 256 once the low byte times out, not kept")
        << bytes({0x01}) << 256 << false << qint64(1 + 100) << Gap;
    QTest::newRow("silence: 0, not kept")
        << std::string() << 0 << false << qint64(100 + 100) << Gap;
}

void TestVoltageProbe::barFromAnswers() {
    QFETCH(std::string, answer);
    QFETCH(int, bar);
    QFETCH(bool, full);
    QFETCH(qint64, answerMs);
    QFETCH(int, recorded);

    ProbeRig probe(answer);
    TForm1& form = *probe.rig.form;
    connectWindow(probe.rig);
    readingBar(form).setValue(300); // every row moves the bar away from this
    messagePanel(form).setText(QStringLiteral("before"));
    // The bytes sent by the time the bar paints each value: the reading must be
    // on screen before the closing re-entry (the third byte) goes out.
    std::vector<std::pair<int, std::size_t>> paints;
    const PaintWatch watch(readingBar(form), [&] {
        paints.emplace_back(readingBar(form).value(), probe.rig.line->sentBytes().size());
    });

    click(form, "ButtonADC");
    QTRY_VERIFY(probe.readings() >= 1);
    timer2(form).setEnabled(false); // stop the poll without emptying the bar

    QCOMPARE(readingBar(form).value(), bar);
    QCOMPARE(readingBar(form).value() == readingBar(form).maximum(), full);
    QCOMPARE(messageText(form), QStringLiteral("before"));

    const auto& sent = probe.rig.line->sent();
    QCOMPARE(probe.rig.line->sentBytes().substr(0, 3), bytes({0x00, 0x14, 0x00}));
    QCOMPARE(sent[2].at - sent[1].at, Clock::duration(std::chrono::milliseconds(answerMs)));
    const auto beforeClosing = std::find_if(paints.begin(), paints.end(), [&](const auto& paint) {
        return paint.first == readingBar(form).value() && paint.second == 2;
    });
    QVERIFY2(beforeClosing != paints.end(), "the reading was not painted before the closing 0x00");

    // The history keeps only what the device answered in full and in range.
    const auto& ring = form.readings();
    if (recorded < 0) {
        QVERIFY(ring.empty());
        return;
    }
    QVERIFY(!ring.empty());
    for (std::size_t i = 0; i < ring.size(); ++i)
        QCOMPARE(ring[i],
                 (device::RingEntry{ring[i].sinceFirst, static_cast<std::uint16_t>(recorded),
                                    device::ReadingKind::Probe, false}));
}

void TestVoltageProbe::adcOnTwiceStillOneReadingPer100ms() {
    ProbeRig probe(bytes({0x00, 0x64}));
    TForm1& form = *probe.rig.form;
    connectWindow(probe.rig);

    // The real time of each reading, as the device sees its command.
    QElapsedTimer sinceOn;
    std::vector<qint64> readingAtNs;
    probe.rig.line->setResponder([&](std::uint8_t byte, ScriptedLine& line) {
        if (byte == 0x14)
            readingAtNs.push_back(sinceOn.nsecsElapsed());
        probe.answer(byte, line);
    });

    sinceOn.start();
    click(form, "ButtonADC");
    click(form, "ButtonADC");
    QVERIFY(timer2(form).isEnabled());
    QCOMPARE(timer2(form).interval(), 100);
    QTRY_VERIFY(readingAtNs.size() >= 5);
    click(form, "ButtonADCOFF");

    // A doubled poll would have made five readings in about 250 ms.
    QVERIFY2(
        readingAtNs[4] >= 495'000'000,
        qPrintable(QStringLiteral("fifth reading after %1 ms").arg(readingAtNs[4] / 1'000'000)));
    QCOMPARE(readingBar(form).value(), 0);
}

void TestVoltageProbe::adcOffEmptiesTheBarForGood() {
    ProbeRig probe(bytes({0x01, 0x2C}));
    TForm1& form = *probe.rig.form;
    connectWindow(probe.rig);

    click(form, "ButtonADC");
    QTRY_COMPARE(readingBar(form).value(), 300);
    click(form, "ButtonADCOFF");
    QVERIFY(!timer2(form).isEnabled());
    QCOMPARE(readingBar(form).value(), 0);

    const std::size_t sent = probe.rig.line->sent().size();
    // Stopped, the poll has no tick left to come (tst_poll_timer shows a
    // stopped timer ticks no more); whatever was queued has run now.
    QCOMPARE(timer2(form).remainingTime(), -1);
    QCoreApplication::processEvents();
    QCOMPARE(probe.rig.line->sent().size(), sent);
    QCOMPARE(readingBar(form).value(), 0);

    // "ADC OFF" while not polling still empties the bar, and sends nothing.
    readingBar(form).setValue(200);
    click(form, "ButtonADCOFF");
    QCOMPARE(readingBar(form).value(), 0);
    QCOMPARE(probe.rig.line->sent().size(), sent);
}

void TestVoltageProbe::adcOffDuringSlowReading() {
    ProbeRig probe(bytes({0x01, 0x2C}));
    TForm1& form = *probe.rig.form;
    connectWindow(probe.rig);

    // The first reading is slow in real time: the next tick falls due while it
    // runs, and the user's "ADC OFF" is queued behind it.
    bool first = true;
    probe.rig.line->setResponder([&](std::uint8_t byte, ScriptedLine& line) {
        if (byte == 0x14 && first) {
            first = false;
            std::this_thread::sleep_for(150ms);
            QMetaObject::invokeMethod(control<QAbstractButton>(form, "ButtonADCOFF"),
                                      &QAbstractButton::click, Qt::QueuedConnection);
        }
        probe.answer(byte, line);
    });

    click(form, "ButtonADC");
    QTRY_VERIFY(!timer2(form).isEnabled());
    // The slow reading ran to its end, closing re-entry included ...
    QCOMPARE(probe.rig.line->sentBytes(), bytes({0x00, 0x14, 0x00}));
    // ... and the tick that fell due meanwhile never ran, queued or not.
    QCoreApplication::processEvents();
    QCOMPARE(probe.readings(), 1);
    QCOMPARE(readingBar(form).value(), 0);
}

void TestVoltageProbe::pollStartedBeforeConnectReadsAfterIt() {
    ProbeRig probe(bytes({0x00, 0xC8}));
    TForm1& form = *probe.rig.form;

    click(form, "ButtonADC");
    for (int tick = 0; tick < 2; ++tick)
        emit timer2(form).timeout(); // the running poll's ticks with no link
    QVERIFY(probe.rig.line->sent().empty());
    QCOMPARE(readingBar(form).value(), 0);

    click(form, "ButtonConnect");
    QVERIFY(probe.rig.connected());
    QTRY_COMPARE(readingBar(form).value(), 200);
}

void TestVoltageProbe::notConnectedSendsNothing() {
    ProbeRig probe(bytes({0x00, 0xC8}));
    TForm1& form = *probe.rig.form;
    readingBar(form).setValue(100);
    messagePanel(form).setText(QStringLiteral("before"));

    click(form, "ButtonADC");
    for (int tick = 0; tick < 2; ++tick)
        emit timer2(form).timeout(); // the running poll's ticks with no link
    QVERIFY(probe.rig.line->sent().empty());
    QCOMPARE(readingBar(form).value(), 100);
    QCOMPARE(messageText(form), QStringLiteral("before"));
    click(form, "ButtonADCOFF");
    QCOMPARE(readingBar(form).value(), 0);
    QVERIFY(probe.rig.line->sent().empty());
}

QTEST_MAIN(TestVoltageProbe)
#include "tst_voltage_probe.moc"
