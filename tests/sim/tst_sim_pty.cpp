// The emulated device on a real pseudo-terminal, served from a thread of the
// test process and talked to the way the program talks to the hardware:
// through TBlockSerial and the POSIX serial backend.

#include "serial/tblockserial.h"
#include "sim/pty_device.h"
#include "tests/support/byte_values.h"
#include "tests/support/qtest_printers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <thread>

using namespace quorvane::sim;
using quorvane::serial::ErrTimeout;
using quorvane::serial::RecvBound;
using quorvane::serial::TBlockSerial;
using namespace std::chrono_literals;

using quorvane::testing::bytes;

namespace {

// Sessions with a PtyDevice are checked from both ends: what the host reads through TBlockSerial,
// and what the device reports through state(), byteLog(), bytesReceived() and bytesSent(). A
// typical test fills in Options, constructs the device, opens its portPath() with connectTo, sends
// command bytes and compares the replies. The device runs concurrently, so its side is looked at
// only after a reply has been read or one of its waitFor calls has returned. Timing checks rest
// mainly on lower bounds, which a slow machine cannot break.
const std::string IdLines[] = {"Bus Pirate v3.5", "Firmware v5.10 (r559)  Bootloader v4.4",
                               "DEVID:0x0447 REVID:0x3046 (24FJ64GA002 B8)"};

// Opens the device's port as the program does: 115200 8N1, no flow control.
bool connectTo(TBlockSerial& ser, const std::string& path) {
    // Failure is read from LastError, so Config is reached only with a port that opened.
    ser.Connect(path);
    if (ser.LastError() != 0)
        return false;
    ser.Config(115200, 8, 'N', 0, false, false);
    return ser.LastError() == 0;
}

// Bytes go out one by one with nothing in front of them, whereas SendBlock adds a length prefix.
// Errors are not looked at here; a byte that fails to arrive shows up as a wrong answer in the
// caller.
void send(TBlockSerial& ser, const std::string& data) {
    for (const char c : data)
        ser.SendByte(static_cast<std::uint8_t>(c));
}

// Everything that arrives until the line has been quiet for `quiet`.
std::string collect(TBlockSerial& ser, int quiet = 150) {
    std::string got;
    for (;;) {
        // RecvByte gives 0 on a timeout as well as for a received 0x00, so LastError has to be
        // read before the byte is kept. A reply with pauses longer than the quiet time would be
        // cut short, and a line that keeps sending would hold this loop forever.
        const std::uint8_t byte = ser.RecvByte(quiet);
        if (ser.LastError() != 0)
            return got;
        got.push_back(static_cast<char>(byte));
    }
}

std::vector<LoggedByte> outgoing(const std::vector<LoggedByte>& log) {
    std::vector<LoggedByte> out;
    // The copy keeps the order of the log, so neighbours in the result are bytes sent one after
    // the other; the gap and packet checks depend on that.
    std::copy_if(log.begin(), log.end(), std::back_inserter(out),
                 [](const LoggedByte& b) { return b.direction == LoggedByte::Direction::Out; });
    return out;
}

// Starting in bitbang mode spares a test the twenty zeros: a single 0x00 is answered with BBIO1
// straight away.
PtyDevice::Options bitbangOptions() {
    PtyDevice::Options options;
    options.start = StartState::Bitbang;
    return options;
}

} // namespace

// Types used as test table columns need a metatype, and the macro has to stand at global scope,
// outside the anonymous namespace and ahead of the first addColumn or QFETCH that names the type.
Q_DECLARE_METATYPE(Firmware)
Q_DECLARE_METATYPE(PtyDevice::Options)
Q_DECLARE_METATYPE(LineTimingOptions)
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(BitbangWorld)
Q_DECLARE_METATYPE(DeviceMode)

class TestSimPty : public QObject {
    Q_OBJECT

private slots:
    void talksThroughTBlockSerial();
    void textTerminalPowerCommand();

    // Qt Test calls the slot with the _data suffix to fill the table, then runs its partner once
    // per row. The two names must stay paired, or the test runs without its rows.
    void faultyAnswers_data();
    void faultyAnswers();
    void byteGapSpacesReplyBytes();
    void hardwareTimingHoldsReplies_data();
    void hardwareTimingHoldsReplies();
    void fullUsbBatchGoesBeforeTheTimer();
    void busyReadsNothingFromTheLine_data();
    void busyReadsNothingFromTheLine();
    void aFifthWaitingByteOverrunsTheReceiveBuffer_data();
    void aFifthWaitingByteOverrunsTheReceiveBuffer();
    void hangUpAfterBytes();
    void hangUpAtStart();
    void floodIsPacedAndEndsWithTheDevice();

