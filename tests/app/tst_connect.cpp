// Connecting and disconnecting from the window, on a scripted line and a
// virtual clock: what the link and message panels say and in which order,
// which of those texts were painted while the click still waited on the
// device, the button's caption, the link flag, the bytes on the wire and how
// long each click blocked the window. The device at the far end is the
// emulated Bus Pirate's own model. Port names the system cannot open go
// through the real POSIX serial backend.

#include "sim/bus_pirate_model.h"
#include "tests/app/status_paints.h"
#include "tests/support/form_rig.h"
#include "tests/support/qtest_printers.h"
#include "tests/support/window_texts.h"

#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

using quorvane::Clock;
using quorvane::sim::BusPirateModel;
using quorvane::sim::DeviceMode;
using quorvane::sim::StartState;
using quorvane::testing::FormRig;
using quorvane::testing::OsFormRig;
using quorvane::testing::ScriptedLine;
using quorvane::testing::StatusPaints;
using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;
using namespace std::chrono_literals;

namespace {

const QString Bar = QStringLiteral("StatusBar1");
const QString LinkPanel = QStringLiteral("LinkPanel");
const QString MessagePanel = QStringLiteral("MessagePanel");

// One attempt to enter binary mode against a silent line: the 2 ms pause and
// the 500 ms read.
constexpr auto SilentAttempt = 502ms;

QString shown(const QString& link, const QString& message) {
    return StatusPaints::shown(link, message);
}

std::string zeros(int count) {
    return std::string(static_cast<std::size_t>(count), '\0');
}

// The device at the far end of the scripted line.
struct Peer {
    enum class Kind { Silent, TextTerminal, Bitbang };
    Kind kind = Kind::Bitbang;
    std::string strayOnce;     // arrives once, just ahead of the first reply
    Clock::duration byteGap{}; // spaces the bytes of every reply (0: all at once)
};

// Answers what the program sends as the emulated Bus Pirate does, on the
// line's virtual clock; a silent peer takes the bytes and never answers.
class FarEnd {
public:
    explicit FarEnd(Peer peer)
        : peer_(std::move(peer))
        , model_(peer_.kind == Peer::Kind::TextTerminal ? StartState::TextTerminal
                                                        : StartState::Bitbang) {}

    void attach(ScriptedLine& line) {
        if (peer_.kind == Peer::Kind::Silent) {
            line.setResponder({});
            return;
        }
        line.setResponder([this](std::uint8_t byte, ScriptedLine& l) { answer(byte, l); });
    }

    [[nodiscard]] DeviceMode mode() const { return model_.state().mode; }

private:
    void answer(std::uint8_t byte, ScriptedLine& line) {
        for (const quorvane::sim::Output& out : model_.feed(byte)) {
            const std::string bytes = std::exchange(peer_.strayOnce, {}) + out.bytes;
            if (peer_.byteGap == Clock::duration::zero())
                line.arrive(bytes, out.delay);
            else
                line.arriveSpaced(bytes, out.delay, peer_.byteGap);
        }
    }

    Peer peer_;
    BusPirateModel model_;
};

// The window on screen (offscreen platform) over a scripted line, with the
// status bar's paints recorded.
struct Window {
    FormRig<> rig;
    TForm1& form = *rig.form;
    StatusPaints paints{form, [this] { return rig.line->sent().size(); }};

    Window() {
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            qWarning("window not exposed");
        QCoreApplication::processEvents();
    }

    QPushButton& button() const {
        return *form.findChild<QPushButton*>(QStringLiteral("ButtonConnect"));
    }

    // Clicks "Connect"/"Disconnect" with a fresh record of bytes and paints;
    // returns how long the click blocked the window.
    Clock::duration click() {
        rig.line->clearRecord();
        paints.startClick();
        const auto start = rig.clock.now();
        QTest::mouseClick(&button(), Qt::LeftButton);
        return rig.clock.now() - start;
    }
};

// The bytes of the device's reset answer that follow the acknowledgement: the
// identification text and the prompt.
std::size_t resetTextLength() {
    BusPirateModel model(StartState::Bitbang);
    std::size_t length = 0;
    for (const quorvane::sim::Output& out : model.feed(0x0F))
        length += out.bytes.size();
    return length - 1;
}

} // namespace

Q_DECLARE_METATYPE(Peer)
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(Clock::duration)

class TstConnect : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void connect_data();
    void connect();
    void disconnect_data();
    void disconnect();
    void portThatCannotBeOpened_data();
    void portThatCannotBeOpened();
    void settingsRefusedClosesThePortAgain();
    void exceptionInAConnectStepRunsTheFailureSteps_data();
    void exceptionInAConnectStepRunsTheFailureSteps();
    void connectDisconnectConnectReusesTheLink();

private:
    QTemporaryDir dir_;
};

