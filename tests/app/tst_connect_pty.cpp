// Connecting and disconnecting from the window over a real pseudo-terminal:
// the emulated Bus Pirate is served from a thread of this process, and the
// window opens its port with the POSIX serial backend and times every exchange
// on the real clock, as the program does with the hardware. Checked: what the
// device received and the mode it ended in, and the window's texts, caption
// and link flag.

#include "serial/tblockserial.h"
#include "sim/pty_device.h"
#include "tests/app/status_paints.h"
#include "tests/support/form_rig.h"
#include "tests/support/qtest_printers.h"
#include "tests/support/window_texts.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>

using quorvane::serial::TBlockSerial;
using quorvane::sim::DeviceMode;
using quorvane::sim::DeviceState;
using quorvane::sim::PtyDevice;
using quorvane::sim::StartState;
using quorvane::testing::OsFormRig;
using quorvane::testing::StatusPaints;
using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;
using namespace std::chrono_literals;

namespace {

PtyDevice::Options startingIn(StartState start) {
    PtyDevice::Options options;
    options.start = start;
    return options;
}

std::string zeros(int count) {
    return std::string(static_cast<std::size_t>(count), '\0');
}

// The default window: the OS serial port and the real clock.
struct Window {
    OsFormRig<> rig;
    TForm1& form = *rig.form;
    const PtyDevice& device;
    StatusPaints paints{form, [this] { return device.bytesReceived().size(); }};

    explicit Window(const PtyDevice& dev)
        : device(dev) {
        setPortName(form, QString::fromStdString(device.portPath()));
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            qWarning("window not exposed");
        QCoreApplication::processEvents();
    }

    QPushButton& button() const {
        return *form.findChild<QPushButton*>(QStringLiteral("ButtonConnect"));
    }

    void click() {
        paints.startClick();
        QTest::mouseClick(&button(), Qt::LeftButton);
    }

    // Everything the device has received, once it has taken `count` bytes: a
    // reply can reach the window a moment before the device logs the byte
    // that caused it.
    [[nodiscard]] std::string received(std::size_t count) const {
        device.waitForReceived(count, 2000ms);
        return device.bytesReceived();
    }

    [[nodiscard]] bool deviceReaches(DeviceMode mode) const {
        return device.waitForState([mode](const DeviceState& s) { return s.mode == mode; }, 2000ms);
    }

    // The window's side of the link in one line: both panels, the caption and
    // the port (open exactly while the window is connected).
    [[nodiscard]] QString linkState() const {
        return QStringList{linkText(form), messageText(form), button().text(),
                           rig.link->isOpen() ? QStringLiteral("port open")
                                              : QStringLiteral("port closed")}
            .join(QStringLiteral(" | "));
    }
};

QString connectedWith(const QString& message) {
    return QStringList{Connected, message, DisconnectCaption, QStringLiteral("port open")}.join(
        QStringLiteral(" | "));
}

QString closedWith(const QString& link, const QString& message) {
    return QStringList{link, message, ConnectCaption, QStringLiteral("port closed")}.join(
        QStringLiteral(" | "));
}

} // namespace

class TstConnectPty : public QObject {
    Q_OBJECT

private slots:
    void connectDisconnectConnect();
    void strayByteAheadOfEveryReply();
    void portHeldByAnotherProgram();
    void closingWhileConnected();
};