    void varyingInputs();
    void lineSpeed_data();
    void lineSpeed();
    void logFile();
    void unwritableLogFileThrows();
};

// One session walks a single device from the text terminal to bitbang, raw-wire, bitbang again and
// back to the terminal by a reset. Each step relies on the mode the step before it left, so the
// blocks cannot be reordered.
void TestSimPty::talksThroughTBlockSerial() {
    PtyDevice::Options options;
    // Both halves of 0x1A5 differ from zero and from each other, so the two-byte probe answer 01
    // A5 also shows that the high byte comes first.
    options.probeValue = 0x1A5;
    options.inputLevels = 0x0B;
    PtyDevice device(options);
    TBlockSerial ser;
    QVERIFY(connectTo(ser, device.portPath()));

    // Binary mode on the twentieth zero only.
    send(ser, std::string(19, '\0'));
    // The returned 0 alone would prove nothing, since it is also a valid byte; the ErrTimeout on
    // the next line shows that nothing arrived.
    QCOMPARE(ser.RecvByte(100), 0);
    QCOMPARE(ser.LastError(), ErrTimeout);
    // Sending returns without waiting for the device, so the count of 19 zeros is waited for
    // rather than read once.
    QVERIFY(device.waitForState([](const DeviceState& s) { return s.zeroRun == 19; }, 1s));
    send(ser, std::string(1, '\0'));
    QCOMPARE(ser.RecvBufferStr(5, 500), std::string("BBIO1"));
    QCOMPARE(int(device.state().mode), int(DeviceMode::Bitbang));

    // Probe and pins.
    send(ser, bytes({0x14}));
    QCOMPARE(ser.RecvBufferStr(2, 500), bytes({0x01, 0xA5}));
    send(ser, bytes({0x5F}));
    // The pin levels come back in the low bits with 0x40 set: 0x0B gives 0x4B.
    QCOMPARE(ser.RecvByte(500), 0x4B);

    // PWM setup.
    send(ser, bytes({0x12, 0x00, 0x64, 0x80, 0xFF, 0x10}));
    QCOMPARE(ser.RecvByte(500), 0x01);
    QVERIFY(device.state().pwmOn);
    QCOMPARE(device.state().pwm, (PwmSetup{0x00, 0x64, 0x80, 0xFF, 0x10}));

    // Power through raw-wire mode, and off again on the way back.
    send(ser, bytes({0x05}));
    QCOMPARE(ser.RecvBufferStr(4, 500), std::string("RAW1"));
    // In raw-wire mode 0x4B is a command that switches the power on, unrelated to the equal value
    // just read as a pin answer.
    send(ser, bytes({0x4B}));
    QCOMPARE(ser.RecvByte(500), 0x01);
    QVERIFY(device.state().power);
    send(ser, bytes({0x00}));
    QCOMPARE(ser.RecvBufferStr(5, 500), std::string("BBIO1"));
    QVERIFY(!device.state().power);

    // Reset: 0x01, then the identification text a few milliseconds later.
    send(ser, bytes({0x0F}));
    QCOMPARE(ser.RecvByte(500), 0x01);
    // RecvString hands back each line without its line end. The prompt after the text has none, so
    // it is read by its length of four instead.
    for (const std::string& line : IdLines)
        QCOMPARE(ser.RecvString(500), line);
    QCOMPARE(ser.RecvBufferStr(4, 500), std::string("HiZ>"));
    QCOMPARE(ser.RecvByte(100), 0);
    QCOMPARE(ser.LastError(), ErrTimeout);

    const std::vector<LoggedByte> log = device.byteLog();
    // No earlier command or parameter byte in this session is 0x0F, so the first one received is
    // the reset.
    const auto resetIn = std::find_if(log.begin(), log.end(), [](const LoggedByte& b) {
        return b.direction == LoggedByte::Direction::In && b.value == 0x0F;
    });
    QVERIFY(resetIn != log.end());
    // The search starts at the reset because the BBIO1 replies before it also contain a B. The
    // 0x01 answer is passed over, and the first B found belongs to the identification text.
    const auto textOut = std::find_if(resetIn, log.end(), [](const LoggedByte& b) {
        return b.direction == LoggedByte::Direction::Out && b.value == 'B';
    });
    QVERIFY(textOut != log.end());
    QVERIFY(textOut->at - resetIn->at >= BusPirateModel::ResetDelay);

    // The port can be closed and opened again; the device stays where it was.
    ser.CloseSocket();
    QVERIFY(connectTo(ser, device.portPath()));
    send(ser, "\r");
    // A bare prompt of six bytes, without identification text, shows that reopening the port did
    // not restart the device.
    QCOMPARE(ser.RecvBufferStr(6, 500), std::string("\r\nHiZ>"));
}

