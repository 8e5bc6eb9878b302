// The three exchanges that read until the device falls silent, from the window:
// the disconnect's drain of the identification text, the "Info" collection and
// the reply to the "Output power" commands. Each must end against a device that
// never pauses (at 64 KiB or after 10 s of collecting) and against a port that
// fails with an error other than a timeout, and leave the window usable.

#include "tests/support/handler_rig.h"
#include "tests/support/window_texts.h"

#include <QTest>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>

using namespace quorvane;
using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;
using namespace std::chrono_literals;

namespace {

// A scripted line whose port starts failing at a set time: from then on every
// wait for input reports an I/O error at once, without advancing the clock, as
// a port gone bad underneath that never reports a timeout again.
class FailingLine final : public serial::LineBackend {
public:
    explicit FailingLine(VirtualClock& clock)
        : clock_(clock)
        , scripted_(clock) {}

    ScriptedLine& scripted() { return scripted_; }
    void failFrom(Clock::time_point at) { failFrom_ = at; }

    int open(const std::string& name) override { return scripted_.open(name); }
    void close() override { scripted_.close(); }
    [[nodiscard]] bool isOpen() const override { return scripted_.isOpen(); }
    int configure(const serial::LineSettings& settings) override {
        return scripted_.configure(settings);
    }
    serial::WaitResult waitAndRead(Clock::duration timeout, std::string& into) override {
        if (failFrom_ && clock_.now() >= *failFrom_)
            return {serial::WaitOutcome::LineError, EIO};
        return scripted_.waitAndRead(timeout, into);
    }
    int write(std::string_view data, Clock::duration timeout, int timeoutCode) override {
        return scripted_.write(data, timeout, timeoutCode);
    }
    bool waitOutputDrained(Clock::duration timeout) override {
        return scripted_.waitOutputDrained(timeout);
    }

private:
    VirtualClock& clock_;
    ScriptedLine scripted_;
    std::optional<Clock::time_point> failFrom_;
};

struct LoopRig {
    LoopRig() {
        form = std::make_unique<TForm1>(
            [this] {
                auto failing = std::make_unique<FailingLine>(clock);
                line = failing.get();
                auto made = std::make_unique<serial::TBlockSerial>(std::move(failing), clock);
                link = made.get();
                return made;
            },
            clock);
        line->scripted().setResponder([this](std::uint8_t byte, ScriptedLine& l) {
            if (byte == 0x00)
                l.arrive("BBIO1", 1ms);
            else if (byte == 0x0F)
                l.arrive("\x01", 1ms);
            if (onByte)
                onByte(byte, l);
        });
        showWindow(*form);
        click(*form, "ButtonConnect");
        line->scripted().clearRecord();
    }
    ScriptedLine& scripted() { return line->scripted(); }
    [[nodiscard]] Clock::duration since(Clock::time_point t) const { return clock.now() - t; }

    VirtualClock clock;
    FailingLine* line = nullptr;          // owned by `link`
    serial::TBlockSerial* link = nullptr; // owned by the window
    std::function<void(std::uint8_t, ScriptedLine&)> onByte;
    std::unique_ptr<TForm1> form;
};

enum class Exchange { Drain, Info, PowerReply };
enum class Device { FastFlood, SlowTrickle, PortFails };

// What the device keeps sending once the exchange starts collecting: single
// bytes for the drain and Info, complete lines for the power reply. Either
// flood lasts 20 s or more, past both bounds.
std::string endlessData(Exchange exchange, Device device) {
    const std::size_t count = device == Device::FastFlood ? 200'000 : 300;
    if (exchange != Exchange::PowerReply)
        return std::string(count, 'x');
    std::string lines;
    while (lines.size() < count)
        lines += "line\r\n";
    return lines;
}

Clock::duration gapOf(Device device) {
    // Fast: 64 KiB come well within 10 s. Slow: a byte every 100 ms, never the
    // 500 ms (or 1000 ms) of silence that ends a collection.
    return device == Device::FastFlood ? Clock::duration(100us) : Clock::duration(100ms);
}

} // namespace

Q_DECLARE_METATYPE(Exchange)
Q_DECLARE_METATYPE(Device)

class TestReadUntilSilence : public QObject {
    Q_OBJECT

private slots:
    void endsAgainstEndlessDevice_data();
    void endsAgainstEndlessDevice();
};

