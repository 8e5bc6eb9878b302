// The emulated device's probe stream: the signals it carries, its command-line
// form, the model's mode, and the samples on a real pseudo-terminal at the
// wire's pace, through TBlockSerial as the program reads them, with the stop,
// the stall and the hang-up.

#include "serial/tblockserial.h"
#include "sim/bus_pirate_model.h"
#include "sim/pty_device.h"
#include "sim/sim_command_line.h"
#include "sim/stream_signal.h"
#include "tests/support/qtest_printers.h"

#include <QElapsedTimer>
#include <QTest>
#include <optional>

using namespace quorvane::sim;
using quorvane::serial::TBlockSerial;
using namespace std::chrono_literals;
using Kind = StreamSignal::Kind;

// QTest carries table columns as QVariant values, so the types used with addColumn and QFETCH are
// declared as metatypes here, before their first use.
Q_DECLARE_METATYPE(std::optional<StreamSignal>)
Q_DECLARE_METATYPE(StreamSignal)

namespace {

// LastError is checked after each step, so a port that failed to open is never configured. A test
// goes on only when this returns true.
bool connectTo(TBlockSerial& ser, const std::string& path) {
    ser.Connect(path);
    if (ser.LastError() != 0)
        return false;
    ser.Config(115200, 8, 'N', 0, false, false);
    return ser.LastError() == 0;
}

// What arrives until the line has been quiet for `quiet` ms or `limit` passed.
std::string readFor(TBlockSerial& ser, std::chrono::milliseconds limit, int quiet = 200) {
    std::string got;
    QElapsedTimer timer;
    timer.start();
    // The limit is tested only between packets, so the last RecvPacket can run past it. A steady
    // stream ends here; a finished one ends at the empty packet.
    while (timer.elapsed() < limit.count()) {
        const std::string packet = ser.RecvPacket(quiet);
        if (packet.empty())
            break;
        got += packet;
    }
    return got;
}

std::vector<int> samplesOf(const std::string& wire) {
    std::vector<int> samples;
    // Samples are two bytes, high byte first: 0x02 0xBC gives 700. An odd last byte is dropped, so
    // callers that care about whole samples check the size themselves.
    for (std::size_t i = 0; i + 1 < wire.size(); i += 2)
        samples.push_back((static_cast<std::uint8_t>(wire[i]) << 8) |
                          static_cast<std::uint8_t>(wire[i + 1]));
    return samples;
}

// Index of the first sample that breaks the counting sequence; size() if none.
std::size_t firstBreak(const std::vector<int>& samples) {
    // The count must begin at 0 and return to 0 after 1023. An empty list also returns its size,
    // so callers check separately that enough arrived.
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != static_cast<int>(i % 1024))
            return i;
    return samples.size();
}

// Starting in bitbang mode lets a test begin the stream with a single 0x15, with no mode entry
// first.
PtyDevice::Options streaming(StreamSignal signal) {
    PtyDevice::Options options;
    options.start = StartState::Bitbang;
    options.streamSignal = signal;
    options.keepByteLog = false;
    return options;
}

} // namespace

class SimStreamTest : public QObject {
    Q_OBJECT

private slots:
    void waves_data();
    void waves();
    void signalsFromTheCommandLine_data();
    void signalsFromTheCommandLine();
    void theModelSwallowsTheStopByte();
    void samplesCountAtTheWiresPaceAndStopWhole();
    void aStallFallsSilentButStillAnswers();
    void aHangUpMidStream();
};

void SimStreamTest::waves_data() {
    QTest::addColumn<StreamSignal>("signal");
    QTest::addColumn<quint64>("number");
    QTest::addColumn<int>("reading");

    QTest::newRow("adc: the probe's setting") << StreamSignal{Kind::Probe} << quint64(9) << 700;
    QTest::newRow("count") << StreamSignal{Kind::Count} << quint64(5) << 5;
    QTest::newRow("count wraps at 1024") << StreamSignal{Kind::Count} << quint64(1025) << 1;
    // The wire's 11520 bytes a second make 5760 two-byte samples, so 60 Hz has a period of 96
    // samples: the quarter is sample 24, three quarters is 72. The readings swing 410 either side
    // of 512, from 102 to 922.
    QTest::newRow("sine at its start") << StreamSignal{Kind::Sine, 60} << quint64(0) << 512;
    QTest::newRow("sine at a quarter period") << StreamSignal{Kind::Sine, 60} << quint64(24) << 922;
    QTest::newRow("sine at three quarters") << StreamSignal{Kind::Sine, 60} << quint64(72) << 102;
    // Samples 47 and 48 sit on either side of the half period, so a switch that is off by one
    // sample fails one of these rows.
    QTest::newRow("square, first half") << StreamSignal{Kind::Square, 60} << quint64(47) << 922;
    QTest::newRow("square, second half") << StreamSignal{Kind::Square, 60} << quint64(48) << 102;
    QTest::newRow("square, next period") << StreamSignal{Kind::Square, 60} << quint64(96) << 922;
}

void SimStreamTest::waves() {
    QFETCH(StreamSignal, signal);
    QFETCH(quint64, number);
    QFETCH(int, reading);
    // 700 stands for the probe's own reading; only the adc row expects it back, the other signals
    // must ignore it.
    QCOMPARE(int(streamSample(signal, number, 700)), reading);
}