// The program's text-terminal power command, length prefix and all.
void TestSimPty::textTerminalPowerCommand() {
    PtyDevice::Options options;
    options.terminalMode = "DIO";
    PtyDevice device(options);
    TBlockSerial ser;
    QVERIFY(connectTo(ser, device.portPath()));

    // SendBlock puts a four-byte length in front, lowest byte first: the three characters here go
    // out as 03 00 00 00 and then the text.
    ser.SendBlock("\nW\n");
    QCOMPARE(ser.LastError(), 0);
    QCOMPARE(ser.RecvString(300), std::string());
    QCOMPARE(ser.LastError(), 0);
    QCOMPARE(ser.RecvString(300), std::string("DIO>W"));
    QCOMPARE(ser.RecvString(300), std::string("POWER SUPPLIES ON"));
    // The prompt has no line end, so this receive times out and returns nothing, but the four
    // characters stay in the buffer, where bufferedCount finds them.
    QCOMPARE(ser.RecvString(150), std::string());
    QCOMPARE(ser.LastError(), ErrTimeout);
    QCOMPARE(ser.bufferedCount(), std::size_t{4}); // "DIO>", no line end
    QVERIFY(device.state().power);
    // The length 7 is given explicitly because the literal contains zeros; without it the string
    // would end after the 0x03.
    QCOMPARE(device.bytesReceived(), std::string("\x03\0\0\0\nW\n", 7));
}

void TestSimPty::faultyAnswers_data() {
    QTest::addColumn<PtyDevice::Options>("options");
    QTest::addColumn<std::string>("input");
    QTest::addColumn<std::string>("answer");
    QTest::addColumn<DeviceMode>("mode"); // afterwards: shows which bytes the device acted on

    const auto BB = DeviceMode::Bitbang;
    const auto RW = DeviceMode::RawWire;

    // Each row starts from fresh options, so a fault set for one row cannot leak into the next.
    PtyDevice::Options options = bitbangOptions();
    QTest::newRow("well-behaved") << options << bytes({0x00, 0x05}) << std::string("BBIO1RAW1")
                                  << RW;

    options = bitbangOptions();
    // A silent device still records what it receives but does not act on it: the 0x05 leaves it in
    // bitbang mode.
    options.faults.silent = true;
    QTest::newRow("silent") << options << bytes({0x00, 0x05}) << std::string() << BB;

    options = bitbangOptions();
    // The limit counts answered commands, not reply bytes: 0x00 and 0x14 get their full replies,
    // and the 0x05 after them is neither answered nor acted on.
    options.faults.answerFirst = 2;
    QTest::newRow("answers the first two")
        << options << bytes({0x00, 0x14, 0x05}) << "BBIO1" + bytes({0x00, 0x00}) << BB;

    options = bitbangOptions();
    // Zero is a real limit, distinct from leaving the field unset: not even the first command is
    // answered.
    options.faults.answerFirst = 0;
    QTest::newRow("answers none") << options << bytes({0x05}) << std::string() << BB;

    options = bitbangOptions();
    // Garbled replies have every bit inverted: R is 0x52 and arrives as 0xAD, A is 0x41 and
    // arrives as 0xBE. Only the answer is wrong; the command is carried out, so the mode ends as
    // raw-wire.
    options.faults.garbleAfter = 1;
    QTest::newRow("answers wrongly after the first")
        << options << bytes({0x00, 0x05}) << "BBIO1" + bytes({0xAD, 0xBE, 0xA8, 0xCE}) << RW;

    options = bitbangOptions();
    options.faults.stray = "xy";
    QTest::newRow("stray bytes before every reply")
        << options << bytes({0x00, 0x14, 0x05}) << "xyBBIO1xy" + bytes({0x00, 0x00}) + "xyRAW1"
        << RW;

    // Default options start at the text terminal. There the echo of the a and the response to the
    // return are separate replies, so the stray byte appears twice.
    options = PtyDevice::Options{};
    options.faults.stray = bytes({0xFF});
    QTest::newRow("stray byte at the terminal")
        << options << std::string("a\r")
        << bytes({0xFF}) + "a" + bytes({0xFF}) + "\r\nSyntax error at char 1\r\nHiZ>"
        << DeviceMode::TextTerminal;
}