void TstConnectPty::connectDisconnectConnect() {
    PtyDevice device(startingIn(StartState::Bitbang));
    Window w(device);

    w.click();
    QCOMPARE(w.linkState(), connectedWith(InBinaryMode));
    QCOMPARE(w.received(1), zeros(1));
    const QStringList painted{StatusPaints::shown(Connecting, {}),
                              StatusPaints::shown(Connected, {}),
                              StatusPaints::shown(Connected, Switching)};
    QCOMPARE(w.paints.inClick(QStringLiteral("StatusBar1")), painted);
    QTRY_VERIFY(w.paints.paintedAfterClick(QStringLiteral("MessagePanel"),
                                           StatusPaints::shown(Connected, InBinaryMode)));

    // The reset's 2000 ms pause and the drain's closing 500 ms wait.
    w.click();
    QCOMPARE(w.linkState(), closedWith(Disconnected, OutOfBinaryMode));
    QCOMPARE(w.received(2), zeros(1) + "\x0F");
    QVERIFY(w.deviceReaches(DeviceMode::TextTerminal));

    // The reset left the device at its text terminal, where it answers only the
    // twentieth 0x00: nineteen attempts wait out their 500 ms first. This is the
    // one place the whole ten-second entry runs in real time, to show that the
    // window gets a real device from power-up state into binary mode.
    QElapsedTimer took;
    took.start();
    w.click();
    QVERIFY(took.elapsed() >= 19 * 500);
    QCOMPARE(w.linkState(), connectedWith(InBinaryMode));
    QCOMPARE(w.received(22), zeros(1) + "\x0F" + zeros(20));
    QVERIFY(w.deviceReaches(DeviceMode::Bitbang));
}

void TstConnectPty::strayByteAheadOfEveryReply() {
    PtyDevice::Options options = startingIn(StartState::Bitbang);
    // Not a literal: GCC 12 falsely warns (-Wrestrict) about assigning one here at -O2.
    options.faults.stray = std::string(1, '\xFF');
    PtyDevice device(options);
    Window w(device);

    // Every reply is six bytes and every read takes five, so each read starts
    // one byte earlier in a reply than the one before; the sixth lines up with
    // "BBIO1" and leaves the sixth reply buffered.
    w.click();
    QCOMPARE(w.linkState(), connectedWith(InBinaryMode));
    QCOMPARE(w.received(6), zeros(6));

    // The reset's first read finds those leftovers instead of the
    // acknowledgement; the drain takes them, the acknowledgement and the
    // identification text, and the port closes all the same.
    w.click();
    QCOMPARE(w.linkState(), closedWith(Disconnected, UnknownError));
    QCOMPARE(w.received(7), zeros(6) + "\x0F");
    QVERIFY(w.deviceReaches(DeviceMode::TextTerminal));
}

void TstConnectPty::portHeldByAnotherProgram() {
    PtyDevice device(startingIn(StartState::Bitbang));
    TBlockSerial other;
    other.Connect(device.portPath());
    QCOMPARE(other.LastError(), 0);

    Window w(device);
    messagePanel(w.form).setText(QStringLiteral("an earlier message"));
    w.click();
    QCOMPARE(w.linkState(), closedWith(CouldNotConnect, QStringLiteral("an earlier message")));
    // Give a byte sent by mistake time to cross the line before asserting none came.
    QVERIFY(!device.waitForReceived(1, 200ms));

    // Once the other program lets go, the next click connects.
    other.CloseSocket();
    w.click();
    QCOMPARE(w.linkState(), connectedWith(InBinaryMode));
    QCOMPARE(w.received(1), zeros(1));
}

// The user closes the window while connected: no disconnect exchange, nothing
// more on the wire, the device left in binary mode, and once the window is
// gone the port is free for the next program.
void TstConnectPty::closingWhileConnected() {
    PtyDevice device(startingIn(StartState::Bitbang));
    auto w = std::make_unique<Window>(device);
    w->click();
    QCOMPARE(w->linkState(), connectedWith(InBinaryMode));
    QCOMPARE(w->received(1), zeros(1));

    QVERIFY(w->form.close());
    QVERIFY(!w->form.isVisible());
    w.reset();
    // Give a byte sent by mistake time to cross the line before asserting none came.
    QVERIFY(!device.waitForReceived(2, 200ms));
    QCOMPARE(device.bytesReceived(), zeros(1));
    QCOMPARE(device.state().mode, DeviceMode::Bitbang);

    TBlockSerial next;
    next.Connect(device.portPath());
    QCOMPARE(next.LastError(), 0);
}

QTEST_MAIN(TstConnectPty)
#include "tst_connect_pty.moc"
