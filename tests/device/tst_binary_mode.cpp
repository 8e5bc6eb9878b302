// Binary mode entry and exit, the bitbang re-entry and the device information
// exchange, against a scripted device on a virtual clock.

#include "device/line_speed.h"
#include "device/recovery.h"
#include "tests/support/device_rig.h"
#include "tests/support/window_texts.h"

#include <QTest>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <numeric>

using namespace quorvane;
using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;

Q_DECLARE_METATYPE(std::string)

namespace {

constexpr auto attempt = 502ms; // 2 ms pause + 500 ms read that times out

std::string idText() {
    return "Bus Pirate v3.5\r\nFirmware v5.10 (r559)  Bootloader v4.4\r\n"
           "DEVID:0x0447 REVID:0x3046 (24FJ64GA002 B8)\r\nHiZ>";
}

// A device that answers every 0x00 with "BBIO1" and the reset as `onReset`
// schedules it.
void answerEntriesAndReset(DeviceRig& rig, std::function<void(ScriptedLine&)> onReset) {
    rig.line.setResponder([onReset = std::move(onReset)](std::uint8_t byte, ScriptedLine& line) {
        if (byte == 0x00)
            line.arrive("BBIO1", 1ms);
        else if (byte == 0x0F)
            onReset(line);
    });
}

} // namespace

class TestBinaryMode : public QObject {
    Q_OBJECT

private slots:
    void openLink_data();
    void openLink();
    void closeLinkIsHarmlessWhenClosed();

    void notConnected_data();
    void notConnected();

    void entry_data();
    void entry();
    void entryFromTerminalOnTwentiethZero();
    void quickEntry_data();
    void quickEntry();

    void exitFromBitbang();
    void exitFailures_data();
    void exitFailures();
    void exitDrainIsBounded_data();
    void exitDrainIsBounded();

    void infoFromWorkingDevice();
    void infoFromSilentDevice();
    void resetAtAFasterLine_data();
    void resetAtAFasterLine();
    void infoWithoutAcknowledgementLosesFirstByte();
    void infoCollectionEndsAtFirstSilence();
    void infoCollectionIsBounded();
};

void TestBinaryMode::openLink_data() {
    QTest::addColumn<int>("openError");
    QTest::addColumn<int>("configureError");
    QTest::addColumn<int>("result");

    QTest::newRow("opens") << 0 << 0 << 0;
    QTest::newRow("no such port") << ENOENT << 0 << ENOENT;
    QTest::newRow("held by another program") << EBUSY << 0 << EBUSY;
    QTest::newRow("permission denied") << EACCES << 0 << EACCES;
    QTest::newRow("settings refused: closed again") << 0 << EINVAL << EINVAL;
    QTest::newRow("the link's own code") << int{serial::ErrTimeout} << 0 << int{serial::ErrTimeout};
}

void TestBinaryMode::openLink() {
    QFETCH(int, openError);
    QFETCH(int, configureError);
    QFETCH(int, result);
    DeviceRig rig;
    rig.line.failOpenWith(openError);
    rig.line.failConfigureWith(configureError);

    QCOMPARE(rig.bp.openLink("COM7"), result);
    QCOMPARE(rig.line.openedName(), openError == 0 ? std::string("COM7") : std::string());
    const bool up = result == 0;
    QCOMPARE(rig.bp.connected(), up);
    QCOMPARE(rig.ser.isOpen(), up); // a failure leaves nothing open
    QCOMPARE(rig.ser.LastError(), 0);
    if (up)
        QCOMPARE(rig.line.settings(), BusPirateLine);
    QVERIFY(rig.line.sent().empty()); // opening sends nothing
    QVERIFY(rig.view.messages.empty());
}

void TestBinaryMode::closeLinkIsHarmlessWhenClosed() {
    DeviceRig rig;
    rig.bp.closeLink();
    QVERIFY(!rig.bp.connected());
    QCOMPARE(rig.bp.openLink("COM1"), 0);
    rig.bp.closeLink();
    rig.bp.closeLink();
    QVERIFY(!rig.bp.connected());
    QVERIFY(!rig.ser.isOpen());
    QCOMPARE(rig.bp.openLink("COM1"), 0); // the same link opens again
    QVERIFY(rig.bp.connected());
    QCOMPARE(rig.line.openCount(), 2);
}

void TestBinaryMode::notConnected_data() {
    QTest::addColumn<int>("which");
    QTest::newRow("entry") << 0;
    QTest::newRow("exit") << 1;
    QTest::newRow("info") << 2;
}