void TstConnect::initTestCase() {
    QVERIFY(dir_.isValid());
}

void TstConnect::connect_data() {
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<int>("zerosSent");
    QTest::addColumn<int>("entryTries"); // of the zeros, the window's own entry's
    QTest::addColumn<Clock::duration>("blocked");
    QTest::addColumn<QString>("outcome");

    using K = Peer::Kind;
    // Nineteen attempts wait out their 500 ms; the twentieth is answered at once.
    QTest::newRow("device at its text terminal")
        << Peer{K::TextTerminal, {}, {}} << 20 << 20 << Clock::duration(19 * SilentAttempt + 2ms)
        << InBinaryMode;
    QTest::newRow("device already in binary bitbang mode")
        << Peer{K::Bitbang, {}, {}} << 1 << 1 << Clock::duration(2ms) << InBinaryMode;
    // After the entry's tries, the states a device can be left in are tried
    // (device/recovery.h): one 0x00 at each of five speeds (20 ms each), 24
    // zeros in steps of four (20 ms each), 4100 in steps of four (1 ms each),
    // and a last look of 250 ms after each of the two runs of zeros.
    QTest::newRow("silent device")
        << Peer{K::Silent, {}, {}} << 21 + 5 + 24 + 4100 << 21
        << Clock::duration(21 * SilentAttempt + 1745ms)
        << QStringLiteral("the Bus Pirate no longer answers: unplug it and plug it in again.");
    // Every later read straddles two replies, so no attempt sees "BBIO1"; the
    // replies are there at once, so no attempt waits. Then the first look of
    // the recovery, with the line emptied first, sees the reply whole, at once.
    const QString foundInBitbang =
        QStringLiteral("Found the Bus Pirate at 115200 baud in binary bitbang mode or a binary "
                       "protocol mode: one 0x00 brought it back.");
    QTest::newRow("one stray byte ahead of the reply")
        << Peer{K::Bitbang, "\xFF", {}} << 22 << 21 << Clock::duration(21 * 2ms) << foundInBitbang;
    QTest::newRow("four stray bytes ahead of the reply")
        << Peer{K::Bitbang, "\xFF\x0D\x0AH", {}} << 22 << 21 << Clock::duration(21 * 2ms)
        << foundInBitbang;
    // Five stray bytes fill the first read exactly; the second read takes the
    // first reply.
    QTest::newRow("five stray bytes ahead of the reply")
        << Peer{K::Bitbang, "HiZ>\x0A", {}} << 2 << 2 << Clock::duration(2 * 2ms) << InBinaryMode;
}

void TstConnect::connect() {
    QFETCH(Peer, peer);
    QFETCH(int, zerosSent);
    QFETCH(int, entryTries);
    QFETCH(Clock::duration, blocked);
    QFETCH(QString, outcome);

    Window w;
    FarEnd device(peer);
    device.attach(*w.rig.line);
    QCOMPARE(linkText(w.form), Disconnected);
    QCOMPARE(messageText(w.form), QString());

    QCOMPARE(w.click(), blocked);

    // The window is connected whatever the device answered.
    QCOMPARE(linkText(w.form), Connected);
    QCOMPARE(messageText(w.form), outcome);
    QCOMPARE(w.button().text(), DisconnectCaption);
    QVERIFY(w.rig.connected());
    QCOMPARE(w.rig.line->openCount(), 1);
    QCOMPARE(w.rig.line->openedName(), std::string("COM1"));
    QCOMPARE(w.rig.line->settings(), BusPirateLine);
    QCOMPARE(w.rig.line->sentBytes(), zeros(zerosSent));

    // Each text set ahead of a wait was on screen before the wait began, the
    // entry's tries after the first as each one's zero went out; the last
    // text waits for the event loop.
    QStringList painted{shown(Connecting, {}), shown(Connected, {}), shown(Connected, Switching)};
    std::vector<std::size_t> sentAtPaints{0, 0, 0};
    for (int attempt = 2; attempt <= entryTries; ++attempt) {
        painted << shown(Connected, QStringLiteral("Switching to binary communication mode: try "
                                                   "%1 of 21 (up to ten seconds)")
                                        .arg(attempt));
        sentAtPaints.push_back(static_cast<std::size_t>(attempt - 1));
    }
    QCOMPARE(w.paints.inClick(Bar), painted);
    QCOMPARE(w.paints.inClick(LinkPanel), painted);
    QCOMPARE(w.paints.inClick(MessagePanel), painted);
    QCOMPARE(w.paints.sentAtPaintsInClick(Bar), sentAtPaints);
    QTRY_VERIFY(w.paints.paintedAfterClick(MessagePanel, shown(Connected, outcome)));
}