void TestSimPty::faultyAnswers() {
    QFETCH(PtyDevice::Options, options);
    QFETCH(std::string, input);
    QFETCH(std::string, answer);
    QFETCH(DeviceMode, mode);

    PtyDevice device(options);
    TBlockSerial ser;
    QVERIFY(connectTo(ser, device.portPath()));
    send(ser, input);
    QCOMPARE(collect(ser), answer);
    // For rows with no answer, collect proves only that the line was quiet; this makes sure the
    // device has taken the whole input before its record and mode are compared.
    QVERIFY(device.waitForReceived(input.size(), 1s));
    QCOMPARE(device.bytesReceived(), input);
    QCOMPARE(int(device.state().mode), int(mode));
}

void TestSimPty::byteGapSpacesReplyBytes() {
    PtyDevice::Options options = bitbangOptions();
    options.faults.byteGap = 30ms;
    PtyDevice device(options);
    TBlockSerial ser;
    QVERIFY(connectTo(ser, device.portPath()));

    QElapsedTimer timer;
    timer.start();
    send(ser, bytes({0x00}));
    QCOMPARE(ser.RecvBufferStr(5, 500), std::string("BBIO1"));
    // Five bytes have four gaps between them, so at least 120 ms pass.
    QVERIFY(timer.elapsed() >= 4 * 30);

    // The log is read only once the device counts all five bytes as sent, as the host may hold the
    // last one earlier.
    QVERIFY(device.waitForSent(5, 1s));
    const std::vector<LoggedByte> out = outgoing(device.byteLog());
    QCOMPARE(out.size(), std::size_t{5});
    for (std::size_t i = 1; i < out.size(); ++i)
        QVERIFY(out[i].at - out[i - 1].at >= 30ms);
}

void TestSimPty::hardwareTimingHoldsReplies_data() {
    QTest::addColumn<LineTimingOptions>("line");
    QTest::addColumn<qint64>("atLeastUs"); // from the 0x00 sent to "BBIO1" read

    LineTimingOptions paced;
    paced.paceBytes = true;
    // A byte takes ten bits on the line, 86.8 us at 115200 baud. Rounding down to 86 keeps the
    // bound below the true time: six bytes make 516 us.
    QTest::newRow("paced: 1 byte in, 5 out") << paced << qint64{6 * 86};
    LineTimingOptions lowLatency = paced;
    lowLatency.latencyTimer = 1ms;
    // Only the incoming byte and the timer are counted, 1086 us in total. The reply's own line
    // time is left out, which keeps this a lower bound.
    QTest::newRow("1 ms latency timer") << lowLatency << qint64{86 + 1000};
    LineTimingOptions ft232Default = paced;
    ft232Default.latencyTimer = 16ms;
    QTest::newRow("16 ms latency timer") << ft232Default << qint64{86 + 16'000};
}

void TestSimPty::hardwareTimingHoldsReplies() {
    QFETCH(LineTimingOptions, line);
    QFETCH(qint64, atLeastUs);

    PtyDevice::Options options = bitbangOptions();
    options.line = line;
    PtyDevice device(options);
    TBlockSerial ser;
    QVERIFY(connectTo(ser, device.portPath()));

    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        send(ser, bytes({0x00}));
        QCOMPARE(ser.RecvBufferStr(5, 500), std::string("BBIO1"));
        const qint64 tookUs = timer.nsecsElapsed() / 1000;
        QVERIFY2(tookUs >= atLeastUs, qPrintable(QString::number(tookUs)));
    }
    // A held reply arrives in one piece, as one USB packet does.
    if (line.latencyTimer) {
        // Three rounds of five bytes make 15. The loop below steps from reply to reply and
        // compares the time stamps of its first and last byte.
        QVERIFY(device.waitForSent(15, 1s));
        const std::vector<LoggedByte> out = outgoing(device.byteLog());
        QCOMPARE(out.size(), std::size_t{15});
        for (std::size_t i = 0; i < out.size(); i += 5)
            QVERIFY(out[i + 4].at == out[i].at);
    }
}