void TestBinaryMode::notConnected() {
    QFETCH(int, which);
    DeviceRig rig;
    rig.device = bitbangDevice();
    rig.device.attach(rig.line);
    const auto before = rig.clock.now();
    switch (which) {
    case 0:
        QCOMPARE(rig.bp.BP_EnterBinMode(), 0);
        break;
    case 1:
        QCOMPARE(rig.bp.BP_ExitBinMode(), 0);
        break;
    default:
        QCOMPARE(rig.bp.BP_GetInfo(), std::string());
        break;
    }
    QCOMPARE(rig.view.message, NotConnected.toStdString());
    QVERIFY(rig.view.painted.empty());
    QVERIFY(rig.line.sent().empty());
    QCOMPARE(rig.clock.now(), before);
}

void TestBinaryMode::entry_data() {
    QTest::addColumn<std::string>("reply");
    QTest::addColumn<std::string>("stray");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("zerosSent");
    QTest::addColumn<qint64>("durationMs"); // -1: not checked exactly
    QTest::addColumn<std::string>("finalText");
    QTest::addColumn<qint64>("stopAtMs"); // a stop is asked for from then on
    constexpr qint64 NoStop = -1;

    QTest::newRow("bitbang device, one attempt")
        << std::string("BBIO1") << std::string() << 1 << 1 << qint64(2)
        << InBinaryMode.toStdString() << NoStop;
    QTest::newRow("silent device, 21 attempts")
        << std::string() << std::string() << 0 << 21 << qint64(21 * 502)
        << FailedBinaryMode.toStdString() << NoStop;
    QTest::newRow("other letter case") << std::string("bbio1") << std::string() << 0 << 21
                                       << qint64(-1) << FailedBinaryMode.toStdString() << NoStop;
    QTest::newRow("other version digit") << std::string("BBIO2") << std::string() << 0 << 21
                                         << qint64(-1) << FailedBinaryMode.toStdString() << NoStop;
    QTest::newRow("two stray bytes ahead of the reply")
        << std::string("BBIO1") << std::string("xy") << 0 << 21 << qint64(-1)
        << FailedBinaryMode.toStdString() << NoStop;
    // A stop asked for during the second attempt ends the entry after it,
    // not after all 21.
    QTest::newRow("silent device, stop during the second attempt")
        << std::string() << std::string() << 0 << 2 << qint64(2 * 502)
        << FailedBinaryMode.toStdString() << qint64(600);
}

void TestBinaryMode::entry() {
    QFETCH(std::string, reply);
    QFETCH(std::string, stray);
    QFETCH(int, result);
    QFETCH(int, zerosSent);
    QFETCH(qint64, durationMs);
    QFETCH(std::string, finalText);
    QFETCH(qint64, stopAtMs);

    DeviceRig rig;
    if (!reply.empty())
        rig.device.replies[0x00] = reply;
    rig.device.attach(rig.line);
    rig.connect();
    if (stopAtMs >= 0)
        rig.bp.setStopCheck(
            [&rig, stopAtMs] { return rig.sinceConnect() >= std::chrono::milliseconds(stopAtMs); });
    rig.line.arrive(stray);

    QCOMPARE(rig.bp.BP_EnterBinMode(), result);
    QCOMPARE(rig.line.sentBytes(), std::string(static_cast<std::size_t>(zerosSent), '\0'));
    QCOMPARE(rig.view.messages.front(), Switching.toStdString());
    // Painted as the entry starts and again as each try after the first
    // goes out, which shows its number.
    QCOMPARE(rig.view.painted, std::vector<std::string>(static_cast<std::size_t>(zerosSent),
                                                        Switching.toStdString()));
    std::vector<int> tries(static_cast<std::size_t>(zerosSent - 1));
    std::iota(tries.begin(), tries.end(), 2);
    QCOMPARE(rig.view.entryTries, tries);
    QCOMPARE(rig.view.message, finalText);
    if (durationMs >= 0)
        QCOMPARE(rig.sinceConnect(), Clock::duration(std::chrono::milliseconds(durationMs)));
    // Each attempt pauses 2 ms between its 0x00 and its read.
    for (std::size_t i = 1; i < rig.line.sent().size(); ++i)
        QVERIFY(rig.line.sent()[i].at - rig.line.sent()[i - 1].at >= 2ms);
}