void SimStreamTest::signalsFromTheCommandLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<StreamSignal>>("signal");

    QTest::newRow("adc") << "adc" << std::optional{StreamSignal{Kind::Probe}};
    QTest::newRow("count") << "count" << std::optional{StreamSignal{Kind::Count}};
    QTest::newRow("sine") << "sine:50" << std::optional{StreamSignal{Kind::Sine, 50}};
    QTest::newRow("square, fractional")
        << "square:0.5" << std::optional{StreamSignal{Kind::Square, 0.5}};
    // Half of 5760 samples a second is 2880 Hz, so 2881 is the first whole frequency to be
    // refused.
    QTest::newRow("above half the sample rate") << "sine:2881" << std::optional<StreamSignal>{};
    QTest::newRow("zero hertz") << "square:0" << std::optional<StreamSignal>{};
    QTest::newRow("no frequency") << "sine:" << std::optional<StreamSignal>{};
    QTest::newRow("trailing text") << "sine:50Hz" << std::optional<StreamSignal>{};
    QTest::newRow("unknown") << "triangle:5" << std::optional<StreamSignal>{};
}

void SimStreamTest::signalsFromTheCommandLine() {
    QFETCH(QString, text);
    QFETCH(std::optional<StreamSignal>, signal);

    QCOMPARE(parseStreamSignal(text.toStdString()), signal);
    // The same text goes through the whole command line, which must accept and refuse exactly what
    // parseStreamSignal does, and name the option in its error.
    const auto parsed = parseSimCommandLine({"--stream", text.toStdString()});
    QCOMPARE(parsed.commandLine.has_value(), signal.has_value());
    if (signal)
        QCOMPARE(parsed.commandLine->device.streamSignal, *signal);
    else
        QVERIFY(parsed.error.find("--stream") != std::string::npos);
}

void SimStreamTest::theModelSwallowsTheStopByte() {
    BusPirateModel model(StartState::Bitbang);
    QVERIFY(model.feed(0x15).empty());
    QCOMPARE(model.state().mode, DeviceMode::ProbeStream);
    QCOMPARE(stateReport(model.state()).substr(0, 11), std::string("mode=stream"));

    QVERIFY(model.feed(0x14).empty()); // any byte, even a command, only stops it
    QCOMPARE(model.state().mode, DeviceMode::Bitbang);
    // The 0x00 that was not swallowed gets the bitbang greeting, which shows that the stop byte
    // used up only itself.
    QCOMPARE(model.feed(0x00), (std::vector<Output>{Output{{}, "BBIO1"}}));
}

void SimStreamTest::samplesCountAtTheWiresPaceAndStopWhole() {
    PtyDevice device(streaming(StreamSignal{Kind::Count}));
    TBlockSerial ser;
    QVERIFY(connectTo(ser, device.portPath()));

    QElapsedTimer timer;
    timer.start();
    ser.SendByte(0x15);
    std::string wire = readFor(ser, 300ms);
    ser.SendByte(0x00); // the stop: swallowed, the sample on its way finished
    // Here the quiet ends the read: once stopped, the line falls silent for 100 ms. The bytes join
    // the first part, so the count is checked across the stop.
    wire += readFor(ser, 2s, 100);
    // The time includes the final quiet wait, so the pace check below is an upper bound only; it
    // does not show that the stream keeps up with the wire.
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;

    // Without this, an empty capture would pass the evenness, counting and pace checks.
    QVERIFY(wire.size() > 100);
    QCOMPARE(wire.size() % 2, std::size_t(0));
    const std::vector<int> samples = samplesOf(wire);
    QCOMPARE(firstBreak(samples), samples.size());
    // Never faster than the wire: 11520 bytes a second.
    QVERIFY2(static_cast<double>(wire.size()) <= seconds * 11520.0 + 2,
             qPrintable(QString("%1 bytes in %2 s").arg(wire.size()).arg(seconds)));
    QVERIFY(device.waitForState([](const DeviceState& s) { return s.mode == DeviceMode::Bitbang; },
                                1s));

    ser.SendByte(0x00);
    QCOMPARE(readFor(ser, 1s, 100), std::string("BBIO1"));
}

void SimStreamTest::aStallFallsSilentButStillAnswers() {
    PtyDevice::Options options = streaming(StreamSignal{Kind::Count});
    // The fault counts samples, not bytes: 100 samples are the 200 bytes expected below.
    options.faults.streamStallAfter = 100;
    PtyDevice device(options);
    TBlockSerial ser;
    QVERIFY(connectTo(ser, device.portPath()));

    ser.SendByte(0x15);
    const std::string wire = readFor(ser, 2s);

    QCOMPARE(wire.size(), std::size_t(200));
    QCOMPARE(firstBreak(samplesOf(wire)), std::size_t(100));
    QCOMPARE(device.state().mode, DeviceMode::ProbeStream);
    // The stalled device is still in stream mode, so the first 0x00 is swallowed as the stop and
    // only the second is answered, giving a single BBIO1.
    ser.SendByte(0x00);
    ser.SendByte(0x00);
    QCOMPARE(readFor(ser, 1s, 100), std::string("BBIO1"));
}

void SimStreamTest::aHangUpMidStream() {
    PtyDevice::Options options = streaming(StreamSignal{Kind::Count});
    options.faults.streamHangUpAfter = 50;
    PtyDevice device(options);
    TBlockSerial ser;
    QVERIFY(connectTo(ser, device.portPath()));

    ser.SendByte(0x15);
    QVERIFY(device.waitForHangUp(2s));
    const std::string wire = readFor(ser, 1s, 50);

    // 50 samples are 100 bytes at most; fewer are accepted, since what was still unread at the
    // hang-up may be lost.
    QVERIFY(wire.size() <= 100);
    // Halving rounds down just as samplesOf drops an odd byte: 75 bytes would give 37 samples, all
    // of which must count correctly.
    QCOMPARE(firstBreak(samplesOf(wire)), wire.size() / 2);
    QVERIFY(ser.LastError() != 0);
}

QTEST_GUILESS_MAIN(SimStreamTest)
#include "tst_sim_stream.moc"