void TstConnect::disconnect_data() {
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<Clock::duration>("blocked");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<DeviceMode>("deviceAfter");

    using K = Peer::Kind;
    // The reset's answer is all there after the 2000 ms pause; the drain's last
    // read waits 500 ms for more.
    QTest::newRow("device resets and prints its identification text")
        << Peer{K::Bitbang, {}, {}} << Clock::duration(2500ms) << OutOfBinaryMode
        << DeviceMode::TextTerminal;
    // At 30 ms a byte the identification text is still coming long after the
    // pause: the drain reads to its last byte and then waits 500 ms.
    const auto gap = 30ms;
    const auto lastByte =
        BusPirateModel::ResetDelay + static_cast<int>(resetTextLength() - 1) * gap;
    QVERIFY(lastByte > 2000ms);
    QTest::newRow("identification text still arriving is drained")
        << Peer{K::Bitbang, {}, gap} << Clock::duration(lastByte + 500ms) << OutOfBinaryMode
        << DeviceMode::TextTerminal;
    // The acknowledgement read and the drain's one read each wait 500 ms; the
    // device never acted on the reset.
    QTest::newRow("silent device") << Peer{K::Silent, {}, {}} << Clock::duration(3000ms)
                                   << UnknownError << DeviceMode::Bitbang;
    QTest::newRow("first byte is not the acknowledgement")
        << Peer{K::Bitbang, "\xFF", {}} << Clock::duration(2500ms) << UnknownError
        << DeviceMode::TextTerminal;
}

void TstConnect::disconnect() {
    QFETCH(Peer, peer);
    QFETCH(Clock::duration, blocked);
    QFETCH(QString, outcome);
    QFETCH(DeviceMode, deviceAfter);

    Window w;
    FarEnd connectedTo(Peer{});
    connectedTo.attach(*w.rig.line);
    w.click();
    QCOMPARE(messageText(w.form), InBinaryMode);

    FarEnd device(peer);
    device.attach(*w.rig.line);
    QCOMPARE(w.click(), blocked);

    QCOMPARE(linkText(w.form), Disconnected);
    QCOMPARE(messageText(w.form), outcome);
    QCOMPARE(w.button().text(), ConnectCaption);
    QVERIFY(!w.rig.connected());
    QVERIFY(!w.rig.line->isOpen());
    QCOMPARE(w.rig.line->sentBytes(), std::string("\x0F"));
    QCOMPARE(device.mode(), deviceAfter);
    // The last wait is the drain's, which ends the exchange on silence.
    QVERIFY(!w.rig.line->waits().empty());
    QCOMPARE(w.rig.line->waits().back(), Clock::duration(500ms));

    // Every text of a disconnect is followed by a repaint, the last one included.
    QCOMPARE(w.paints.inClick(Bar),
             (QStringList{shown(Disconnecting, InBinaryMode), shown(Disconnecting, SwitchingOut),
                          shown(Disconnected, outcome)}));
    QCOMPARE(w.paints.inClick(MessagePanel), w.paints.inClick(Bar));
    QCOMPARE(w.paints.sentAtPaintsInClick(Bar), (std::vector<std::size_t>{0, 0, 1}));
}

void TstConnect::portThatCannotBeOpened_data() {
    QTest::addColumn<QString>("name");

    QTest::newRow("COM99, a port the system does not have") << QStringLiteral("COM99");
    QTest::newRow("empty port box") << QString();
    QTest::newRow("regular file") << dir_.filePath(QStringLiteral("not-a-port"));
    QTest::newRow("missing device path") << QStringLiteral("/dev/ttyQuorvaneMissing");
}

void TstConnect::portThatCannotBeOpened() {
    QFETCH(QString, name);
    if (name == QLatin1String("COM99") && QFile::exists(QStringLiteral("/dev/ttyS98")))
        QSKIP("this system has a 99th serial port");
    QFile file(dir_.filePath(QStringLiteral("not-a-port")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.close();

    // The real serial backend: only it knows which names the system can open.
    OsFormRig<> rig;
    TForm1& form = *rig.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCoreApplication::processEvents();
    StatusPaints paints(form, [] { return std::size_t{0}; });
    const QString earlier = QStringLiteral("an earlier message");
    messagePanel(form).setText(earlier);
    setPortName(form, name);

    paints.startClick();
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("ButtonConnect")),
                      Qt::LeftButton);

    QCOMPARE(linkText(form), CouldNotConnect);
    QCOMPARE(messageText(form), earlier);
    QCOMPARE(form.findChild<QPushButton*>(QStringLiteral("ButtonConnect"))->text(), ConnectCaption);
    QVERIFY(!rig.connected());
    QCOMPARE(QFileInfo(file).size(), 0); // nothing was written to it
    QCOMPARE(paints.inClick(Bar),
             (QStringList{shown(Connecting, earlier), shown(CouldNotConnect, earlier)}));
}