void TestBinaryMode::entryFromTerminalOnTwentiethZero() {
    DeviceRig rig;
    int zeros = 0;
    rig.line.setResponder([&zeros](std::uint8_t byte, ScriptedLine& line) {
        if (byte == 0x00 && ++zeros == 20)
            line.arrive("BBIO1", 1ms);
    });
    rig.connect();

    QCOMPARE(rig.bp.BP_EnterBinMode(), 1);
    QCOMPARE(rig.line.sentBytes(), std::string(20, '\0'));
    QCOMPARE(rig.view.message, InBinaryMode.toStdString());
    // The window was told of tries 2 to 20, of 21.
    QCOMPARE(rig.view.entryTries.size(), std::size_t{19});
    QCOMPARE(rig.view.entryTries.front(), 2);
    QCOMPARE(rig.view.entryTries.back(), 20);
    QCOMPARE(rig.view.entryAttempts, 21);
    // 19 attempts that time out, then a twentieth answered within its pause.
    QCOMPARE(rig.sinceConnect(), Clock::duration(19 * attempt + 2ms));
}

void TestBinaryMode::quickEntry_data() {
    QTest::addColumn<int>("answeringZero"); // the zero that brings "BBIO1"; 0 for none
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("zerosSent");
    QTest::addColumn<bool>("atFirstZero");
    QTest::addColumn<qint64>("mostMs");

    QTest::newRow("bitbang device: its first zero") << 1 << 1 << 1 << true << qint64(25);
    // One zero looked at, then steps of four: the twentieth in the fifth.
    QTest::newRow("text terminal: the twentieth zero") << 20 << 1 << 21 << false << qint64(400);
    QTest::newRow("terminal that counted zeros before") << 3 << 1 << 5 << false << qint64(400);
    QTest::newRow("silent device: a bounded run") << 0 << 0 << 25 << false << qint64(1000);
}

// quorvane-cli's entry: as fast as the line and the receive buffer allow,
// never more than four zeros ahead of an answer.
void TestBinaryMode::quickEntry() {
    QFETCH(int, answeringZero);
    QFETCH(int, result);
    QFETCH(int, zerosSent);
    QFETCH(bool, atFirstZero);
    QFETCH(qint64, mostMs);

    DeviceRig rig;
    int zeros = 0;
    rig.line.setResponder([&zeros, answeringZero](std::uint8_t byte, ScriptedLine& line) {
        if (byte == 0x00 && answeringZero > 0 && ++zeros >= answeringZero)
            line.arrive("BBIO1", 1ms);
    });
    rig.connect();
    rig.bp.setEntryPace(device::BusPirate::EntryPace::Quick);

    QCOMPARE(rig.bp.BP_EnterBinMode(), result);
    QCOMPARE(rig.line.sentBytes(), std::string(static_cast<std::size_t>(zerosSent), '\0'));
    QCOMPARE(rig.bp.enteredAtFirstZero(), atFirstZero);
    QCOMPARE(rig.view.message, (result == 1 ? InBinaryMode : FailedBinaryMode).toStdString());
    QVERIFY(rig.sinceConnect() <= std::chrono::milliseconds(mostMs));
    // After the first zero, steps of four, each once the one before had time
    // to be answered.
    const auto& sent = rig.line.sent();
    for (std::size_t i = 5; i < sent.size(); i += 4)
        QVERIFY(sent[i].at - sent[i - 1].at >= device::AnswerWait);
}

void TestBinaryMode::exitFromBitbang() {
    DeviceRig rig;
    rig.line.setResponder([](std::uint8_t byte, ScriptedLine& line) {
        if (byte == 0x0F) {
            line.arrive("\x01", 1ms);
            line.arrive(idText(), 5ms);
        }
    });
    rig.connect();

    QCOMPARE(rig.bp.BP_ExitBinMode(), 1);
    QCOMPARE(rig.line.sentBytes(), bytes({0x0F}));
    QCOMPARE(rig.view.painted, std::vector<std::string>{SwitchingOut.toStdString()});
    QCOMPARE(rig.view.message, OutOfBinaryMode.toStdString());
    QCOMPARE(rig.ser.bufferedCount(), std::size_t(0));
    QVERIFY(!rig.line.pendingInput());
    // 2000 ms pause, then the drain's last read waits 500 ms in vain.
    QCOMPARE(rig.sinceConnect(), Clock::duration(2500ms));
}

void TestBinaryMode::exitFailures_data() {
    QTest::addColumn<std::string>("answer");
    QTest::addColumn<qint64>("durationMs");

    QTest::newRow("silent device") << std::string() << qint64(3000);
    QTest::newRow("device at its terminal") << std::string("\r\nHiZ>") << qint64(2500);
    QTest::newRow("0x00 instead of 0x01") << bytes({0x00}) << qint64(2500);
}