void TestReadUntilSilence::endsAgainstEndlessDevice_data() {
    QTest::addColumn<Exchange>("exchange");
    QTest::addColumn<Device>("device");
    QTest::addColumn<qint64>("collectStartMs"); // from the click
    QTest::addColumn<qint64>("collectedUs");    // from then to the collection's end

    // The drain starts after the 2000 ms pause, the Info text after the entry,
    // the 1000 ms pause and the acknowledgement; the power reply at once. The
    // data's byte n (from 0) comes 1 ms + n gaps after the start.
    // Fast flood: byte 65535, the 64 KiB-th, ends it: 1 ms + 65535 x 100 us.
    // The power reply counts the text it keeps: first the "BBIO1" a device in
    // binary mode gives each 0x00 of the command's length prefix (15 bytes),
    // then "line" from each 6 bytes of "line\r\n". After 16379 lines 5 bytes
    // are left, and the "line\r" of the next, bytes up to 16379 x 6 + 4 = 98278,
    // fills them: 1 ms + 98278 x 100 us.
    // Slow trickle: the 10 s bound, at the first byte after it (1 ms + 100 x
    // 100 ms), or at the bound itself where the receive waits only that long.
    // Port fails (at 3000 ms): the read that waited for byte 30 returns it
    // and the next one reports the failure.
    QTest::newRow("disconnect drain, fast flood")
        << Exchange::Drain << Device::FastFlood << qint64(2000) << qint64(6'554'500);
    QTest::newRow("disconnect drain, slow trickle")
        << Exchange::Drain << Device::SlowTrickle << qint64(2000) << qint64(10'001'000);
    QTest::newRow("disconnect drain, port fails")
        << Exchange::Drain << Device::PortFails << qint64(2000) << qint64(3'001'000);
    QTest::newRow("info text, fast flood")
        << Exchange::Info << Device::FastFlood << qint64(2 + 1000) << qint64(6'554'500);
    QTest::newRow("info text, slow trickle")
        << Exchange::Info << Device::SlowTrickle << qint64(2 + 1000) << qint64(10'001'000);
    QTest::newRow("info text, port fails")
        << Exchange::Info << Device::PortFails << qint64(2 + 1000) << qint64(3'001'000);
    QTest::newRow("power reply, fast flood")
        << Exchange::PowerReply << Device::FastFlood << qint64(0) << qint64(9'828'800);
    QTest::newRow("power reply, slow trickle")
        << Exchange::PowerReply << Device::SlowTrickle << qint64(0) << qint64(10'000'000);
    QTest::newRow("power reply, port fails")
        << Exchange::PowerReply << Device::PortFails << qint64(0) << qint64(3'001'000);
}

void TestReadUntilSilence::endsAgainstEndlessDevice() {
    QFETCH(Exchange, exchange);
    QFETCH(Device, device);
    QFETCH(qint64, collectStartMs);
    QFETCH(qint64, collectedUs);

    LoopRig rig;
    TForm1& form = *rig.form;
    const auto clickedAt = rig.clock.now();
    const auto collectFrom = clickedAt + std::chrono::milliseconds(collectStartMs);
    constexpr auto failAfter = 3000ms; // of collecting
    if (device == Device::PortFails)
        rig.line->failFrom(collectFrom + failAfter);

    // The data starts with the collection and runs far past its bounds.
    const std::string data = endlessData(exchange, device);
    const auto startData = [&](ScriptedLine& line) {
        line.arriveSpaced(data, collectFrom - rig.clock.now() + 1ms, gapOf(device));
    };
    rig.onByte = [&](std::uint8_t byte, ScriptedLine& line) {
        if (byte == 0x0F ||
            (exchange == Exchange::PowerReply && byte == 0x0A && rig.scripted().sent().size() == 7))
            startData(line);
    };

    const BoxCloser closer;
    Clock::time_point collectionEnd{};
    switch (exchange) {
    case Exchange::Drain:
        click(form, "ButtonConnect");
        collectionEnd = rig.clock.now();
        QVERIFY(!rig.link->isOpen()); // the window let go of the port
        QCOMPARE(linkText(form), Disconnected);
        break;
    case Exchange::Info: {
        click(form, "ButtonInfo");
        QCOMPARE(closer.shown.size(), std::size_t(1));
        const QString text = closer.shown[0].text;
        QVERIFY2(text.size() <= 64 * 1024, qPrintable(QString::number(text.size())));
        QCOMPARE(text, QString(text.size(), QLatin1Char('x')));
        if (device == Device::FastFlood)
            QCOMPARE(text.size(), 64 * 1024);
        // The collection ends where the second entry sends its first 0x00.
        const auto& sent = rig.scripted().sent();
        QCOMPARE(sent.at(1).byte, std::uint8_t(0x0F));
        collectionEnd = sent.at(2).at;
        break;
    }
    case Exchange::PowerReply:
        clickListRow(form, "ListBox2", 0);
        collectionEnd = rig.clock.now();
        QCOMPARE(messageText(form), PowerTurnedOn);
        QCOMPARE(rig.link->bufferedCount(), std::size_t(0));
        break;
    }

    QCOMPARE(collectionEnd - collectFrom, Clock::duration(std::chrono::microseconds(collectedUs)));
    // Never a pause: a bound or the failure ended it (a disconnect closes the
    // port, which forgets what was still to come).
    if (exchange != Exchange::Drain)
        QVERIFY(rig.scripted().pendingInput());
    QVERIFY(form.isVisible());
}

QTEST_MAIN(TestReadUntilSilence)
#include "tst_read_until_silence.moc"
