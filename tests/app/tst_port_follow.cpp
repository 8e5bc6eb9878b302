// The window following the serial ports as a cable is pulled and plugged back
// in, over real pseudo-terminals: the emulated Bus Pirate is served from a
// thread of this process, and its "device file" is a link in a folder of the
// test's own that the window watches as /dev (QUORVANE_DEV), made and removed
// as udev makes and removes /dev/ttyUSB0. Pulling the cable is ending the
// device: its pseudo-terminal hangs up, as a USB serial port does.

#include "app/port_completer.h"
#include "device/reading_ring.h"
#include "sim/pty_device.h"
#include "tests/support/form_rig.h"
#include "tests/support/qtest_printers.h"
#include "tests/support/window_texts.h"

#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

using quorvane::app::PortCompleter;
using quorvane::device::ReadingKind;
using quorvane::serial::PortRecord;
using quorvane::sim::DeviceMode;
using quorvane::sim::DeviceState;
using quorvane::sim::PtyDevice;
using quorvane::sim::StartState;
using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;
using namespace std::chrono_literals;

namespace {

// Events come within a second; this leaves room for a busy machine.
constexpr int FollowMs = 3000;

QString devFolder() {
    static QTemporaryDir folder;
    return folder.path();
}

// A device at the end of a cable: its port's link under the watched folder,
// and the record the system lists for it.
class Cable {
public:
    Cable(std::vector<PortRecord>& listed, std::string name, std::string serialNumber)
        : listed_(listed)
        , name_(std::move(name))
        , serialNumber_(std::move(serialNumber)) {}
    ~Cable() { pull(); }
    Cable(const Cable&) = delete;
    Cable& operator=(const Cable&) = delete;

    [[nodiscard]] std::string path() const { return devFolder().toStdString() + "/" + name_; }

    // `entryZeros`: the zeros that take its text terminal to binary mode.
    void plug(StartState start, int entryZeros = 20) {
        PtyDevice::Options options;
        options.start = start;
        options.bitbang.entryZeros = entryZeros;
        device_.emplace(options);
        PortRecord record;
        record.path = path();
        record.description = "FT232R USB UART";
        record.manufacturer = "FTDI";
        record.usb = quorvane::serial::BusPirateV3Ids;
        record.serialNumber = serialNumber_;
        listed_.push_back(record);
        std::filesystem::create_symlink(device_->portPath(), path());
    }

    void pull() {
        if (!device_)
            return;
        std::erase_if(listed_, [this](const PortRecord& r) { return r.path == path(); });
        std::error_code ignored;
        std::filesystem::remove(path(), ignored);
        device_.reset();
    }

    [[nodiscard]] PtyDevice& device() { return *device_; }

private:
    std::vector<PortRecord>& listed_;
    std::string name_;
    std::string serialNumber_;
    std::optional<PtyDevice> device_;
};

// The texts a label showed each time it was painted: what was on screen
// while the window's thread was held in an exchange, which only a repaint
// from inside it can show.
class PaintedTexts : public QObject {
public:
    explicit PaintedTexts(QLabel& label)
        : label_(label) {
        label_.installEventFilter(this);
    }
    [[nodiscard]] const QStringList& texts() const { return texts_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &label_ && event->type() == QEvent::Paint &&
            (texts_.isEmpty() || texts_.last() != label_.text()))
            texts_.append(label_.text());
        return false;
    }

private:
    QLabel& label_;
    QStringList texts_; // in order, each change once
};

bool offers(const TForm1& form, const std::string& path) {
    const auto* completer = form.findChild<PortCompleter*>(QStringLiteral("PortCompleter"));
    for (const auto& candidate : completer->candidates())
        if (candidate.path == QString::fromStdString(path))
            return true;
    return false;
}

} // namespace

class TstPortFollow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qputenv("QUORVANE_DEV", devFolder().toLocal8Bit()); }

    void theListFollowsPortsComingAndGoing();
    void aPulledCableEndsTheSession();
    void theDeviceComingBackIsConnectedAgain_data();
    void theDeviceComingBackIsConnectedAgain();
    void aTextTerminalAfterReplugRunsTheEntry();
    void disconnectWhileAwayGivesUpWaiting();
    void anotherDeviceDoesNotReconnect();

private:
    struct Session {
        OsFormRig<> rig;
        TForm1& form = *rig.form;
        Cable cable{rig.ports, "ttyUSB7", "A6008isP"};

        explicit Session(bool connect = true) {
            form.show();
            if (!connect)
                return;
            cable.plug(StartState::Bitbang);
            setPortName(form, QString::fromStdString(cable.path()));
            click(form, "ButtonConnect");
        }
    };
};

void TstPortFollow::theListFollowsPortsComingAndGoing() {
    Session session(false);
    QVERIFY(!offers(session.form, session.cable.path()));

    session.cable.plug(StartState::Bitbang);
    QTRY_VERIFY_WITH_TIMEOUT(offers(session.form, session.cable.path()), FollowMs);

    session.cable.pull();
    QTRY_VERIFY_WITH_TIMEOUT(!offers(session.form, session.cable.path()), FollowMs);
}

void TstPortFollow::aPulledCableEndsTheSession() {
    Session session;
    QCOMPARE(linkText(session.form), Connected);
    click(session.form, "ButtonADC");
    QTRY_VERIFY(session.form.readings().running(ReadingKind::Probe));

    session.cable.pull();
    QTRY_COMPARE_WITH_TIMEOUT(linkText(session.form),
                              QStringLiteral("Disconnected: the device went away."), FollowMs);
    QVERIFY(!session.rig.connected());
    QVERIFY(!timer2(session.form).isEnabled());                    // the polls stopped
    QVERIFY(!session.form.readings().running(ReadingKind::Probe)); // a gap in the history
    QVERIFY(messageText(session.form).contains(QStringLiteral("went away")));
    QCOMPARE(connectCaption(session.form), DisconnectCaption); // a click gives up waiting
}