void TestBinaryMode::exitFailures() {
    QFETCH(std::string, answer);
    QFETCH(qint64, durationMs);

    DeviceRig rig;
    rig.line.setResponder([&answer](std::uint8_t, ScriptedLine& line) {
        if (!answer.empty())
            line.arrive(answer, 1ms);
    });
    rig.connect();

    QCOMPARE(rig.bp.BP_ExitBinMode(), 0);
    QCOMPARE(rig.view.message, UnknownError.toStdString());
    QCOMPARE(rig.ser.bufferedCount(), std::size_t(0));
    QCOMPARE(rig.sinceConnect(), Clock::duration(std::chrono::milliseconds(durationMs)));
}

void TestBinaryMode::exitDrainIsBounded_data() {
    QTest::addColumn<int>("count");    // bytes the device sends after its 0x01
    QTest::addColumn<qint64>("gapUs"); // between two of them, the first 1 ms after the connect
    QTest::addColumn<qint64>("endUs"); // when the exit returns, from the connect

    // The drain starts when the reset's 2000 ms pause ends and may collect
    // until 12000 ms; either flood goes on well past its end.
    // 20 s of bytes 100 us apart: the 65536th, 1 ms + 65535 x 100 us in, ends it.
    QTest::newRow("fast flood stops at 64 KiB") << 200000 << qint64(100) << qint64(6'554'500);
    // A byte every 400 ms, never the 500 ms of silence that would end it: the
    // first byte after 12000 ms, at 1 ms + 30 x 400 ms, ends it.
    QTest::newRow("slow trickle stops after 10 s of collecting")
        << 100 << qint64(400'000) << qint64(12'001'000);
}

void TestBinaryMode::exitDrainIsBounded() {
    QFETCH(int, count);
    QFETCH(qint64, gapUs);
    QFETCH(qint64, endUs);

    DeviceRig rig;
    rig.connect();
    rig.line.arrive("\x01");
    rig.line.arriveSpaced(std::string(static_cast<std::size_t>(count), 'x'), 1ms,
                          std::chrono::microseconds(gapUs));

    QCOMPARE(rig.bp.BP_ExitBinMode(), 1);
    QCOMPARE(rig.sinceConnect(), Clock::duration(std::chrono::microseconds(endUs)));
    QVERIFY(rig.line.pendingInput()); // the device never paused: a bound ended the drain
    QVERIFY(rig.ser.bufferedCount() < 64 * 1024);
}

// A device in bitbang mode that resets at 0x0F, prints its identification
// and is back in bitbang mode at the twentieth 0x00 after it.
static ScriptedLine::Responder resettingDevice() {
    auto zerosSinceReset = std::make_shared<int>(-1);
    return [zerosSinceReset](std::uint8_t byte, ScriptedLine& line) {
        int& zeros = *zerosSinceReset;
        if (byte == 0x0F) {
            line.arrive("\x01", 1ms);
            line.arrive(idText(), 5ms);
            zeros = 0;
        } else if (byte == 0x00) {
            // In bitbang mode every 0x00 answers; after the reset only the 20th.
            if (zeros < 0 || ++zeros == 20) {
                line.arrive("BBIO1", 1ms);
                if (zeros == 20)
                    zeros = -1;
            }
        }
    };
}

void TestBinaryMode::infoFromWorkingDevice() {
    DeviceRig rig;
    rig.line.setResponder(resettingDevice());
    rig.connect();

    const device::InfoReading info = rig.bp.readInfo();
    QCOMPARE(info.text, idText());
    QVERIFY(info.outcome.answered());

    const std::string sent = rig.line.sentBytes();
    QCOMPARE(sent, std::string(1, '\0') + bytes({0x0F}) + std::string(20, '\0'));
    QCOMPARE(rig.view.messages,
             (std::vector<std::string>{Switching.toStdString(), InBinaryMode.toStdString(),
                                       FetchingInfo.toStdString(), Switching.toStdString(),
                                       InBinaryMode.toStdString()}));
    // The entry back from the text terminal repaints at each of its 19 tries
    // after the first.
    std::vector<std::string> painted{Switching.toStdString(), FetchingInfo.toStdString()};
    painted.insert(painted.end(), 20, Switching.toStdString());
    QCOMPARE(rig.view.painted, painted);
    QCOMPARE(rig.view.entryTries.size(), std::size_t{19});
}

// On a line switched to another speed the reset brings the device back to
// 115200: the acknowledgement is taken at once and the port follows it
// before the identification text comes.
void TestBinaryMode::resetAtAFasterLine_data() {
    QTest::addColumn<bool>("info"); // readInfo, else resetToTerminal
    QTest::newRow("info") << true;
    QTest::newRow("back to the terminal") << false;
}

// At 2M the device acknowledges the reset at 2M and prints its text at
// 115200: a port left at 2M reads the text garbled.
void TestBinaryMode::resetAtAFasterLine() {
    QFETCH(bool, info);
    DeviceRig rig;
    rig.line.setResponder(resettingDevice());
    rig.line.setReceiveFilter([&rig](std::uint8_t byte) {
        const bool textAt115200 =
            byte != 0x01 && byte != 'B' && byte != 'I' && byte != 'O' && byte != '1';
        return textAt115200 && rig.line.settings().baud != 115200 ? std::uint8_t(0xFF) : byte;
    });
    rig.connect();
    QCOMPARE(device::setPortSpeed(rig.ser, 2'000'000), 0);
    rig.bp.state().setLineBaud(2'000'000);

    if (info) {
        const device::InfoReading reading = rig.bp.readInfo();
        QVERIFY2(reading.outcome.answered(), reading.outcome.awaited.c_str());
        QCOMPARE(reading.text, idText());
        // The entry's first 0x00 went once the text was read and the line had
        // been quiet, not after the second's pause the reset has at 115200.
        const auto& sent = rig.line.sent();
        const auto reset = std::find_if(sent.begin(), sent.end(),
                                        [](const auto& byte) { return byte.byte == 0x0F; });
        QVERIFY(reset != sent.end() && std::next(reset) != sent.end());
        QVERIFY(std::next(reset)->at - reset->at < 1000ms);
    } else {
        QVERIFY(rig.bp.resetToTerminal().answered());
    }
    QCOMPARE(rig.line.settings().baud, 115200);
    QCOMPARE(rig.bp.state().facts().lineBaud, 115200u);
}

void TestBinaryMode::infoFromSilentDevice() {
    DeviceRig rig;
    rig.connect();

    const device::InfoReading info = rig.bp.readInfo();
    QCOMPARE(info.text, std::string());
    QCOMPARE(info.outcome.reply, device::Outcome::Reply::Missing);
    QCOMPARE(info.outcome.awaited, std::string("BBIO1 to 0x00"));
    QCOMPARE(rig.line.sentBytes(), std::string(42, '\0')); // no reset without an entry
    QCOMPARE(rig.view.message, FailedBinaryMode.toStdString());
    QCOMPARE(rig.sinceConnect(), Clock::duration(2 * 21 * attempt + 500ms));
}

void TestBinaryMode::infoWithoutAcknowledgementLosesFirstByte() {
    DeviceRig rig;
    answerEntriesAndReset(rig, [](ScriptedLine& line) { line.arrive("Bus Pirate v3.5\r\n", 5ms); });
    rig.connect();

    const device::InfoReading info = rig.bp.readInfo();
    QCOMPARE(info.text, std::string("us Pirate v3.5\r\n"));
    QCOMPARE(info.outcome.reply, device::Outcome::Reply::Wrong); // 'B' is no 0x01
    QCOMPARE(info.outcome.awaited, std::string("0x01 to 0x0F"));
}

void TestBinaryMode::infoCollectionEndsAtFirstSilence() {
    DeviceRig rig;
    answerEntriesAndReset(rig, [](ScriptedLine& line) {
        line.arrive("\x01", 1ms);
        line.arrive("first", 5ms);
        // The ack read returns at 1000 ms; this comes 600 ms after that.
        line.arrive("late", 1600ms);
    });
    rig.connect();

    QCOMPARE(rig.bp.BP_GetInfo(), std::string("first"));
}

void TestBinaryMode::infoCollectionIsBounded() {
    DeviceRig rig;
    answerEntriesAndReset(rig, [](ScriptedLine& line) {
        line.arrive("\x01", 1ms);
        line.arriveSpaced(std::string(100000, 'x'), 2ms, 10us);
    });
    rig.connect();

    const std::string text = rig.bp.BP_GetInfo();
    QCOMPARE(text.size(), std::size_t(64 * 1024));
}

QTEST_APPLESS_MAIN(TestBinaryMode)
#include "tst_binary_mode.moc"