void TestSimPty::fullUsbBatchGoesBeforeTheTimer() {
    // 13 re-entries give 65 reply bytes: the first 62 fill a packet and go at
    // once, the last three wait for the (long) latency timer.
    PtyDevice::Options options = bitbangOptions();
    options.line.paceBytes = true;
    options.line.latencyTimer = 255ms;
    PtyDevice device(options);
    TBlockSerial ser;
    QVERIFY(connectTo(ser, device.portPath()));

    QElapsedTimer timer;
    timer.start();
    send(ser, std::string(13, '\0'));
    std::string expected;
    for (int i = 0; i < 13; ++i)
        expected += "BBIO1";
    QCOMPARE(ser.RecvBufferStr(62, 200), expected.substr(0, 62));
    // The limit lies below the 255 ms timer, so passing it shows that the packet went because it
    // was full. At about 87 us a byte, 62 bytes need only some 5.4 ms.
    QVERIFY2(timer.elapsed() < 200, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(ser.RecvBufferStr(3, 500), expected.substr(62));
    QVERIFY2(timer.elapsed() >= 255, qPrintable(QString::number(timer.elapsed())));
}

// While the self-test's checks run or a count is made the device reads
// nothing from the line: bytes sent meanwhile wait in its receive buffer and
// are taken, in order, once it is done.
void TestSimPty::busyReadsNothingFromTheLine_data() {
    QTest::addColumn<BitbangWorld>("world");
    QTest::addColumn<std::string>("sent"); // all at once
    QTest::addColumn<std::string>("answers");
    QTest::addColumn<int>("lastAfterMs"); // the last answer byte, at the earliest

    // All three rows share this setup, but the two failures apply to the short test 0x10 alone;
    // the 0x11 row expects 0x00.
    BitbangWorld counting;
    counting.firmware = Firmware::V6_1;
    counting.frequency = 100'000;
    counting.shortTestFailures = 2;
    QTest::newRow("the board test leaves its loop by the 0xFF sent with it")
        << counting << bytes({0x10, 0xFF}) << bytes({0x02, 0x01}) << 200;
    QTest::newRow("and a 0x00 after it is answered in bitbang mode")
        << counting << bytes({0x11, 0xFF, 0x00}) << bytes({0x00, 0x01}) + "BBIO1" << 300;
    // The count is sent highest byte first, and its lowest byte reads as zero: 100000 is
    // 0x000186A0, while the expected answer is 0x00018600, or 99840.
    QTest::newRow("a count's answer comes before the stop's BBIO1")
        << counting << bytes({0x16, 0x00}) << bytes({0x00, 0x01, 0x86, 0x00}) + "BBIO1" << 1000;
}

void TestSimPty::busyReadsNothingFromTheLine() {
    QFETCH(BitbangWorld, world);
    QFETCH(std::string, sent);
    QFETCH(std::string, answers);
    QFETCH(int, lastAfterMs);

    PtyDevice::Options options = bitbangOptions();
    options.bitbang = world;
    PtyDevice device(options);
    TBlockSerial ser;
    QVERIFY(connectTo(ser, device.portPath()));
    QElapsedTimer timer;
    timer.start();
    send(ser, sent);
    QVERIFY(device.waitForReceived(sent.size(), 1000ms));
    // Taken, but not yet read: a board test is still in its loop meanwhile.
    QCOMPARE(device.state().inTestLoop, sent.front() != '\x16');
    QCOMPARE(ser.RecvBufferStr(static_cast<int>(answers.size()), 3000), answers);
    QVERIFY2(timer.elapsed() >= lastAfterMs, qPrintable(QString::number(timer.elapsed())));
    const DeviceState state = device.state();
    QCOMPARE(state.mode, DeviceMode::Bitbang);
    QVERIFY(!state.inTestLoop);
    QCOMPARE(collect(ser), std::string());
}

// A fifth byte while four wait: from then on the v3 in a binary mode hears
// nothing more, as the real one until it is unplugged. A v4's USB holds the
// bytes back instead: all are taken once the self-test is done.
void TestSimPty::aFifthWaitingByteOverrunsTheReceiveBuffer_data() {
    QTest::addColumn<Firmware>("firmware");
    QTest::addColumn<bool>("overruns");
    QTest::newRow("v3") << Firmware::V5_10 << true;
    QTest::newRow("v4") << Firmware::V7_1 << false;
}

void TestSimPty::aFifthWaitingByteOverrunsTheReceiveBuffer() {
    QFETCH(Firmware, firmware);
    QFETCH(bool, overruns);
    PtyDevice::Options options = bitbangOptions();
    options.bitbang.firmware = firmware;
    PtyDevice device(options);
    TBlockSerial ser;
    QVERIFY(connectTo(ser, device.portPath()));
    // The 0x10 starts the self-test and the five bytes behind it have to wait. On the v3 the first
    // four are echoed afterwards and 0x45 is lost.
    send(ser, bytes({0x10, 0x41, 0x42, 0x43, 0x44, 0x45}));
    const std::string echoed = overruns ? bytes({0x00, 0x41, 0x42, 0x43, 0x44})
                                        : bytes({0x00, 0x41, 0x42, 0x43, 0x44, 0x45});
    QCOMPARE(ser.RecvBufferStr(static_cast<int>(echoed.size()), 1000), echoed);
    QCOMPARE(device.state().overrun, overruns);
    // A device that still listens leaves the test loop at 0xFF with 0x01 and answers the 0x00 with
    // BBIO1. An overrun one says nothing to either.
    send(ser, bytes({0xFF, 0x00}));
    QCOMPARE(collect(ser), overruns ? std::string() : bytes({0x01}) + "BBIO1");
    QCOMPARE(stateReport(device.state()).ends_with(" overrun"), overruns);
}

void TestSimPty::hangUpAfterBytes() {
    PtyDevice::Options options = bitbangOptions();
    options.faults.hangUpAfter = 3;
    // The flag is atomic because the callback may run on the device's thread, and it is declared
    // before the device so that it outlives it.
    std::atomic<bool> calledBack = false;
    options.onHangUp = [&calledBack] { calledBack = true; };
    PtyDevice device(options);
    TBlockSerial ser;
    QVERIFY(connectTo(ser, device.portPath()));

    send(ser, bytes({0x00, 0x00}));
    QCOMPARE(ser.RecvBufferStr(10, 500), std::string("BBIO1BBIO1"));
    QVERIFY(!device.hungUp());

    // The third byte reaches the limit: it is recorded as received, but the port goes away instead
    // of a third BBIO1.
    send(ser, bytes({0x00}));
    QVERIFY(device.waitForHangUp(2s));
    // Checked without a wait of its own, so onHangUp has to have run before waitForHangUp returns.
    QVERIFY(calledBack);

    // The port is gone: a receive ends at once, a send fails.
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(ser.RecvByte(500), 0);
    QCOMPARE(ser.LastError(), ErrTimeout);
    QVERIFY2(timer.elapsed() < 250, "a receive on a hung-up port does not wait");
    ser.SendByte(0x00);
    QCOMPARE(ser.LastError(), EIO);
    QCOMPARE(device.bytesReceived(), std::string(3, '\0'));
    QCOMPARE(device.bytesSent(), std::string("BBIO1BBIO1"));
}

void TestSimPty::hangUpAtStart() {
    PtyDevice::Options options;
    options.faults.hangUpAfter = 0;
    PtyDevice device(options);
    // Without this wait Connect could get in before the port is gone and succeed.
    QVERIFY(device.waitForHangUp(2s));
    TBlockSerial ser;
    ser.Connect(device.portPath());
    QVERIFY(ser.LastError() != 0);
    QVERIFY(!ser.isOpen());
}

void TestSimPty::floodIsPacedAndEndsWithTheDevice() {
    PtyDevice::Options options;
    options.faults.flood = true;
    options.faults.floodPattern = "0123456789";
    // Held by pointer so that the device can be destroyed in mid-test while the host's end stays
    // open.
    auto device = std::make_unique<PtyDevice>(options);
    TBlockSerial ser;
    QVERIFY(connectTo(ser, device->portPath()));

    // A line that never ends: the bound ends the receive with everything kept.
    QElapsedTimer timer;
    timer.start();
    // Digits keep coming, so the 500 ms quiet time does not run out; the 300 ms total in RecvBound
    // ends the call. SIZE_MAX leaves the byte count without a practical limit.
    QCOMPARE(ser.RecvString(500, RecvBound{SIZE_MAX, 300ms}), std::string());
    QCOMPARE(ser.LastError(), ErrTimeout);
    const auto elapsedMs = static_cast<double>(timer.elapsed());
    const auto got = static_cast<double>(ser.bufferedCount());
    // About 11.5 bytes a millisecond, never more than that plus one burst.
    QVERIFY2(got >= elapsedMs * 11.52 * 0.3, QByteArray::number(got).constData());
    QVERIFY2(got <= elapsedMs * 11.52 * 1.2 + 4096, QByteArray::number(got).constData());
    const std::string head = ser.RecvBufferStr(static_cast<int>(got), 0);
    for (std::size_t i = 1; i < head.size(); ++i)
        QCOMPARE(head[i], char('0' + (head[i - 1] - '0' + 1) % 10));

    // Replies come mixed into the flood.
    send(ser, std::string(20, '\0'));
    std::string stream;
    // The pieces are joined before searching, so a reply split between two reads is still found.
    // The cap of 100 reads, 25600 bytes at most, ends the loop if no reply comes.
    for (int i = 0; i < 100 && stream.find("BBIO1") == std::string::npos; ++i)
        stream += ser.RecvBufferStr(256, 500);
    QVERIFY(stream.find("BBIO1") != std::string::npos);

    // The flood ends with the device.
    device.reset();
    std::size_t tail = 0;
    for (;;) {
        // Bytes sent before the end may still be on their way and are drained first; the cap below
        // turns a flood that goes on into a failure instead of an endless loop.
        ser.RecvByte(200);
        if (ser.LastError() != 0)
            break;
        QVERIFY(++tail < 100'000);
    }
    QCOMPARE(ser.RecvByte(100), 0);
    QCOMPARE(ser.LastError(), ErrTimeout);
    QCOMPARE(ser.bufferedCount(), std::size_t{0});
}

// The text terminal's b command switches the device's line; from then on a
// host at another speed reads garbled bytes and is garbled in turn, unless
// the device speaks USB itself (hardware v4).
void TestSimPty::lineSpeed_data() {
    QTest::addColumn<Firmware>("firmware");
    QTest::addColumn<int>("divider");  // b 10 N
    QTest::addColumn<int>("hostBaud"); // set after "Space to continue"
    QTest::addColumn<bool>("answers"); // the space and twenty zeros go through

    // The device's speed is 4000000 / (divider + 1): 1 gives 2000000, 3 gives 1000000, 7 gives
    // 500000 and 15 gives 250000. Rows that expect answers on a v3 set the host to exactly that.
    QTest::newRow("v3, host follows to 2M") << Firmware::V5_10 << 1 << 2000000 << true;
    QTest::newRow("v3, host follows to 250000") << Firmware::V6_1 << 15 << 250000 << true;
    QTest::newRow("v3, host stays at 115200") << Firmware::V5_10 << 1 << 115200 << false;
    QTest::newRow("v3, host faster than the device") << Firmware::V5_10 << 7 << 1000000 << false;
    QTest::newRow("v3, host slower than the device") << Firmware::V5_10 << 3 << 500000 << false;
    QTest::newRow("v4, host stays at 115200") << Firmware::V7_1 << 1 << 115200 << true;
}

void TestSimPty::lineSpeed() {
    QFETCH(Firmware, firmware);
    QFETCH(int, divider);
    QFETCH(int, hostBaud);
    QFETCH(bool, answers);

    PtyDevice::Options options;
    options.bitbang.firmware = firmware;
    PtyDevice device(options);
    TBlockSerial ser;
    QVERIFY(connectTo(ser, device.portPath()));
    const std::string command = "b 10 " + std::to_string(divider) + "\r";
    send(ser, command);
    // The host is still at 115200 here, so reading the text cleanly shows that it was sent before
    // the line changed speed.
    QCOMPARE(collect(ser), command + "\nAdjust your terminal\r\nSpace to continue\r\n");
    const int deviceBaud = 4'000'000 / (divider + 1);
    QCOMPARE(device.state().lineBaud, std::uint32_t(deviceBaud));

    ser.Config(hostBaud, 8, 'N', 0, false, false);
    QCOMPARE(ser.LastError(), 0);
    send(ser, " ");
    send(ser, std::string(20, '\0'));
    const std::string got = collect(ser);
    if (answers) {
        // The space brings back the prompt, and the twenty zeros then lead to a single BBIO1.
        QCOMPARE(got, std::string("\r\nHiZ>BBIO1"));
        QCOMPARE(device.state().mode, DeviceMode::Bitbang);
    } else {
        // Garbled bytes may well arrive, so only the absence of both proper answers is checked,
        // not the content.
        QVERIFY(got.find("BBIO1") == std::string::npos);
        QVERIFY(got.find("HiZ>") == std::string::npos);
    }
    // The steps below rely on a line speed that matters and on a v3 identification, neither of
    // which fits this firmware.
    if (firmware == Firmware::V7_1)
        return;
    // The host at the device's speed gets its answers whatever came before.
    ser.Config(deviceBaud, 8, 'N', 0, false, false);
    // After a mismatch the device may still be waiting for its space. A clean space and twenty
    // zeros bring it to bitbang mode in either case, and the collects throw away whatever it says
    // on the way.
    if (!answers) {
        send(ser, " ");
        collect(ser);
        send(ser, std::string(20, '\0'));
        collect(ser);
    }
    send(ser, bytes({0x00}));
    QCOMPARE(collect(ser), std::string("BBIO1"));
    // A reset: its 0x01 at the old speed, its text at 115200.
    send(ser, bytes({0x0F}));
    const std::string reset = collect(ser);
    QCOMPARE(reset.substr(0, 1), bytes({0x01}));
    // The host is still at the old speed while the text comes at 115200, so it must not be
    // readable.
    QVERIFY(reset.find("Bus Pirate") == std::string::npos);
    QCOMPARE(device.state().lineBaud, PowerUpBaud);
    ser.Config(115200, 8, 'N', 0, false, false);
    send(ser, "i\r");
    QVERIFY(collect(ser).find("Bus Pirate v3") != std::string::npos);
}

void TestSimPty::varyingInputs() {
    PtyDevice::Options options = bitbangOptions();
    options.probeVaries = true;
    options.probeCycle = 200ms;
    options.inputsVary = true;
    options.inputStep = 10ms;
    PtyDevice device(options);

    // The starting values are the wrong way round on purpose: the first sample replaces both.
    std::uint16_t lowest = 1023;
    std::uint16_t highest = 0;
    std::set<int> levels;
    // Fifty samples at least 5 ms apart span 250 ms, more than one 200 ms probe cycle and about 25
    // steps of the input levels.
    for (int i = 0; i < 50; ++i) {
        const DeviceState state = device.state();
        QVERIFY(state.probeValue <= 1023);
        QVERIFY(state.inputLevels <= 0x1F);
        lowest = std::min(lowest, state.probeValue);
        highest = std::max(highest, state.probeValue);
        levels.insert(state.inputLevels);
        std::this_thread::sleep_for(5ms);
    }
    QVERIFY2(lowest < 200 && highest > 800, "the probe sweeps its range");
    QVERIFY(levels.size() >= 8);

    // The readings on the wire move too.
    TBlockSerial ser;
    QVERIFY(connectTo(ser, device.portPath()));
    std::set<std::string> readings;
    for (int i = 0; i < 5; ++i) {
        send(ser, bytes({0x14}));
        readings.insert(ser.RecvBufferStr(2, 500));
        std::this_thread::sleep_for(37ms);
    }
    QVERIFY(readings.size() >= 3);

    // Fixing a value stops it from varying.
    device.setProbeValue(7);
    device.setInputLevels(0x13);
    send(ser, bytes({0x14, 0x5F}));
    // One send carries both commands and the replies come in order: 7 as 00 07, then 0x13 with
    // 0x40 added as 0x53.
    QCOMPARE(ser.RecvBufferStr(3, 500), bytes({0x00, 0x07, 0x53}));
    // Three input steps pass in this time, so levels that still varied would have moved.
    std::this_thread::sleep_for(30ms);
    QCOMPARE(device.state().probeValue, std::uint16_t{7});
    QCOMPARE(device.state().inputLevels, std::uint8_t{0x13});
}

void TestSimPty::logFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("bytes.log");
    {
        PtyDevice::Options options;
        options.logPath = path.toStdString();
        PtyDevice device(options);
        TBlockSerial ser;
        QVERIFY(connectTo(ser, device.portPath()));
        send(ser, std::string(20, '\0'));
        QCOMPARE(ser.RecvBufferStr(5, 500), std::string("BBIO1"));
    } // the device closes its log

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // Twenty zeros in and five reply bytes out, one line each.
    QCOMPARE(lines.size(), 25);
    // A line holds seconds with six decimals, the direction, two hex digits and, for visible ASCII
    // only, the character itself. A 0x00 therefore has no fourth field.
    const QRegularExpression format(R"(^(\d+\.\d{6}) (in|out) ([0-9A-F]{2})( [!-~])?$)");
    double previous = 0;
    QStringList entries;
    for (const QString& line : lines) {
        const auto match = format.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const double seconds = match.captured(1).toDouble();
        // Equal times are allowed, as bytes handled together may share a stamp.
        QVERIFY(seconds >= previous);
        previous = seconds;
        // Dropping the first field, the time, leaves text that can be compared exactly.
        entries << line.section(' ', 1);
    }
    for (int i = 0; i < 20; ++i)
        QCOMPARE(entries[i], QString("in 00"));
    QCOMPARE(entries.mid(20),
             (QStringList{"out 42 B", "out 42 B", "out 49 I", "out 4F O", "out 31 1"}));
}

void TestSimPty::unwritableLogFileThrows() {
    PtyDevice::Options options;
    options.logPath = "/nonexistent-directory/bytes.log";
    // The constructor itself has to throw, so a caller learns of a bad log path before any byte is
    // exchanged.
    QVERIFY_THROWS_EXCEPTION(std::system_error, PtyDevice{options});
}

// The guiless main sets up a core application only, so the test runs without a display. The moc
// file is included below because the Q_OBJECT class is defined in this source file, not in a
// header.
QTEST_GUILESS_MAIN(TestSimPty)
#include "tst_sim_pty.moc"