void TstPortFollow::theDeviceComingBackIsConnectedAgain_data() {
    QTest::addColumn<bool>("probePolled");
    QTest::newRow("idle") << false;
    QTest::newRow("voltage polled") << true;
}

void TstPortFollow::theDeviceComingBackIsConnectedAgain() {
    QFETCH(bool, probePolled);
    Session session;
    if (probePolled)
        click(session.form, "ButtonADC");
    session.cable.pull();
    QTRY_COMPARE_WITH_TIMEOUT(linkText(session.form),
                              QStringLiteral("Disconnected: the device went away."), FollowMs);

    session.cable.plug(StartState::Bitbang);
    QTRY_COMPARE_WITH_TIMEOUT(linkText(session.form), QStringLiteral("Reconnected."), FollowMs);
    QVERIFY(session.rig.connected());
    QCOMPARE(connectCaption(session.form), DisconnectCaption);
    QVERIFY(session.cable.device().waitForState(
        [](const DeviceState& s) { return s.mode == DeviceMode::Bitbang; }, 2000ms));
    QCOMPARE(timer2(session.form).isEnabled(), probePolled); // the polls as they were
    if (probePolled)
        QTRY_VERIFY(session.form.readings().running(ReadingKind::Probe));

    // And it is followed again: a second pull ends the new session.
    session.cable.pull();
    QTRY_COMPARE_WITH_TIMEOUT(linkText(session.form),
                              QStringLiteral("Disconnected: the device went away."), FollowMs);
}

void TstPortFollow::aTextTerminalAfterReplugRunsTheEntry() {
    // A replugged v3 is at its text terminal: the window's own entry (its
    // tries of zeros, some ten seconds for the device's twenty) runs, and
    // the status bar shows, painted while the window waits, what goes on
    // and how far it got. Four zeros here: the same tries, shorter.
    Session session;
    session.cable.pull();
    QTRY_COMPARE_WITH_TIMEOUT(linkText(session.form),
                              QStringLiteral("Disconnected: the device went away."), FollowMs);
    const PaintedTexts link(linkPanel(session.form));
    const PaintedTexts message(messagePanel(session.form));
    session.cable.plug(StartState::TextTerminal, 4);
    QTRY_COMPARE_WITH_TIMEOUT(linkText(session.form), QStringLiteral("Reconnected."), 20000);
    QVERIFY(session.cable.device().waitForState(
        [](const DeviceState& s) { return s.mode == DeviceMode::Bitbang; }, 2000ms));

    QVERIFY2(link.texts().contains(QStringLiteral("Reconnecting...")),
             qPrintable(link.texts().join(QStringLiteral(" | "))));
    QTRY_COMPARE(link.texts().last(), QStringLiteral("Reconnected."));
    QStringList tries;
    for (const QString& text : message.texts())
        if (text.contains(QStringLiteral(" of 21")))
            tries << text;
    const QString entryTry =
        QStringLiteral("Switching to binary communication mode: try %1 of 21 (up to ten seconds)");
    QCOMPARE(tries, (QStringList{entryTry.arg(2), entryTry.arg(3), entryTry.arg(4)}));
    QCOMPARE(messageText(session.form), InBinaryMode);
}

void TstPortFollow::disconnectWhileAwayGivesUpWaiting() {
    Session session;
    session.cable.pull();
    QTRY_COMPARE_WITH_TIMEOUT(linkText(session.form),
                              QStringLiteral("Disconnected: the device went away."), FollowMs);
    click(session.form, "ButtonConnect");
    QCOMPARE(linkText(session.form), Disconnected);
    QCOMPARE(connectCaption(session.form), ConnectCaption);

    session.cable.plug(StartState::Bitbang);
    QTRY_VERIFY_WITH_TIMEOUT(offers(session.form, session.cable.path()), FollowMs);
    QTest::qWait(500); // past the moment a reconnect would have come
    QCOMPARE(linkText(session.form), Disconnected);
    QVERIFY(!session.rig.connected());
    QVERIFY(session.cable.device().bytesReceived().empty());
}

void TstPortFollow::anotherDeviceDoesNotReconnect() {
    // Another device (another serial number) under another name is not the
    // one that went; the same device under another name is.
    Session session;
    session.cable.pull();
    QTRY_COMPARE_WITH_TIMEOUT(linkText(session.form),
                              QStringLiteral("Disconnected: the device went away."), FollowMs);
    Cable other(session.rig.ports, "ttyUSB8", "B7119jtQ");
    other.plug(StartState::Bitbang);
    QTRY_VERIFY_WITH_TIMEOUT(offers(session.form, other.path()), FollowMs);
    QTest::qWait(500);
    QCOMPARE(linkText(session.form), QStringLiteral("Disconnected: the device went away."));
    QVERIFY(other.device().bytesReceived().empty());

    Cable same(session.rig.ports, "ttyUSB9", "A6008isP");
    same.plug(StartState::Bitbang);
    QTRY_COMPARE_WITH_TIMEOUT(linkText(session.form), QStringLiteral("Reconnected."), FollowMs);
    QCOMPARE(portBox(session.form).text(), QString::fromStdString(same.path()));
}

QTEST_MAIN(TstPortFollow)
#include "tst_port_follow.moc"