void TstConnect::settingsRefusedClosesThePortAgain() {
    Window w;
    FarEnd device(Peer{});
    device.attach(*w.rig.line);
    w.rig.line->failConfigureWith(EINVAL);

    QCOMPARE(w.click(), Clock::duration::zero());
    QCOMPARE(w.rig.line->openCount(), 1); // it did open ...
    QVERIFY(!w.rig.line->isOpen());       // ... and was closed again
    QVERIFY(!w.rig.connected());
    QCOMPARE(linkText(w.form), CouldNotConnect);
    QCOMPARE(messageText(w.form), QString());
    QCOMPARE(w.button().text(), ConnectCaption);
    QCOMPARE(w.rig.line->sentBytes(), std::string());
    QCOMPARE(w.paints.inClick(Bar),
             (QStringList{shown(Connecting, {}), shown(CouldNotConnect, {})}));

    // A failed connect leaves the window as a closed one: the next click tries again.
    w.rig.line->failConfigureWith(0);
    w.click();
    QCOMPARE(w.rig.line->openCount(), 2);
    QVERIFY(w.rig.connected());
    QCOMPARE(linkText(w.form), Connected);
    QCOMPARE(messageText(w.form), InBinaryMode);
    QCOMPARE(w.button().text(), DisconnectCaption);
}

// Something throws while a connect is under way (here the far end, while the
// program writes to it): the click catches it and runs the failure steps, and
// the window is left as after any failed connect.
void TstConnect::exceptionInAConnectStepRunsTheFailureSteps_data() {
    QTest::addColumn<int>("throwAtByte"); // the byte written that throws, from 1
    QTest::addColumn<QString>("message"); // what the message panel was left showing

    QTest::newRow("at the first 0x00 of binary mode") << 1 << Switching;
    QTest::newRow("at the fifth 0x00 of binary mode")
        << 5
        << QStringLiteral(
               "Switching to binary communication mode: try 5 of 21 (up to ten seconds)");
}

void TstConnect::exceptionInAConnectStepRunsTheFailureSteps() {
    QFETCH(int, throwAtByte);
    QFETCH(QString, message);

    Window w;
    int written = 0;
    w.rig.line->setResponder([&written, throwAtByte](std::uint8_t, ScriptedLine&) {
        if (++written == throwAtByte)
            throw std::runtime_error("far end failed");
    });

    w.click();
    QCOMPARE(written, throwAtByte); // nothing is written after the throw
    QVERIFY(!w.rig.connected());
    QVERIFY(!w.rig.line->isOpen());
    QCOMPARE(w.button().text(), ConnectCaption);
    QCOMPARE(linkText(w.form), CouldNotConnect);
    QCOMPARE(w.paints.inClick(Bar).value(0), shown(Connecting, {}));
    QCOMPARE(w.paints.inClick(Bar).last(), shown(CouldNotConnect, message));

    // The next click tries again and connects.
    w.rig.line->setResponder({});
    FarEnd device(Peer{});
    device.attach(*w.rig.line);
    w.click();
    QVERIFY(w.rig.connected());
    QCOMPARE(linkText(w.form), Connected);
    QCOMPARE(messageText(w.form), InBinaryMode);
}

void TstConnect::connectDisconnectConnectReusesTheLink() {
    Window w;
    FarEnd device(Peer{});
    device.attach(*w.rig.line);
    const quorvane::serial::TBlockSerial* link = w.rig.link;

    w.click();
    QVERIFY(w.rig.connected());
    QCOMPARE(linkText(w.form), Connected);
    QCOMPARE(w.button().text(), DisconnectCaption);
    QCOMPARE(w.rig.line->sentBytes(), zeros(1));

    w.click();
    QVERIFY(!w.rig.connected());
    QCOMPARE(linkText(w.form), Disconnected);
    QCOMPARE(messageText(w.form), OutOfBinaryMode);
    QCOMPARE(w.button().text(), ConnectCaption);
    QCOMPARE(w.rig.line->sentBytes(), std::string("\x0F"));
    QCOMPARE(device.mode(), DeviceMode::TextTerminal);

    // The reset left the device at its text terminal: this time it takes twenty.
    QCOMPARE(w.click(), Clock::duration(19 * SilentAttempt + 2ms));
    QVERIFY(w.rig.connected());
    QCOMPARE(linkText(w.form), Connected);
    QCOMPARE(messageText(w.form), InBinaryMode);
    QCOMPARE(w.button().text(), DisconnectCaption);
    QCOMPARE(w.rig.line->sentBytes(), zeros(20));
    QCOMPARE(w.rig.line->openCount(), 2);
    QCOMPARE(w.rig.link, link); // the window made no second link
    QCOMPARE(device.mode(), DeviceMode::Bitbang);
}

QTEST_MAIN(TstConnect)
#include "tst_connect.moc"
